#pragma once
// A host context for editor checks: it records every gesture call in order
// (with the parameter's id in the tree it was built over), applies set
// values to the parameters at once, reads and applies whole states like a
// host, and answers resize requests as told.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/gui/gui_context.hpp"
#include "framework/params/params.hpp"

namespace quillory::ui::testing {

namespace fw = quillory::framework;

class RecordingContext final : public fw::GuiContext {
  public:
    enum class Call : std::uint8_t { Begin, Set, End };
    struct Gesture {
        Call call;
        std::string id;     // "?" for a parameter outside the tree
        float value = 0.0f; // the normalized value of a Set
        friend bool operator==(const Gesture&, const Gesture&) = default;
    };

    // tree: the parameters whose ids the record names (the rack for
    // editor checks). Values set are applied to the parameter objects.
    explicit RecordingContext(fw::Params& tree);

    fw::PluginApi plugin_api() const override { return fw::PluginApi::Vst3; }
    bool request_resize() override;
    void raw_begin_set_parameter(fw::ParamPtr param) override;
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override;
    void raw_end_set_parameter(fw::ParamPtr param) override;
    fw::PluginState get_state() override;
    void set_state(fw::PluginState state) override;
    // With `hold` set, values wait here until deliver(), as a host busy
    // processing keeps them; otherwise none is ever pending.
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override;
    bool hold = false;
    // Applies the values held so far, in the order they were set.
    void deliver();

    // The id of a parameter of the tree; "?" when it is none of them.
    std::string id_of(fw::ParamPtr param) const;
    // The parameter of an id; none when the tree has no such id.
    std::optional<fw::ParamPtr> param(std::string_view id) const;

    // Every call so far, in order.
    std::vector<Gesture> gestures;
    // The Set calls only.
    std::vector<Gesture> sets() const;
    // True when every Begin is followed by its End, with no parameter's
    // gesture begun twice and none still open.
    bool balanced() const;
    // Whether any gesture is open now.
    bool open_gestures() const;

    // What request_resize answers; it is called with the count so far.
    std::function<bool()> on_request_resize = [] { return true; };
    int resize_requests = 0;
    int state_loads = 0;
    std::optional<fw::PluginState> last_state;
    // Like a host reached from an editor on its own thread: set_state only
    // queues the state until apply_deferred_states.
    bool defer_state_loads = false;
    void apply_deferred_states();

  private:
    void apply_state(fw::PluginState state);
    std::vector<fw::PluginState> deferred_;
    fw::Params& tree_;
    std::vector<std::pair<std::string, fw::ParamPtr>> ids_;
    std::vector<std::pair<fw::ParamPtr, float>> held_;
};

} // namespace quillory::ui::testing
