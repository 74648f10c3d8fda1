/*
 * Logs the begin, set and end calls made on parameters, in order, for checks to examine
 * afterwards. Ids come from a list taken once from the parameter tree. A set reaches its parameter
 * at once, or waits in held_ while hold is true until deliver() writes it;
 * pending_normalized_value() shows the waiting value meanwhile.
 */
#include "src/ui/testing/recording_context.hpp"

#include <map>

#include "framework/params/plugin_state.hpp"

namespace quillory::ui::testing {

RecordingContext::RecordingContext(fw::Params& tree) : tree_(tree) {
    for (const fw::ParamEntry& e : tree.param_map()) ids_.emplace_back(e.id, e.param);
}

bool RecordingContext::request_resize() {
    ++resize_requests;
    // Without a callback the request is refused, but it has still been counted.
    return on_request_resize ? on_request_resize() : false;
}

std::string RecordingContext::id_of(fw::ParamPtr param) const {
    for (const auto& [id, p] : ids_) {
        if (p == param) return id;
    }
    return "?";
}

std::optional<fw::ParamPtr> RecordingContext::param(std::string_view id) const {
    for (const auto& [i, p] : ids_) {
        if (i == id) return p;
    }
    return std::nullopt;
}

void RecordingContext::raw_begin_set_parameter(fw::ParamPtr param) {
    gestures.push_back({Call::Begin, id_of(param), 0.0f});
}

void RecordingContext::raw_set_parameter_normalized(fw::ParamPtr param, float normalized) {
    // Logged before hold is looked at, so a held set shows up in gestures although the parameter
    // has not changed yet.
    gestures.push_back({Call::Set, id_of(param), normalized});
    if (hold) {
        held_.emplace_back(param, normalized);
        return;
    }
    param.set_normalized_value(normalized);
}

std::optional<float> RecordingContext::pending_normalized_value(fw::ParamPtr param) const {
    // Searched from the newest: after held sets of 0.2 and 0.7 the answer is 0.7, the value
    // deliver() will leave.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        if (it->first == param) return it->second;
    }
    return std::nullopt;
}

void RecordingContext::deliver() {
    for (const auto& [param, value] : held_) param.set_normalized_value(value);
    held_.clear();
}

void RecordingContext::raw_end_set_parameter(fw::ParamPtr param) {
    gestures.push_back({Call::End, id_of(param), 0.0f});
}

fw::PluginState RecordingContext::get_state() {
    return fw::serialize_object(tree_, ids_);
}

void RecordingContext::set_state(fw::PluginState state) {
    ++state_loads;
    for (const auto& [id, param] : ids_) {
        // Parameters the state does not mention keep their values, and ids unknown to the tree are
        // ignored.
        if (const auto it = state.params.find(id); it != state.params.end()) {
            fw::apply_saved_value(param, it->second);
        }
    }
    tree_.deserialize_fields(state.fields);
    // Moved from last, as the loop and the fields above still read it.
    last_state = std::move(state);
}

std::vector<RecordingContext::Gesture> RecordingContext::sets() const {
    std::vector<Gesture> out;
    for (const Gesture& g : gestures) {
        if (g.call == Call::Set) out.push_back(g);
    }
    return out;
}

// Gestures on different parameters may overlap, but one parameter must alternate begin and end: a
// second begin, an end without a begin, or a begin left open fails. Sets are not looked at.
bool RecordingContext::balanced() const {
    std::map<std::string, int> open;
    for (const Gesture& g : gestures) {
        if (g.call == Call::Begin) {
            if (open[g.id]++ != 0) return false;
        } else if (g.call == Call::End) {
            if (open[g.id]-- != 1) return false;
        }
    }
    for (const auto& [id, n] : open) {
        if (n != 0) return false;
    }
    return true;
}

// Compares only the totals per parameter, not their order as balanced() does.
bool RecordingContext::open_gestures() const {
    std::map<std::string, int> open;
    for (const Gesture& g : gestures) {
        if (g.call == Call::Begin) ++open[g.id];
        if (g.call == Call::End) --open[g.id];
    }
    for (const auto& [id, n] : open) {
        if (n != 0) return true;
    }
    return false;
}

} // namespace quillory::ui::testing
