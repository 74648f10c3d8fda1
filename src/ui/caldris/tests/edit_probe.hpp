#pragma once
// A host context for Caldris editor checks: it hands every call on to a
// recording context and notes, at each parameter set, whether the audio
// side could have read the module's values at that moment.

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "src/caldris/caldris_controls.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::testing {

class EditProbe final : public fw::GuiContext {
  public:
    struct Set {
        std::string id;
        bool readable; // the audio side's read would have gone through
        friend bool operator==(const Set&, const Set&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Set& set) {
            return out << set.id << (set.readable ? " readable" : " hidden");
        }
    };

    EditProbe(const caldris::CaldrisControls& controls, RecordingContext& host)
        : controls_(controls), host_(host) {}

    fw::PluginApi plugin_api() const override { return host_.plugin_api(); }
    bool request_resize() override { return host_.request_resize(); }
    void raw_begin_set_parameter(fw::ParamPtr param) override {
        host_.raw_begin_set_parameter(param);
    }
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override {
        caldris::CaldrisControls::Values seen{};
        sets.push_back({host_.id_of(param), controls_.try_read_values(seen)});
        host_.raw_set_parameter_normalized(param, normalized);
    }
    void raw_end_set_parameter(fw::ParamPtr param) override { host_.raw_end_set_parameter(param); }
    fw::PluginState get_state() override { return host_.get_state(); }
    void set_state(fw::PluginState state) override { host_.set_state(std::move(state)); }
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override {
        return host_.pending_normalized_value(param);
    }

    // Every parameter set so far, in order.
    std::vector<Set> sets;

  private:
    const caldris::CaldrisControls& controls_;
    RecordingContext& host_;
};

} // namespace quillory::ui::testing
