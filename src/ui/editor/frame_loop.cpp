/*
 * Builds the editor's state, fonts and style, and runs everything the editor does in one frame.
 * The frame step works on the shared UiState: it settles the focus, measures the loaded modules,
 * draws the faceplate and the windows above it, and only then acts on what the drawing collected,
 * such as replaced modules, finished drags and a changed size. That order matters, since later
 * steps use the module area and the drag state that earlier ones filled in. Host context and
 * window may both be absent; steps that need one are skipped without it.
 */
#include "src/ui/editor/frame_loop.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/gui/gui_context.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/connections.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/caldris/caldris_panel.hpp"
#include "src/ui/editor/key_focus.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/selvane/selvane_panel.hpp"

namespace quillory::ui {

namespace {

// The faceplate covers the whole display, so it must not come to the front when clicked, or it
// would hide the picker and the other windows.
constexpr ImGuiWindowFlags kFaceplateFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

// A faceplate height rounded up to whole units, saturating at 0 and at the
// largest value.
std::uint32_t window_height_of(float faceplate_height) noexcept {
    const float up = std::ceil(faceplate_height);
    // Written as a negated comparison so that NaN returns 0 too, along with zero and negative
    // heights.
    if (!(up > 0.0f)) return 0;
    // This is 2 to the 32, which a float holds exactly; converting it or anything larger to 32
    // bits would be undefined.
    if (up >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(up);
}

// The centre of the module area, or of the display while the faceplate has
// not filled the area in (an empty rectangle).
ImVec2 area_centre(const AreaRect& area) {
    if (area.min.x <= area.max.x && area.min.y <= area.max.y) {
        return {(area.min.x + area.max.x) * 0.5f, (area.min.y + area.max.y) * 0.5f};
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return {viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f};
}

// The lower bound is applied last, so a window larger than the space keeps its top left corner
// visible. With bounds 0..1000 and width 320, x 900 becomes 680; with bounds 0..200 the upper
// limit is -120 and x becomes 0.
ImVec2 clamp_into(ImVec2 position, ImVec2 size, ImVec2 min, ImVec2 max) {
    const float x = std::max(min.x, std::min(position.x, max.x - size.x));
    const float y = std::max(min.y, std::min(position.y, max.y - size.y));
    return {x, y};
}

} // namespace

// The index in this array is the module number: the frame step pairs panels[module] with
// rack.load(module). A new order here must match the rack's numbering.
std::array<std::unique_ptr<ModulePanel>, 5> make_panels(const std::shared_ptr<rack::Rack>& rack) {
    return {
        zephyl::make_zephyl_panel(rack, 0), zephyl::make_zephyl_panel(rack, 1),
        sarnet::make_sarnet_panel(rack),    make_selvane_panel(rack),
        make_caldris_panel(rack),
    };
}

// The arguments are moved into the state, so whatever reads them comes first: panels and focus
// need the rack before its move, and the pending size is cleared before the size goes to ResizeUi.
// The context is shared by ResizeUi and the state, hence one copy and one move.
std::unique_ptr<UiState> make_ui_state(std::shared_ptr<rack::Rack> rack,
                                       std::shared_ptr<EditorSize> size,
                                       std::shared_ptr<fw::GuiContext> context) {
    auto state = std::make_unique<UiState>();
    state->panels = make_panels(rack);
    state->focus = first_loaded_position(*rack);
    state->rack = std::move(rack);
    size->clear_pending();
    state->resize = std::make_unique<ResizeUi>(std::move(size), context);
    state->context = std::move(context);
    return state;
}

void apply_editor_style(ImGuiStyle& style) {
    // Sets the full dark palette, so it has to run before the single colours below or it would
    // overwrite them.
    ImGui::StyleColorsDark(&style);
    const auto colour = [](ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); };
    style.Colors[ImGuiCol_Text] = colour(kTextColour);
    style.Colors[ImGuiCol_WindowBg] = colour(kWindowFill);
    style.Colors[ImGuiCol_ChildBg] = colour(kPanelFill);
    style.Colors[ImGuiCol_TextSelectedBg] = colour(kSelectionFill);
    style.Colors[ImGuiCol_Header] = colour(kSelectionFill);
    style.WindowRounding = 0.0f;
}

void build_fonts_and_style(EditorFonts& fonts) {
    ImGuiIO& io = ImGui::GetIO();
    fonts.install(io);
    // The editor's own windows speak Marquen; panels pick their fonts
    // through their scene.
    io.FontDefault = fonts.base(FontFamily::Marquen);
    // Bakes the atlas from the fonts added so far, which is why installing them comes first.
    io.Fonts->Build();
    ImGuiStyle style = ImGui::GetStyle();
    apply_editor_style(style);
    ImGui::GetStyle() = style;
}

// Runs inside an open ImGui frame, and state.rack must be set. Without a window the frame is still
// drawn, but nothing is resized or repainted.
void frame_step(UiState& state, WindowControl* window) {
    rack::Rack& rack = *state.rack;
    rack::Connections& connections = *rack.connections;
    // Reset in every frame, so that a pointer shape lasts only as long as something drawn keeps
    // asking for it.
    state.cursor = framework::platform::ExtraCursor::Standard;
    // Done before anything is drawn, so a control hit by this same click can take the key focus
    // again later in the frame. The false argument ignores key repeat.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        clear_every_key_focus();
    }
    // A rack preset asked for in an earlier frame may have been applied.
    focus_loaded_rack(state);

    // 1. The module generations for the drag protocol.
    std::array<std::uint32_t, rack_modulation::kDragModules> generations{};
    for (std::size_t module = 0; module < generations.size(); ++module) {
        // Negative generations become 0; cast directly, -1 would turn into 4294967295.
        generations[module] =
            static_cast<std::uint32_t>(std::max(0, connections.generation(module).value()));
    }
    rack_modulation::set_generations(state.drag, generations);

    // 2. The focused module.
    state.focus = std::min<std::size_t>(state.focus, rack::kModuleCount - 1);
    // The focus is a position in the chain, not a module number; the order translates one into the
    // other.
    const rack::ChainOrder order = rack.order();
    const std::size_t focused_module = order[state.focus];
    const bool focused_on = rack.load(focused_module).value();

    // 3. The faceplate artwork, once per window.
    if (!state.faceplate_texture && !state.faceplate_tried && state.textures != nullptr) {
        // Set before loading, so a failed load is not repeated in every frame. Without a texture
        // store nothing is marked, and a later frame can still try.
        state.faceplate_tried = true;
        state.faceplate_texture = load_faceplate_texture(state.textures);
    }

    // 4. Fitted sizes.
    const LoadedModules loaded = loaded_modules(rack);
    float rack_height = kMinimumRackHeight;
    for (std::size_t module = 0; module < loaded.size(); ++module) {
        if (loaded[module]) {
            // The tallest loaded module sets the height for all, so changing the focus does not
            // resize the editor. An empty rack keeps the minimum.
            rack_height = std::fmax(rack_height, fitted_panel_height(panel_kind(module)));
        }
    }
    const float faceplate_middle = rack_height + kFaceplateTopBand;
    const float faceplate_height = std::ceil(faceplate_middle + kFaceplateBottomBand);

    // 5. The rack faceplate fills the window.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 screen_min = viewport->Pos;
    const ImVec2 screen_max{viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y};
    AreaRect module_area;
    {
        ImGui::SetNextWindowPos(screen_min);
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, kFaceplateFill);
        ImGui::Begin("##rack_faceplate", nullptr, kFaceplateFlags);
        // Begin has already read the pushed values; popping them here keeps them away from windows
        // opened inside the body.
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(3);
        FaceplateInputs inputs;
        inputs.faceplate_height = faceplate_height;
        inputs.faceplate_middle = faceplate_middle;
        inputs.texture = state.faceplate_texture;
        inputs.order = order;
        inputs.rack_height = rack_height;
        inputs.focus = state.focus;
        inputs.focused_on = focused_on;
        inputs.focused_module = focused_module;
        inputs.focused_fitted_height = fitted_panel_height(panel_kind(focused_module));
        // Fills in module_area, on which the picker and the presets window are centred below.
        faceplate_body(state, inputs, module_area);
        ImGui::End();
    }

    // 6. The module picker of an empty slot.
    state.focus = std::min<std::size_t>(state.focus, rack::kModuleCount - 1);
    // Read again because the body above was given the state and may have changed focus or order.
    const rack::ChainOrder picker_order = rack.order();
    const std::size_t shown_module = picker_order[state.focus];
    if (state.picker_open && !rack.load(shown_module).value()) {
        // The title is also ImGui's window identity, so each slot gets its own picker. Focus 0
        // reads "Add to slot 1".
        const std::string title = "Add to slot " + std::to_string(state.focus + 1);
        const ImVec2 centre = area_centre(module_area);
        ImGui::SetNextWindowPos({centre.x - 136.0f, centre.y - 104.0f}, ImGuiCond_Appearing);
        // Equal minimum and maximum widths fix it at 272, whose half is the 136 above; the height
        // follows the content.
        ImGui::SetNextWindowSizeConstraints({272.0f, 0.0f}, {272.0f, FLT_MAX});
        bool open = true;
        if (ImGui::Begin(title.c_str(), &open,
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings)) {
            picker_body(state);
        }
        // End is due even when Begin returns false for a collapsed window, so it stands outside
        // the condition here and below.
        ImGui::End();
        // Only the close box is handled here, which leaves a change made by the body itself in
        // place.
        if (!open) state.picker_open = false;
    }

    // 7. The rack overview, pinned below the faceplate's top band.
    if (state.overview_open) {
        ImGui::SetNextWindowPos({screen_min.x + 12.0f, screen_min.y + 40.0f}, ImGuiCond_Always);
        // Leaves 12 units at each side, and 25 below after the 40 above. Applied only on
        // appearing, so the user can resize the window afterwards.
        ImGui::SetNextWindowSize({viewport->Size.x - 24.0f, viewport->Size.y - 65.0f},
                                 ImGuiCond_Appearing);
        ImGui::SetNextWindowSizeConstraints({520.0f, 360.0f}, {FLT_MAX, FLT_MAX});
        bool open = true;
        if (ImGui::Begin("Rack overview", &open,
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
            overview_body(state);
        }
        ImGui::End();
        if (!open) state.overview_open = false;
    }

    // 8. The connections editor.
    if (state.connections_open) {
        ImGui::SetNextWindowSize({900.0f, 0.0f}, ImGuiCond_Appearing);
        bool open = true;
        if (ImGui::Begin("Rack connections", &open, ImGuiWindowFlags_NoSavedSettings)) {
            connections_body(state);
        }
        ImGui::End();
        state.connections_open = state.connections_open && open;
    }

    // 9. Rack presets; they load through the host, so not without one.
    if (state.rack_presets.is_open && state.context != nullptr) {
        const ImVec2 size{320.0f, 224.0f};
        const ImVec2 centre = area_centre(module_area);
        ImGui::SetNextWindowPos(
            clamp_into({centre.x - 160.0f, centre.y - 120.0f}, size, screen_min, screen_max),
            ImGuiCond_Appearing);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        bool open = true;
        bool loaded_preset = false;
        if (ImGui::Begin("Rack Presets", &open,
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
            const ImVec2 at = ImGui::GetWindowPos();
            // The window can be dragged and the editor can shrink, so its place is checked in
            // every frame and corrected only when it sticks out.
            const ImVec2 inside = clamp_into(at, size, screen_min, screen_max);
            if (inside.x != at.x || inside.y != at.y) ImGui::SetWindowPos(inside);
            rack_presets_body(state, loaded_preset);
        }
        ImGui::End();
        state.rack_presets.is_open = state.rack_presets.is_open && open;
        if (loaded_preset) {
            // A slot being dragged and an open picker belong to the rack as it was before the
            // preset, so both are dropped.
            state.dragged_slot.reset();
            state.picker_open = false;
            if (window != nullptr) window->request_repaint();
        }
    }
    focus_loaded_rack(state);

    // 10. Panels off the screen end what they have open.
    for (std::size_t module = 0; module < state.panels.size(); ++module) {
        // The overview can show the loaded modules together; otherwise only the focused one counts
        // as seen.
        const bool seen =
            rack.load(module).value() && (module == shown_module || state.overview_open);
        if (!seen && state.panels[module] != nullptr) state.panels[module]->quiet();
    }

    // 11. Modules whose content was replaced lose their routes.
    const std::vector<std::size_t> replaced = rack_modulation::take_replacements(state.drag);
    if (state.context != nullptr) {
        rack::HostGestures gestures(*state.context);
        for (const std::size_t module : replaced) {
            if (module >= rack::kModuleCount) continue;
            // Comes before step 12, so that clearing a replaced module's routes cannot take away
            // one made in this same frame.
            connections.invalidate(module, gestures);
            state.rack_status = module_title(module) + kReplacedSuffix;
        }
    }

    // 12. Completed drags become routes.
    ImFont* label_font =
        state.fonts != nullptr ? state.fonts->base(FontFamily::Proportional) : nullptr;
    rack_modulation::imgui::Area area(state.drag, nullptr, label_font);
    // Runs after all windows are drawn, and in every frame, so a drag also ends when there is no
    // host to connect it.
    const std::vector<rack_modulation::ConnectionRequest> requests =
        rack_modulation::finish_frame(area);
    if (state.context != nullptr) {
        rack::HostGestures gestures(*state.context);
        for (const rack_modulation::ConnectionRequest& request : requests) {
            rack::ConnectionRequest route;
            route.source_module = request.source_module;
            route.target_module = request.target_module;
            route.source = request.source;
            route.target = request.target;
            route.source_generation = request.source_generation;
            route.target_generation = request.target_generation;
            const bool made = connections.connect(route, gestures);
            // One status line serves all requests, so the last one's outcome remains.
            state.rack_status = made ? kConnected : kConnectionRefused;
        }
    }

    // 13. The editor asks for its fitted height when that changes.
    state.resize->fit(window_height_of(faceplate_height));

    // 14. The window follows the size the host applied.
    const fw::LogicalSize current = state.resize->size()->current();
    if (current != state.resize->applied_size()) {
        // Recorded even without a window, so each new size is acted on once and not in every
        // frame.
        state.resize->set_applied_size(current);
        if (window != nullptr) {
            window->set_inner_size(current);
            window->request_repaint();
        }
    }
}

} // namespace quillory::ui
