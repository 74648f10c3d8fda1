#pragma once
// Where an oscillator's engine view comes from on the editor thread: the
// live view that the oscillator's engine worker publishes, or, for the
// Percolation Oscillator and Ubiquitin, a preview computed here while no
// live view exists. The cache keeps the last view shown; it is reset only
// when the engine shown changes, never by a parameter edit.
//
// Nothing here waits on the worker: its view slot is only try-locked and
// copied under the lock, and a busy slot or a view of another engine keeps
// the cached view.

#include <memory>

#include "framework/gui/gui_context.hpp"
#include "framework/params/float_param.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"

namespace quillory::ui::sarnet::engine_ui {

namespace dsp = ::sarnet::dsp;
namespace zephyl = ::sarnet::zephyl;

// Once per frame before an engine view is drawn. `view` is the
// oscillator's cached view and `view_engine` the engine (0 .. 18) it
// belongs to, -1 before the first update so that the first update always
// resets. On a change of engine the view is emptied and true is returned:
// the caller then zeroes its engine-knob grid's drag records. A live view
// of the same engine in `bus` replaces the cache; engines 17 and 18 get
// their preview from `patch` while the cached view's primary list is empty.
bool update_view(dsp::View& view, int& view_engine, int engine, const dsp::Patch& patch,
                 const std::shared_ptr<zephyl::Bus>& bus);

// The worker to talk to: with a host context the live worker linked to
// `display` (waiting for a writer of the link to finish), without one the
// preview worker's bus; none when there is none.
std::shared_ptr<zephyl::Bus> bus(const std::shared_ptr<zephyl::Bus>& preview,
                                 const zephyl::DisplayState& display,
                                 framework::GuiContext* context);

// One whole gesture writing the plain value to the parameter; nothing
// without a host context.
void set(framework::FloatParam& param, framework::GuiContext* context, float value);

} // namespace quillory::ui::sarnet::engine_ui
