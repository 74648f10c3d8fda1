// The panel's visual region: the selected oscillator's engine workspace,
// painted into the region's own draw list over the region's content area.

#include <imgui.h>

#include "src/ui/sarnet/engine/workspace.hpp"
#include "src/ui/sarnet/keyboard.hpp"
#include "src/ui/sarnet/places.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"

namespace quillory::ui::sarnet::places {

void engine_visual(PanelFrame& frame, EngineContext& engine) {
    UiState& ui = *frame.state.ui_states[engine.oscillator];
    const sz::DisplayState* display = frame.displays[engine.oscillator];
    if (display == nullptr) return;
    const Scene& panel = frame.scene;
    const Scene region(panel.transform(), panel.native_size(), ImGui::GetWindowDrawList(),
                       panel.fonts(), panel.textures(), panel.drag());
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const PanelRect area{region.panel(start), region.panel({start.x + avail.x, start.y + avail.y})};
    ScenePainter painter(region);
    // An engine the workspace has not shown yet lets go of the keyboard's
    // note and hold on the engine it showed.
    keyboard::engine_change(ui, *frame.displays[engine.oscillator], frame.gestures, ui.view_engine,
                            static_cast<int>(engine.engine.index()));
    const workspace::Result result = workspace::draw_visual(painter, area,
                                                            {{ui.view, ui.view_engine},
                                                             engine.engine,
                                                             engine.patch,
                                                             engine.patchboard_active,
                                                             *display,
                                                             ui.display_frame});
    if (result.engine_changed) ui.knob_drags.fill(KnobDrag{});
    // The keyboard, where shown, goes below the status line.
    if (result.keyboard) {
        ImGui::SetCursorScreenPos(region.screen(result.layout.keyboard.min));
        engine_ui::Target target = target_of(frame, engine);
        target.unit = frame.unit;
        keyboard::keyboard(target, true);
    }
}

} // namespace quillory::ui::sarnet::places
