/*
 * Draws an editor panel that edits one of three oscillators at a time, as ImGui child windows laid
 * over a chassis picture. Each draw fills a PanelFrame and an EngineContext and passes them to the
 * functions that draw the regions and tool windows, so these work on the same selection and state.
 * PanelStyle and Region are scope guards, so the braces in draw decide where a style or child
 * window ends. Visibility goes through set_visible, which also lets go of held keyboard notes when
 * an oscillator stops being shown; quiet and reset_editor_state end open gestures before they hide
 * the panel.
 */
#include "src/ui/sarnet/sarnet_panel.hpp"

#include <atomic>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/files/embedded.hpp"
#include "framework/gui/gui_context.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/keyboard.hpp"
#include "src/ui/sarnet/lanes.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/places.hpp"

QUILLORY_DECLARE_EMBEDDED(artwork_sarnet_chassis);

namespace quillory::ui::sarnet {

namespace platform = quillory::framework::platform;

namespace {

constexpr ImU32 kTitle = IM_COL32(239, 223, 200, 255);

// The regions are drawn after the chassis picture, so they need a transparent background for it to
// show through. They have fixed rectangles and therefore never scroll, not even by mouse wheel.
constexpr ImGuiWindowFlags kRegionFlags = ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav;

// The faceplate's look, over the scene's scaled default style.
class PanelStyle {
  public:
    // Each push goes through a counter, so the destructor can pop exactly what was pushed. A
    // colour or variable added here without counting it would leak into whatever is drawn after
    // the panel. Lengths are multiplied by unit because ImGui style values are in pixels, while
    // the numbers here are panel points.
    explicit PanelStyle(float unit) {
        const auto colour = [this](ImGuiCol c, ImU32 v) {
            ImGui::PushStyleColor(c, v);
            ++colours_;
        };
        const auto var = [this](ImGuiStyleVar v, ImVec2 value) {
            ImGui::PushStyleVar(v, value);
            ++vars_;
        };
        var(ImGuiStyleVar_ItemSpacing, {10.0f * unit, 6.0f * unit});
        // Border size is a single float in ImGui's style, so it can't go through the ImVec2 lambda
        // above and is counted by hand.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.9f * unit);
        ++vars_;
        colour(ImGuiCol_Text, kPanelText);
        colour(ImGuiCol_FrameBg, IM_COL32(65, 52, 78, 255));
        colour(ImGuiCol_FrameBgHovered, IM_COL32(80, 64, 96, 255));
        colour(ImGuiCol_FrameBgActive, IM_COL32(89, 66, 115, 255));
        colour(ImGuiCol_Button, IM_COL32(61, 49, 75, 255));
        colour(ImGuiCol_ButtonHovered, IM_COL32(80, 64, 96, 255));
        colour(ImGuiCol_ButtonActive, IM_COL32(89, 66, 115, 255));
        colour(ImGuiCol_Border, IM_COL32(66, 56, 75, 122));
        colour(ImGuiCol_Header, IM_COL32(89, 66, 115, 255));
        colour(ImGuiCol_HeaderHovered, IM_COL32(104, 78, 134, 255));
        colour(ImGuiCol_HeaderActive, IM_COL32(89, 66, 115, 255));
        colour(ImGuiCol_CheckMark, IM_COL32(224, 203, 251, 255));
        colour(ImGuiCol_SliderGrab, IM_COL32(224, 203, 251, 255));
        colour(ImGuiCol_SliderGrabActive, IM_COL32(240, 224, 255, 255));
        colour(ImGuiCol_TableRowBg, IM_COL32(0, 0, 0, 0));
        colour(ImGuiCol_TableRowBgAlt, IM_COL32(10, 10, 10, 10));
        colour(ImGuiCol_Separator, IM_COL32(66, 56, 75, 200));
        colour(ImGuiCol_PopupBg, IM_COL32(27, 22, 37, 250));
    }
    ~PanelStyle() {
        ImGui::PopStyleColor(colours_);
        ImGui::PopStyleVar(vars_);
    }
    PanelStyle(const PanelStyle&) = delete;
    PanelStyle& operator=(const PanelStyle&) = delete;

  private:
    int colours_ = 0;
    int vars_ = 0;
};

// One region of the faceplate: a child window over the rectangle with its
// inner margin (points).
class Region {
  public:
    // Places the child window by absolute screen position, so the regions don't depend on the
    // order in which they are drawn or on the cursor that the previous one left behind. A Region
    // must end before the next sibling starts, otherwise the next one would be nested in it.
    Region(const Scene& scene, const char* id, const PanelRect& rect, ImVec2 margin) {
        const float unit = scene.scale();
        ImGui::SetCursorScreenPos(scene.screen(rect.min));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {margin.x * unit, margin.y * unit});
        // ImGui reads a child size of zero or less as "fill the remaining space", so a tiny scale
        // is held at one pixel. At unit 0.5 the header rectangle, 18 to 1034 by 17 to 102, becomes
        // 508 by 42.5 pixels.
        const ImVec2 size{std::max((rect.max.x - rect.min.x) * unit, 1.0f),
                          std::max((rect.max.y - rect.min.y) * unit, 1.0f)};
        // A child without a border ignores WindowPadding unless AlwaysUseWindowPadding is set. The
        // child takes over the padding as it begins, so the variable can be popped at once and
        // doesn't reach popups or windows opened inside.
        visible_ = ImGui::BeginChild(id, size, false,
                                     kRegionFlags | ImGuiWindowFlags_AlwaysUseWindowPadding);
        ImGui::PopStyleVar();
    }
    // ImGui wants EndChild for every BeginChild, whatever BeginChild returned, so this doesn't
    // depend on visible_.
    ~Region() { ImGui::EndChild(); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    bool visible() const noexcept { return visible_; }

  private:
    bool visible_ = false;
};

// A line of text in a font size of its own, at the cursor; at least
// min_width wide.
void big_text(const PanelFrame& frame, const char* text, float size, ImU32 colour,
              float min_width) {
    ImFont* font = frame.scene.font_for(size, FontFamily::Proportional);
    const float pixels = frame.px(size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = font->CalcTextSizeA(pixels, 1e30f, 0.0f, text);
    ImGui::GetWindowDrawList()->AddText(font, pixels, at, colour, text);
    // Text added straight to the draw list doesn't move the cursor. The Dummy reserves its room,
    // so that SameLine continues to the right of it.
    ImGui::Dummy({std::max(extent.x, frame.px(min_width)), extent.y});
}

} // namespace

// Every slot gets an object here and in reset_editor_state, which is why the rest of the code
// dereferences ui_states without a check.
PanelState::PanelState() {
    for (auto& ui : ui_states) ui = std::make_unique<UiState>();
}

// All three displays and the controls must be non-null, since set_visible and draw dereference
// them unchecked.
EmbeddedSarnetZephylPanel::EmbeddedSarnetZephylPanel(
    std::shared_ptr<sz::ZephylControls> controls,
    std::array<std::shared_ptr<sz::DisplayState>, 3> displays)
    : controls_(std::move(controls)), displays_(std::move(displays)) {}

EmbeddedSarnetZephylPanel::~EmbeddedSarnetZephylPanel() {
    quiet();
}

void EmbeddedSarnetZephylPanel::quiet() {
    gestures_.end_all();
    set_visible(false);
}

// Safe to repeat: only a display that goes from visible to hidden in this call gets past the
// continue. With oscillator 0 visible and 1 newly selected, display 0 returns was = true and now =
// false and releases its notes, display 1 is merely switched on, and display 2 is skipped.
void EmbeddedSarnetZephylPanel::set_visible(bool visible) {
    for (std::size_t i = 0; i < 3; ++i) {
        sz::DisplayState& display = *displays_[i];
        const bool now = visible && i == state_.selected_oscillator;
        const bool was = display.visible.exchange(now, std::memory_order_acq_rel);
        if (!was || now) continue;
        UiState& ui = *state_.ui_states[i];
        // The engine keyboard's note goes to the engine that got it.
        if (ui.held_engine_note.held) {
            std::uint64_t engine = ui.held_engine_note.engine;
            // No engine was recorded with the note, so the one now set on this oscillator's
            // control is taken instead.
            if (engine == HeldNote::kNoEngine) {
                engine = engine_of(controls_->instances[i]->engine.value()).index();
            }
            (void)display.actions.try_push(
                sz::QueuedAction{engine, dsp::EngineAction::note_off(ui.held_engine_note.note)});
        }
        ui.held_engine_note.held = false;
        ui.held_engine_note.engine = HeldNote::kNoEngine;
        // The patchboard keyboard's note goes to the live worker's graph.
        {
            // The local shared_ptr keeps the bus alive until release_note has returned, as only
            // the raw pointer is passed on.
            const std::shared_ptr<sz::Bus> bus = display.bus();
            sz::Bus* to = bus.get();
            if (!gestures_.connected() && ui.preview_worker) to = ui.preview_worker->bus().get();
            patchboard::release_note(ui.patchboard, to);
        }
    }
}

// The hide has to come before the states are replaced: set_visible finds the held notes in the old
// UiState objects and needs them to send the releases. Tabs, the envelope, LFO and filter indices
// and the preset browser are left as they are.
void EmbeddedSarnetZephylPanel::reset_editor_state() {
    gestures_.end_all();
    set_visible(false);
    state_.selected_oscillator = 0;
    for (auto& ui : state_.ui_states) ui = std::make_unique<UiState>();
}

void EmbeddedSarnetZephylPanel::paint_chassis(const Scene& scene) {
    const ImTextureID texture = chassis_.get(scene.textures(), [](platform::TextureStore& store) {
        return artwork_texture(store, kChassisTextureName,
                               QUILLORY_EMBEDDED(artwork_sarnet_chassis));
    });
    scene.image(texture, scene.bounds());
}

void EmbeddedSarnetZephylPanel::draw(Scene& scene,
                                     const std::shared_ptr<framework::GuiContext>& context) {
    sz::ZephylControls& controls = *controls_;
    gestures_.begin_frame(context);
    // The index is used unchecked on three-element arrays further down, so a value out of range
    // falls back to the first oscillator.
    if (state_.selected_oscillator > 2) state_.selected_oscillator = 0;
    ImGui::PushID("sarnet-zephyl-panel");

    // 1. The loaded preset's name.
    std::string preset_name = controls.preset_name();
    // 2. The drag-to-modulate identity of this panel.
    ImGui::PushID("sarnet-zephyl-mod-drag");
    // The identity is hashed from the address of the controls on top of the ID stack, so panels
    // over different controls get different ones. It is taken outside the regions, because a child
    // window has an ID stack of its own and would give another value.
    const ImGuiID mod_drag_id = ImGui::GetID(&controls);
    ImGui::PopID();

    // 3. The faceplate's rectangle, hover only.
    ImGui::SetCursorScreenPos(scene.screen({0.0f, 0.0f}));
    ImGui::Dummy({scene.screen_length(kPanelSize.x), scene.screen_length(kPanelSize.y)});
    // 4. The chassis.
    paint_chassis(scene);

    PanelFrame frame{scene,
                     gestures_,
                     controls,
                     state_,
                     {displays_[0].get(), displays_[1].get(), displays_[2].get()},
                     scene.scale()};
    frame.context = context;
    frame.prefix = rack::kModulePrefixes[rack::kSarnet];
    frame.preset_name = std::move(preset_name);
    frame.mod_drag_id = mod_drag_id;
    // Declared outside the styled block because the tool windows after it still need the context.
    // It stays empty until step 9, as the header may change the oscillator first.
    std::optional<EngineContext> engine;
    {
        // 5. Everything on the faceplate in its style.
        Scene::WidgetScope scope(scene);
        // Declared after the scope, so it is destroyed first and its pushes come off before the
        // scope ends.
        PanelStyle style(frame.unit);

        // 6. Header.
        {
            Region header(scene, "header", kHeaderRect, {15.0f, 8.0f});
            big_text(frame, "SARNET", 25.0f, kTitle, 225.0f);
            ImGui::SameLine();
            oscillator_buttons(frame);
            add_space(frame, 4.0f);
            master_row(frame);
        }
        // 7. Preset strip.
        {
            Region strip(scene, "preset-strip", kStripRect, {0.0f, 0.0f});
            places::preset_strip(frame);
        }
        // 8. An oscillator change in the header shows in this frame.
        set_visible(true);

        // 9. The selected oscillator's engine.
        const std::size_t osc = state_.selected_oscillator;
        UiState& ui = *state_.ui_states[osc];
        engine.emplace(engine_context(osc, *controls.instances[osc], ui, gestures_));
        ui.current_engine = static_cast<int>(engine->engine.index());

        // 10. Left engine column.
        {
            Region left(scene, "left", kLeftRect, {12.0f, 12.0f});
            // The left region is one child window for all oscillators, so the index is pushed
            // inside it to keep their controls' ImGui ids apart.
            ImGui::PushID(static_cast<int>(osc));
            // Cleared on every draw because the knob grid is skipped while the patchboard is
            // active; otherwise the positions of knobs no longer shown would remain.
            state_.knob_centres.clear();
            if (engine_selector(frame, *engine)) {
                // The rest of the column shows the new engine at once.
                engine.emplace(engine_context(osc, *controls.instances[osc], ui, gestures_));
            }
            engine_row(frame, *engine);
            if (engine->patchboard_active) {
                ImGui::TextWrapped("%s", kPatchboardActiveNote);
            } else {
                material_row(frame, *engine);
                if (!engine->memory()) {
                    ImGui::BeginDisabled(!frame.connected());
                    places::engine_factory_presets(frame, *engine, frame.px(250.0f));
                    ImGui::EndDisabled();
                }
                free_note_row(frame, *engine);
                add_space(frame, 10.0f);
                engine_knob_grid(frame, *engine);
            }
            ImGui::PopID();
        }
        // 11. Engine visual.
        {
            ImGui::PushID("visual");
            // Here the index is pushed before the Region, so it becomes part of the child window's
            // own id and each oscillator has a separate child window.
            ImGui::PushID(static_cast<int>(osc));
            {
                Region visual(scene, "region", kVisualRect, {12.0f, 12.0f});
                // Read before the visual is drawn, so that ui.display_frame is already up to date
                // when engine_visual is called.
                displays_[osc]->read(ui.display_frame);
                places::engine_visual(frame, *engine);
            }
            ImGui::PopID();
            ImGui::PopID();
        }
        // 12. Right column.
        {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {frame.px(9.0f), frame.px(6.0f)});
            Region right(scene, "right", kRightRect, {12.0f, 12.0f});
            places::right_column(frame);
            ImGui::PopStyleVar();
        }
        // 13. Bottom strip.
        {
            Region bottom(scene, "bottom", kBottomRect, {13.0f, 9.0f});
            bottom_tabs(frame);
            add_space(frame, 6.0f);
            ImGui::Separator();
            // The default case takes tab 0 and also any value without a case of its own.
            switch (state_.bottom_tab) {
            case 1:
                oscillator_lanes(frame);
                break;
            case 2:
                phase_ring_columns(frame);
                break;
            default:
                places::modulation_matrix(frame);
                break;
            }
        }
    }

    // Windows at the editor's own size.
    {
        const std::size_t osc = state_.selected_oscillator;
        UiState& ui = *state_.ui_states[osc];
        if (ui.patchboard.open && engine->patchboard_active) {
            // Given in unscaled pixels, and only for the window's first appearance, so a size the
            // user drags it to is kept while the program runs.
            ImGui::SetNextWindowSize({1020.0f, 700.0f}, ImGuiCond_FirstUseEver);
            bool open = true;
            if (ImGui::Begin("Engine patchboard", &open, ImGuiWindowFlags_NoSavedSettings)) {
                places::patchboard_content(frame, *engine);
            }
            // Begin returns false for a collapsed window, but ImGui still requires the matching
            // End, so it stands outside the if.
            ImGui::End();
            if (!open) ui.patchboard.open = false;
        }
        // Outside the condition above, so it runs on every draw, with the patchboard window open
        // or not.
        places::patchboard_idle(frame, *engine);
        if (ui.engine_tools_open && shows_engine_tools(engine->engine, engine->patchboard_active)) {
            // The title is also the window's ImGui id, so each engine name has a tools window with
            // its own position and size.
            const std::string title = std::string(engine->engine.name()) + " \u2014 engine tools";
            ImGui::SetNextWindowSize({920.0f, 640.0f}, ImGuiCond_FirstUseEver);
            bool open = true;
            if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
                places::engine_tools_content(frame, *engine);
            }
            ImGui::End();
            if (!open) ui.engine_tools_open = false;
        }
        // A held keyboard note never outlives the keyboards that show it.
        keyboard::end_frame(ui, *displays_[osc], gestures_, engine->engine);
    }
    // 14. The preset browser; a load starts every oscillator's editor state
    // afresh on oscillator A.
    if (places::preset_dialog(frame)) reset_editor_state();

    ImGui::PopID();
    // A drag whose control was not drawn in this frame ends its gesture.
    gestures_.end_untouched();
    // 15. Visible again (a preset load hid the panel).
    set_visible(true);
}

// The panel shares ownership of the controls and displays, so its destructor can still hide them
// and release notes if the rack has gone first.
std::unique_ptr<ModulePanel> make_sarnet_panel(const std::shared_ptr<rack::Rack>& rack) {
    return std::make_unique<EmbeddedSarnetZephylPanel>(rack->sarnet, rack->sarnet_displays);
}

} // namespace quillory::ui::sarnet
