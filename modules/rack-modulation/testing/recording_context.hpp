#pragma once
// A gesture context for tests: records every gesture and either applies each
// value at once (the host is not processing) or parks it until
// deliver_pending, as a processing host does.

#include "modules/rack-modulation/gestures.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace rack_modulation::testing {

struct Gesture {
    enum class Kind : std::uint8_t { Begin, Set, End };
    Kind kind;
    fw::ParamPtr param;
    float value = 0.0f; // Set only
    bool operator==(const Gesture&) const = default;
};

class RecordingContext : public GestureContext {
  public:
    explicit RecordingContext(bool park_values = false) : park_(park_values) {}

    void raw_begin_set_parameter(fw::ParamPtr param) override {
        gestures.push_back({Gesture::Kind::Begin, param});
    }
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override {
        gestures.push_back({Gesture::Kind::Set, param, normalized});
        if (park_) {
            pending_.insert_or_assign(param, normalized);
        } else {
            param.set_normalized_value(normalized);
        }
    }
    void raw_end_set_parameter(fw::ParamPtr param) override {
        gestures.push_back({Gesture::Kind::End, param});
    }
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override {
        const auto it = pending_.find(param);
        if (it == pending_.end()) return std::nullopt;
        return it->second;
    }

    // The host delivers every parked value to its parameter.
    void deliver_pending() {
        for (const auto& [param, value] : pending_) param.set_normalized_value(value);
        pending_.clear();
    }

    // The values of the Set gestures, in order.
    std::vector<std::pair<fw::ParamPtr, float>> sets() const {
        std::vector<std::pair<fw::ParamPtr, float>> out;
        for (const auto& g : gestures) {
            if (g.kind == Gesture::Kind::Set) out.emplace_back(g.param, g.value);
        }
        return out;
    }

    std::vector<Gesture> gestures;

  private:
    bool park_;
    std::unordered_map<fw::ParamPtr, float> pending_;
};

} // namespace rack_modulation::testing
