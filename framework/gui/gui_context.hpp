#pragma once
// What an editor may ask of its plug-in and host. The wrapper's context turns
// gestures into the host's begin, perform and end edit calls and applies the
// values, reads the whole state as a host state save writes it and applies a
// whole state like a host state load; the rack hands each module panel a
// context of its own around the editor's.
//
// All operations run on the main thread.

#include "framework/params/param_ptr.hpp"
#include "framework/params/plugin_state.hpp"

#include <cstdint>
#include <optional>

namespace quillory::framework {

// The plug-in format the editor is running under.
enum class PluginApi : std::uint8_t { Vst3 };

class GuiContext {
  public:
    GuiContext() = default;
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;
    virtual ~GuiContext() = default;

    virtual PluginApi plugin_api() const = 0;
    // Asks the host to give the window the editor's current size; true when
    // it did (or queued the request).
    virtual bool request_resize() = 0;
    virtual void raw_begin_set_parameter(ParamPtr param) = 0;
    virtual void raw_set_parameter_normalized(ParamPtr param, float normalized) = 0;
    virtual void raw_end_set_parameter(ParamPtr param) = 0;
    // The plug-in's whole state: every parameter's plain value and every
    // persisted field.
    virtual PluginState get_state() = 0;
    // Applies a whole state as a host state load does; the outcome shows in
    // the parameter values only.
    virtual void set_state(PluginState state) = 0;

    // The normalized value reported to the host for the parameter that has
    // not reached the parameter object yet (a gesture made while the host
    // processes is parked until the processor takes it), or nothing. Code
    // that reads its own earlier writes reads this first.
    virtual std::optional<float> pending_normalized_value(ParamPtr param) const = 0;
};

} // namespace quillory::framework
