#pragma once
// The GUI context the view hands to the editor: parameter gestures become the
// host's begin, perform and end edit calls (with the value applied locally
// first), resize requests go to the attached view, and the whole state is
// read and written as the host's state save and load do.
//
// The host may only be called on its main thread. An editor that draws on a
// thread of its own (the host offers no run loop) still edits and sizes
// itself: from any other thread, gestures, resize requests and state loads
// wait in the instance's editor-call queue (editor_calls.hpp) in the order
// they were made, and an EditorCallsTask through the main-thread task source
// has the main thread carry them out exactly as it carries out its own
// calls. Meanwhile the editor reads the values it set through
// pending_normalized_value. On the main thread a call first lets any calls
// still waiting go ahead of it, then runs at once as before.
//
// From another thread request_resize answers true when the request waits for
// the main thread of a view that is attached and has the host's plug frame:
// the host will then be asked (or, when it already has the size, need not
// be). Without a view or a frame the host cannot see the request, and the
// answer is false as on the main thread. The host's own answer comes later on
// the main thread and does not reach the editor; a refused size stays the
// editor's requested size until the host next sizes the view.
//
// get_state is safe on any thread (see ViewHost::get_state). It reads the
// values the parameters hold: a value still waiting in the queue, or parked
// for the processor, is not in it, as for a save on the main thread while the
// host processes.

#include <memory>

#include "framework/gui/gui_context.hpp"
#include "framework/view/view_host.hpp"

namespace quillory::framework {

class WrapperGuiContext final : public GuiContext {
  public:
    explicit WrapperGuiContext(std::shared_ptr<ViewHost> host) : host_(std::move(host)) {}

    PluginApi plugin_api() const override { return PluginApi::Vst3; }
    bool request_resize() override;
    void raw_begin_set_parameter(ParamPtr param) override;
    void raw_set_parameter_normalized(ParamPtr param, float normalized) override;
    void raw_end_set_parameter(ParamPtr param) override;
    PluginState get_state() override;
    void set_state(PluginState state) override;
    std::optional<float> pending_normalized_value(ParamPtr param) const override;

  private:
    // The host id when a gesture may reach the host.
    std::optional<std::uint32_t> gesture_target(ParamPtr param) const;
    // Off the main thread: queues the call and wakes the main thread; false
    // when the call cannot reach it.
    bool hand_to_main_thread(EditorCallQueue::Call call) noexcept;

    const std::shared_ptr<ViewHost> host_;
};

// Carries out, on the main thread, the editor calls that were waiting when
// it began, one at a time in their order, with no lock held while the host
// is called. Calls queued meanwhile come with a task of their own. Returns
// how many ran. Does nothing off the main thread.
std::size_t run_editor_calls(ViewHost& host) noexcept;

} // namespace quillory::framework
