#include "src/ui/ferrant/embedded_zephyl_panel.hpp"

#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#include <imgui.h>

#include "framework/gui/gui_context.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/mod_drag.hpp"
#include "src/ui/ferrant/oscillator_panel.hpp"
#include "src/ui/ferrant/panels/bottom_panel.hpp"
#include "src/ui/ferrant/panels/side_panel.hpp"
#include "src/ui/ferrant/patches/browser.hpp"
#include "src/ui/ferrant/slot_context.hpp"

namespace quillory::ui::zephyl {

namespace fw = quillory::framework;

namespace {

void copy_frame(UiState& s, const ::ferrant::DisplayFrame& f) {
    for (std::size_t i = 0; i < s.heads.size(); ++i) s.heads[i] = f.colors[i];
    for (std::size_t i = 0; i < 8; ++i) s.constellation[i] = f.snapshot[i];
    s.constellation[8] = f.snapshot_extra;
    s.circuit_counter = f.snapshot_tail;
    s.su3_view = f.su3_shown == 1;
    s.icosik = (f.state_word & 1u) != 0;
    s.palette21_on = (f.state_word & 2u) != 0;
    s.input_word = f.snapshot_code;
}

void hide(::ferrant::ZephylDisplay& display) noexcept {
    for (const auto& block : display.oscillators)
        block->visible.store(0, std::memory_order_relaxed);
}

// Textures made through another store (a window that closed) are forgotten
// by all three oscillators together, so the picture is decoded once again,
// not once per oscillator.
void forget_stale_artwork(ZephylUiState& state, const framework::platform::TextureStore* store) {
    if (store == nullptr) return;
    bool stale = false;
    for (const UiState& o : state.oscillators) stale |= o.artwork && !o.artwork->usable_with(store);
    if (!stale) return;
    for (UiState& o : state.oscillators) o.artwork.reset();
}

} // namespace

std::size_t prepare_zephyl_oscillator(ZephylUiState& state, ::ferrant::ZephylControls& controls,
                                      ::ferrant::ZephylDisplay& display,
                                      const fw::GuiContext* context) {
    const std::size_t i = state.selected < 3 ? state.selected : 0;
    for (std::size_t k = 0; k < 3; ++k) {
        display.oscillators[k]->visible.store(k == i ? 1 : 0, std::memory_order_relaxed);
    }
    UiState& s = state.oscillators[i];
    fw::IntParam& trigger = controls.oscillators[i].osc_trigger;
    s.held_trigger = static_cast<std::int32_t>(std::lround(
        fw::ParamPtr(trigger).preview_plain(current_normalized(fw::ParamPtr(trigger), context))));
    if (!s.artwork) {
        for (const UiState& o : state.oscillators) {
            if (o.artwork) {
                s.artwork = o.artwork;
                break;
            }
        }
    }
    ::ferrant::DisplayState& block = *display.oscillators[i];
    ::ferrant::DisplayFrame frame;
    if (block.read_frame(frame)) copy_frame(s, frame);
    s.peak = static_cast<double>(block.take_peak());
    return i;
}

EmbeddedZephylPanel::EmbeddedZephylPanel(std::shared_ptr<::ferrant::ZephylControls> controls,
                                         std::shared_ptr<::ferrant::ZephylDisplay> display,
                                         std::size_t slot)
    : controls_(std::move(controls)), display_(std::move(display)), slot_(slot) {}

EmbeddedZephylPanel::~EmbeddedZephylPanel() {
    quiet();
}

void EmbeddedZephylPanel::quiet() {
    memory_.end_all();
    hide(*display_);
}

void EmbeddedZephylPanel::draw(Scene& scene, const std::shared_ptr<fw::GuiContext>& context) {
    ::ferrant::ZephylControls& controls = *controls_;
    // The frame's view of the rack's context; a drag still open keeps the one
    // it began with.
    const std::shared_ptr<fw::GuiContext> slot_context =
        context ? std::make_shared<SlotContext>(context, slot_prefix(slot_)) : nullptr;
    fw::GuiContext* gui = slot_context.get();

    ImGui::PushID("zephyl-panel");
    ImGui::PushID(static_cast<int>(slot_));
    // The panel's id: the salt of its tabs in the temporary memory.
    const ImGuiID panel_id = ImGui::GetID("panel");
    panel_id_ = panel_id;
    // The slot's modulation drags, rebuilt every frame.
    const mod_drag::Routing routing(controls, scene, slot_context);
    memory_.begin_frame();
    forget_stale_artwork(state_, scene.textures());
    const std::size_t i = prepare_zephyl_oscillator(state_, controls, *display_, gui);
    UiState& osc = state_.oscillators[i];
    ::ferrant::OscillatorControls& lane = controls.oscillators[i];
    ::ferrant::DisplayState& block = *display_->oscillators[i];

    // A loaded engine preset replaces the slot's module for the rack's
    // modulation routes.
    const firmware_ui::ReplacedHook replaced = [&scene](fw::GuiContext&) {
        if (scene.drag() != nullptr) rack_modulation::module_replaced(*scene.drag());
    };
    const ImVec2 origin = scene.screen({0.0f, 0.0f});
    const ImVec2 corner = scene.screen(scene.bounds().max);
    // The panel's screen extent; the workspace and the toolbar are laid
    // out in points.
    const ImVec2 extent{corner.x - origin.x, corner.y - origin.y};

    if (osc.firmware.workspace_open) {
        scene.fill_rect(scene.bounds(), kWorkspaceFill);
        ImGui::SetCursorScreenPos(origin);
        firmware_ui::workspace_in(osc.firmware, *lane.engine, gui, extent);
        firmware_ui::toolbar_in(origin, extent.x, osc.firmware, *lane.engine, gui, replaced);
        memory_.end_undrawn();
        ImGui::PopID();
        ImGui::PopID();
        return;
    }

    draw_panel_in(scene, osc, *lane.engine, block, slot_context, memory_, i, &routing);
    firmware_ui::toolbar_in(origin, extent.x, osc.firmware, *lane.engine, gui, replaced);

    if (osc.trigger_pending) {
        osc.trigger_pending = false;
        if (gui != nullptr) {
            const fw::ParamPtr trigger(lane.osc_trigger);
            gui->raw_begin_set_parameter(trigger);
            gui->raw_set_parameter_normalized(
                trigger, trigger.preview_normalized(static_cast<float>(osc.held_trigger)));
            gui->raw_end_set_parameter(trigger);
        }
    }

    if (!osc.firmware.workspace_open) {
        // The side and bottom panels, the shown oscillator's two head
        // sources, the patch button (it only ever opens the browser) and
        // the browser's popup, one per slot.
        const zephyl_ui::PanelArea area{scene, slot_context, memory_, panel_log_};
        zephyl_ui::draw_right(area, routing, controls, *display_, state_.selected, panel_id);
        zephyl_ui::draw_bottom(area, routing, controls, *display_, state_.selected, panel_id);
        ImGui::PushID("zephyl-head-source");
        ImGui::PushID(0);
        routing.source(kHeadASourceRect.min, head_a_source(i));
        ImGui::PopID();
        ImGui::PushID(1);
        routing.source(kHeadBSourceRect.min, head_b_source(i));
        ImGui::PopID();
        ImGui::PopID();
        if (preset_button(scene, controls)) state_.browser.open = true;
        const std::string modal = std::string("Zephyl patches##") + std::string(slot_prefix(slot_));
        state_.browser.draw_popup(controls, gui, modal.c_str());
    }
    // A drag of a control that was not drawn this frame (its tab changed,
    // the workspace opened) ends where it began.
    memory_.end_undrawn();
    ImGui::PopID();
    ImGui::PopID();
}

std::unique_ptr<ModulePanel> make_zephyl_panel(const std::shared_ptr<rack::Rack>& rack,
                                               std::size_t slot) {
    if (slot == 0)
        return std::make_unique<EmbeddedZephylPanel>(rack->ferrant1, rack->ferrant1_display, 0);
    return std::make_unique<EmbeddedZephylPanel>(rack->ferrant2, rack->ferrant2_display, 1);
}

} // namespace quillory::ui::zephyl
