// The rack faceplate: the artwork in three bands, the title, the slot bar
// with its strips and focus arrows, the status line, the shell buttons, the
// fitted module or the add-module box, and the resize grip. Geometry is in
// faceplate units (the artwork is 1040 units wide) and goes through one
// Scene, so drawing and hit-testing share the faceplate's scale and origin.
#include "src/ui/rack/rack_ui.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <imgui_internal.h>

#include "framework/files/embedded.hpp"
#include "framework/platform/window_shell.hpp"
#include "modules/rack-modulation/gestures.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"

// Lays out and handles the rack's main view each frame, and the list for adding a module.
// faceplate_body works from a FaceplateInputs snapshot, draws and hit-tests through one Scene, and
// writes the user's choices to UiState; it compares the two focus values before showing the
// module, since the snapshot describes the old focus. Parameter edits go through HostGestures,
// which exist only with a GUI context, so the controls that edit are disabled without one.
// picker_body fills the slot in state.focus, and resize_grip keeps its drag between frames in
// ImGui storage.
QUILLORY_DECLARE_EMBEDDED(artwork_rack_faceplate);

namespace quillory::ui {
namespace {

// faceplate_body centres the plate with half of this width, written there as 520, so the two have
// to change together.
constexpr float kPlateWidth = 1040.0f;
// The artwork's bands: the top 33 rows and the bottom 15 rows of 900.
constexpr float kArtworkRows = 900.0f;
// Used both as artwork rows, for texture coordinates, and as faceplate units, for the height of
// the top band and the start of the module area.
constexpr float kTopRows = 33.0f;
constexpr float kFootRows = 15.0f;

constexpr float kStripWidth = 121.0f;
constexpr float kStripHeight = 10.0f;
constexpr float kStripY = 12.0f;
// The centre of strip 0, not its left edge. With the pitch of 148 the centres lie at 329, 477,
// 625, 773 and 921, and strips 121 wide leave gaps of 27.
constexpr float kFirstStripX = 329.0f;
constexpr float kStripPitch = 148.0f;
// Widens a strip's drop zone on each side; neighbouring zones still lie 17 units apart, so a
// pointer is over one at most.
constexpr float kBarGrowth = 5.0f;
constexpr float kRowY = 26.0f;
constexpr float kLabelSize = 9.5f;
constexpr float kOutline = 0.7f;
// Filled strips and boxes round their corners by 2 points at any scale.
constexpr float kCornerPoints = 2.0f;
constexpr float kGripSize = 24.0f;

// Both name tables are indexed by module index, not by chain position. The first two long names
// are equal; module_title tells them apart by number.
constexpr const char* kShortNames[] = {"ZEPHYL 1", "ZEPHYL 2", "SARNET", "SELVANE", "CALDRIS"};
constexpr const char* kLongNames[] = {"Ferrant Zephyl", "Ferrant Zephyl", "Sarnet Zephyl",
                                      "Selvane", "Caldris"};

PanelRect centred(PanelPoint c, float w, float h) {
    return {{c.x - w * 0.5f, c.y - h * 0.5f}, {c.x + w * 0.5f, c.y + h * 0.5f}};
}

// Negative amounts shrink the rectangle, which boxed uses to pull its outline inwards.
PanelRect grown(const PanelRect& r, float dx, float dy) {
    return {{r.min.x - dx, r.min.y - dy}, {r.max.x + dx, r.max.y + dy}};
}

PanelRect strip_rect(std::size_t position) {
    return centred({kFirstStripX + kStripPitch * static_cast<float>(position), kStripY},
                   kStripWidth, kStripHeight);
}

// A filled box with an outline of `width` lying inside it.
void boxed(const Scene& scene, const PanelRect& r, ImU32 fill, ImU32 outline, float width) {
    // Scene lengths are in faceplate units, so the points are divided by the scale: at scale 0.5
    // the radius is 4 units, which is 2 points on screen. The scale must not be zero;
    // faceplate_body keeps it at 0.001 or more.
    const float rounding = kCornerPoints / scene.scale();
    scene.fill_rect(r, fill, rounding);
    // A stroke is centred on its path, so moving the path in by half the width puts the outer edge
    // of the line on the edge of the box.
    scene.stroke_rect(grown(r, -width * 0.5f, -width * 0.5f), outline, width, rounding);
}

// The title, laid out at its size and then squashed to half its height
// about the centre of its bounding box.
void draw_title(const Scene& scene) {
    constexpr const char* kTitle = "Q U I L L O R Y";
    constexpr float kSize = 20.0f;
    const PanelPoint centre{139.0f, 12.0f};
    const PanelPoint extent = scene.text_size(kSize, kTitle);
    ImDrawList* list = scene.draw_list();
    // Marks where the title's vertices begin in the shared draw list, so that the squash leaves
    // everything drawn earlier alone.
    const int first = list->VtxBuffer.Size;
    scene.text({centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f}, kSize, kFaceplateBright,
               kTitle);
    // The vertices are already in screen coordinates, so the centre is converted to match. A
    // vertex 8 points above it ends up 4 points above.
    const float cy = scene.screen(centre).y;
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        v.pos.y = cy + (v.pos.y - cy) * 0.5f;
    }
}

// The resize grip's drag, kept in the faceplate window's ImGui storage.
struct GripDrag {
    bool dragging = false;
    // Press position and start size stay fixed for the whole drag; last_size follows the requests,
    // so that an unchanged size is not asked for again.
    ImVec2 press_pos;
    fw::LogicalSize start_size;
    fw::LogicalSize last_size;
};

// Spreads a GripDrag over seven consecutive storage keys. load and store have to agree on the
// offsets and types, and a key never written reads as false or zero, which means no drag.
class GripStore {
  public:
    // Both the storage and the id depend on the current window and id stack, so a store must be
    // made at the same point of the window in each frame to find the earlier values.
    GripStore() : storage_(ImGui::GetStateStorage()), key_(ImGui::GetID("rack-resize-drag")) {}
    GripDrag load() const {
        GripDrag d;
        d.dragging = storage_->GetBool(key_ + 0, false);
        d.press_pos = {storage_->GetFloat(key_ + 1), storage_->GetFloat(key_ + 2)};
        d.start_size = {static_cast<std::uint32_t>(storage_->GetInt(key_ + 3)),
                        static_cast<std::uint32_t>(storage_->GetInt(key_ + 4))};
        d.last_size = {static_cast<std::uint32_t>(storage_->GetInt(key_ + 5)),
                       static_cast<std::uint32_t>(storage_->GetInt(key_ + 6))};
        return d;
    }
    void store(const GripDrag& d) {
        storage_->SetBool(key_ + 0, d.dragging);
        storage_->SetFloat(key_ + 1, d.press_pos.x);
        storage_->SetFloat(key_ + 2, d.press_pos.y);
        storage_->SetInt(key_ + 3, static_cast<int>(d.start_size.width));
        storage_->SetInt(key_ + 4, static_cast<int>(d.start_size.height));
        storage_->SetInt(key_ + 5, static_cast<int>(d.last_size.width));
        storage_->SetInt(key_ + 6, static_cast<int>(d.last_size.height));
    }

  private:
    ImGuiStorage* storage_;
    ImGuiID key_;
};

std::uint32_t grip_extent(std::uint32_t start, float moved, std::uint32_t low, std::uint32_t high) {
    // Rounds to the nearest whole unit: a start of 1000 moved by -12.4 gives 987.6, hence 988 if
    // the limits allow it.
    const double v = std::round(static_cast<double>(start) + static_cast<double>(moved));
    // Clamped while still a double, because converting a negative or too large value to an
    // unsigned integer is undefined.
    const double clamped =
        std::clamp(std::max(v, 0.0), static_cast<double>(low), static_cast<double>(high));
    return static_cast<std::uint32_t>(clamped);
}

// Needs state.resize to be set, which the caller checks. max is the bottom right of the available
// area, not of the faceplate, so the grip stays in the window's corner when the plate is narrower
// than the window.
void resize_grip(UiState& state, ImVec2 max) {
    ResizeUi& resize = *state.resize;
    // The grip lives in a child window of its own, submitted after the
    // fitted module's: on a narrow window the module's child reaches into
    // the corner, and the last child submitted is the one the pointer finds.
    const ImVec2 corner{max.x - kGripSize, max.y - kGripSize};
    ImGui::SetCursorScreenPos(corner);
    ImGui::BeginChild("rack-resize-corner", {kGripSize, kGripSize}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    ImGui::SetCursorScreenPos(corner);
    ImGui::InvisibleButton("rack-resize-grip", {kGripSize, kGripSize});
    // The flag keeps the hover reported while another item is active. This and the next two
    // queries refer to the last item submitted, so nothing may come between them and the button.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool active = ImGui::IsItemActive();
    const bool stopped = ImGui::IsItemDeactivated();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);

    GripStore store;
    GripDrag drag = store.load();
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // The mouse test leaves out an activation that comes without the left button, which would have
    // no press position to measure from.
    if (ImGui::IsItemActivated() && down) {
        drag.dragging = true;
        // The place of the press itself, so that movement within the same frame already counts.
        drag.press_pos = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
        drag.start_size = resize.size()->current();
        drag.last_size = drag.start_size;
    }
    // On the frame of the release the item is no longer active; "stopped" lets that last movement
    // count too. An invalid mouse position would yield a meaningless size.
    if (((active && down) || stopped) && drag.dragging && ImGui::IsMousePosValid()) {
        // ImGui's units are the editor's logical units: no zoom to apply.
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        // Measured from the press and the start size instead of from the previous frame, so
        // rounding and clamping do not add up and a pointer back at its starting point restores
        // the starting size.
        const fw::LogicalSize size{grip_extent(drag.start_size.width, pointer.x - drag.press_pos.x,
                                               kMinimumSize.width, kMaximumSize.width),
                                   grip_extent(drag.start_size.height, pointer.y - drag.press_pos.y,
                                               kMinimumSize.height, kMaximumSize.height)};
        if (!(size == drag.last_size)) {
            drag.last_size = size;
            resize.request(size.width, size.height, true);
        }
    }
    // Cleared after the size step, which on the release frame still needs the flag.
    if (!down) drag.dragging = false;
    store.store(drag);

    const ImU32 colour = hovered || drag.dragging ? kFaceplateBright : kFaceplateDim;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Three parallel diagonals across the corner; the first runs from 10 left and 5 up to 5 left
    // and 10 up.
    for (const float k : {10.0f, 16.0f, 22.0f}) {
        list->AddLine({max.x - k, max.y - 5.0f}, {max.x - 5.0f, max.y - k}, colour, 1.0f);
    }
    ImGui::EndChild();
}

} // namespace

// An index above 4 gives an empty string, never null, so callers can append the result without a
// test.
const char* module_short_name(std::size_t module) noexcept {
    return module < 5 ? kShortNames[module] : "";
}

const char* module_long_name(std::size_t module) noexcept {
    return module < 5 ? kLongNames[module] : "";
}

std::string module_title(std::size_t module) {
    if (module >= 5) return {};
    std::string title = kLongNames[module];
    // Only modules 0 and 1 share a long name, so they get " 1" and " 2" and the others stay
    // without a number.
    if (module < 2) title.append(" ").append(std::to_string(module + 1));
    return title;
}

// Positions count from 1 for the user: position 3 without a loaded module reads "4  EMPTY".
std::string slot_label(std::size_t position, std::size_t module, bool loaded) {
    std::string label = std::to_string(position + 1);
    label.append("  ").append(loaded ? module_short_name(module) : "EMPTY");
    return label;
}

// After the slot number and title, routes (1, 2) read "↪1 ↩2" and no routes read "↪ —". An
// unloaded slot returns before the routes are looked at, so any pair will do for it.
std::string status_line(std::size_t position, std::size_t module, bool loaded,
                        std::pair<std::size_t, std::size_t> routes) {
    std::string text = std::to_string(position + 1);
    text.append("  ");
    if (!loaded) return text.append("Empty slot");
    text.append(module_title(module)).append("   \u21AA");
    if (routes.first + routes.second == 0) return text.append(" \u2014");
    text.append(std::to_string(routes.first)).append(" \u21A9");
    return text.append(std::to_string(routes.second));
}

// Draws the label and hit area but no box; callers that want one draw it first. The label is also
// the ImGui id, so two buttons submitted in the same window and id scope need different labels.
// True comes back only for an enabled button, and callers rely on that before they use the
// gestures or step the focus.
bool shell_button(const Scene& scene, const PanelRect& rect, const char* label, bool enabled,
                  float text_size) {
    ImGui::PushID("chain-control");
    ImGui::BeginDisabled(!enabled);
    const bool pressed = scene.button_area(label, rect);
    // Asked right after button_area because it refers to the last item submitted.
    const bool hovered = enabled && ImGui::IsItemHovered();
    ImGui::EndDisabled();
    ImGui::PopID();
    const ImU32 colour = !enabled ? kFaceplateDisabled : hovered ? kFaceplateBright : kFaceplateDim;
    scene.text_centred(rect.centre(), text_size, colour, label);
    return enabled && pressed;
}

// Without a texture store the result is empty and faceplate_body leaves the artwork out. With one
// it holds a value even when that is a null id, so the two cases stay distinguishable.
std::optional<ImTextureID> load_faceplate_texture(framework::platform::TextureStore* textures) {
    if (textures == nullptr) return std::nullopt;
    framework::platform::Image image;
    std::string error;
    // The artwork is built into the program, so a failure to decode is a broken build, not a
    // runtime condition, and ends the process.
    if (!framework::platform::decode_png(QUILLORY_EMBEDDED(artwork_rack_faceplate), image, error)) {
        std::fprintf(stderr, "The rack faceplate artwork does not decode: %s\n", error.c_str());
        std::abort();
    }
    // A texture the GPU refuses stays a null id: drawn as nothing, and not
    // decoded again in every frame.
    // Drawn smaller than made on most windows: sampled from its mipmaps.
    return textures->create(image, framework::platform::TextureStore::Filter::LinearMipmapped);
}

void faceplate_body(UiState& state, const FaceplateInputs& in, AreaRect& module_area) {
    rack::Rack& rack = *state.rack;
    const std::shared_ptr<framework::GuiContext>& context = state.context;
    const bool has_context = context != nullptr;

    // Scale and origin: the whole faceplate fits the available rectangle,
    // centred horizontally, from its top.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 max{min.x + std::max(avail.x, 0.0f), min.y + std::max(avail.y, 0.0f)};
    const float height = in.faceplate_height;
    const float middle = in.faceplate_middle;
    const float width_ratio = (max.x - min.x) / kPlateWidth;
    const float height_ratio = (max.y - min.y) / height;
    // The smaller ratio makes both directions fit: 780 points of width give 0.75, and 540 points
    // for a height of 600 give 0.9, so the scale is 0.75.
    float s = std::isnan(width_ratio) ? height_ratio : std::min(width_ratio, height_ratio);
    // Written as a negated comparison so that NaN is caught along with zero and negative scales.
    if (!(s > 1e-3f) || !std::isfinite(s)) s = 1e-3f;
    SceneTransform transform;
    transform.scale = s;
    // The middle of the area less half the scaled plate: from 0 to 1300 at scale 1 the plate
    // starts at 650 - 520 = 130.
    transform.offset = {(static_cast<double>(min.x) + max.x) * 0.5 - 520.0 * s, min.y};
    const Scene plate(transform, {kPlateWidth, height}, ImGui::GetWindowDrawList(), state.fonts,
                      state.textures, &state.drag);

    // The artwork: the top and bottom bands at their height, the middle
    // stretched over the module area.
    if (in.texture) {
        // Texture coordinates run from 0 to 1 over the 900 rows: the top band ends at about 0.037
        // and the bottom band starts at about 0.983.
        const float top_v = kTopRows / kArtworkRows;
        const float foot_v = (kArtworkRows - kFootRows) / kArtworkRows;
        plate.image(*in.texture, {{0, 0}, {kPlateWidth, kTopRows}}, {0, 0}, {1, top_v});
        plate.image(*in.texture, {{0, kTopRows}, {kPlateWidth, middle}}, {0, top_v}, {1, foot_v});
        plate.image(*in.texture, {{0, middle}, {kPlateWidth, height}}, {0, foot_v}, {1, 1});
    }
    draw_title(plate);

    const std::size_t f = in.focus;
    const std::size_t m = in.focused_module;
    rack_modulation::GestureContext* gestures = nullptr;
    // Declared outside the condition so that the object outlives it; gestures points into it until
    // the function ends and is null without a context.
    std::optional<rack::HostGestures> host_gestures;
    if (has_context) gestures = &host_gestures.emplace(*context);

    // The slot bar: which strip the pointer is over, for drops.
    std::optional<std::size_t> hovered_strip;
    // Found in a pass of its own, because a drop is handled at the strip being dragged, which may
    // come before the strip it lands on.
    if (const auto pointer = plate.pointer()) {
        for (std::size_t p = 0; p < 5; ++p) {
            if (grown(strip_rect(p), kBarGrowth, kBarGrowth).contains(*pointer)) {
                hovered_strip = p;
                break;
            }
        }
    }
    for (std::size_t p = 0; p < 5; ++p) {
        // p is a chain position and n the module sitting there; focus and drags use p, parameters
        // use n.
        const std::size_t n = in.order[p];
        const bool loaded = rack.load(n).value();
        const PanelRect strip = strip_rect(p);
        const bool draggable = loaded && has_context;

        ImGui::PushID("chain-position");
        ImGui::PushID(static_cast<int>(p));
        // The hit area is 1.5 units taller at the top and bottom than the drawn strip, 13 instead
        // of 10.
        const bool clicked = plate.button_area("strip", grown(strip, 0.0f, 1.5f));
        const bool hovered = ImGui::IsItemHovered();
        // ImGui reports dragging only past its movement threshold, so a slightly unsteady click
        // stays a click. An empty slot cannot be carried, and a drag in progress is not replaced.
        if (draggable && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
            !state.dragged_slot) {
            state.dragged_slot = p;
        }
        // Tested before the click so that the release ending a drag is not taken for one as well.
        // A release away from the strips ends the drag and moves nothing.
        if (ImGui::IsItemDeactivated() && state.dragged_slot == p) {
            // A drop: on a strip, the module moves there.
            state.dragged_slot.reset();
            if (hovered_strip && gestures != nullptr) {
                rack.move_position(p, *hovered_strip, *gestures);
                // The focus follows the moved module to its new position.
                state.focus = *hovered_strip;
                state.picker_open = false;
            }
        } else if (clicked) {
            state.focus = p;
            state.picker_open = false;
        }
        ImGui::PopID();
        ImGui::PopID();

        // The open hand over a strip that can be dragged, the closed one while
        // a strip is carried.
        if (state.dragged_slot == p) {
            state.cursor = framework::platform::ExtraCursor::Grabbing;
        } else if (hovered && draggable && !state.dragged_slot) {
            state.cursor = framework::platform::ExtraCursor::Grab;
        }
        // An empty optional equals no position, so nothing lights up unless a strip is carried and
        // the pointer is over this one.
        const bool drop_here = state.dragged_slot && hovered_strip == p;
        const ImU32 colour = (p == state.focus || hovered || drop_here) ? kFaceplateBright
                             : loaded                                   ? kFaceplateDim
                                                                        : kFaceplateEmptyText;
        boxed(plate, strip, drop_here ? kFaceplateDropFill : kFaceplateStripFill, colour, kOutline);
        plate.text_centred(strip.centre(), kLabelSize, colour, slot_label(p, n, loaded));
    }

    // The module area, for the frame loop's windows.
    module_area.min = plate.screen({28.0f, kTopRows});
    module_area.max = plate.screen({1012.0f, middle});
    const float area_centre_y = kTopRows + (middle - kTopRows) * 0.5f;

    // Focus arrows on the rails.
    for (const int d : {-1, 1}) {
        const char* label = d < 0 ? "Previous slot" : "Next slot";
        const PanelRect strip = centred({d < 0 ? 15.5f : 1024.5f, area_centre_y}, 10.0f, 121.0f);
        // Signed, so that stepping back from slot 0 gives -1, which the range test rejects, where
        // an unsigned value would wrap round.
        const long target = static_cast<long>(f) + d;
        const bool enabled = target >= 0 && target <= 4;
        ImGui::BeginDisabled(!enabled);
        // The rail is 10 by 121 units; the clickable area grows to 25 by 127.
        const bool clicked = plate.button_area(label, grown(strip, 7.5f, 3.0f));
        const bool hovered = enabled && ImGui::IsItemHovered();
        ImGui::EndDisabled();
        if (hovered) ImGui::SetTooltip("%s", label);
        if (enabled && clicked) {
            state.focus = static_cast<std::size_t>(target);
            state.picker_open = false;
        }
        const ImU32 colour = !enabled  ? kFaceplateDisabled
                             : hovered ? kFaceplateBright
                                       : kFaceplateDim;
        boxed(plate, strip, kFaceplateStripFill, colour, kOutline);
        const PanelPoint c = strip.centre();
        // The sign turns the chevron: with d = -1 the tip lies 2.5 units left of the centre, with
        // d = 1 as far to the right.
        const float dx = 2.5f * static_cast<float>(d);
        plate.line({c.x - dx, c.y - 5.0f}, {c.x + dx, c.y}, colour, 1.4f);
        plate.line({c.x + dx, c.y}, {c.x - dx, c.y + 5.0f}, colour, 1.4f);
    }

    // The status line.
    {
        // Routes are counted only for a module that is on; an empty slot passes a zero pair that
        // status_line does not read.
        const std::string text = status_line(f, m, in.focused_on,
                                             in.focused_on ? rack.connections->connected(m)
                                                           : std::pair<std::size_t, std::size_t>{});
        const PanelPoint extent = plate.text_size(10.0f, text);
        plate.text({36.0f, kRowY - extent.y * 0.5f}, 10.0f, kFaceplateBright, text);
    }

    // The shell buttons.
    {
        const PanelRect presets = centred({349.0f, kRowY}, 104.0f, 10.0f);
        boxed(plate, presets, kFaceplateStripFill, kFaceplateDim, kOutline);
        if (shell_button(plate, presets, "Rack Presets", has_context, kLabelSize)) {
            state.picker_open = false;
            state.rack_presets.open();
        }
    }
    if (shell_button(plate, centred({687.0f, kRowY}, 92.0f, 12.0f), "Connections", has_context,
                     kLabelSize)) {
        state.connections_open = true;
    }
    if (in.focused_on) {
        // The condition guards the body too: the gestures exist, and f - 1 cannot wrap below zero.
        if (shell_button(plate, centred({469.0f, kRowY}, 104.0f, 12.0f), "\u2190 Move earlier",
                         has_context && f >= 1, kLabelSize)) {
            rack.move_position(f, f - 1, *gestures);
            state.focus = f - 1;
            state.picker_open = false;
        }
        // f of 3 at most keeps f + 1 within the last position, 4.
        if (shell_button(plate, centred({578.0f, kRowY}, 104.0f, 12.0f), "Move later \u2192",
                         has_context && f <= 3, kLabelSize)) {
            rack.move_position(f, f + 1, *gestures);
            state.focus = f + 1;
            state.picker_open = false;
        }
        // "Fit" and "Window" are two sides of overview_open: the one for the view already showing
        // is disabled.
        if (shell_button(plate, centred({779.0f, kRowY}, 57.0f, 12.0f), "Fit", state.overview_open,
                         kLabelSize)) {
            state.overview_open = false;
        }
        if (shell_button(plate, centred({839.0f, kRowY}, 57.0f, 12.0f), "Window",
                         !state.overview_open, kLabelSize)) {
            state.overview_open = true;
        }
        if (shell_button(plate, centred({911.0f, kRowY}, 57.0f, 12.0f), "Remove", has_context,
                         kLabelSize)) {
            // Read from the parameter again, since in.focused_on is the snapshot's value. The
            // connections are invalidated first, and then the module is switched off.
            if (rack.load(m).value()) {
                rack.connections->invalidate(m, *gestures);
                rack_modulation::set(*gestures, rack.load(m), false);
            }
        }
    }

    // The module view; a focus change in this frame shows in the next.
    if (state.focus == f) {
        if (in.focused_on && !state.overview_open) {
            // At least one point each way, because ImGui takes a child extent of zero as "all that
            // is left".
            const ImVec2 size{std::max(module_area.max.x - module_area.min.x, 1.0f),
                              std::max(in.focused_fitted_height * s, 1.0f)};
            ImGui::PushID("fitted-module");
            // The module index in the id gives each module a child window of its own, with its own
            // ImGui state.
            ImGui::PushID(static_cast<int>(m));
            ImGui::SetCursorScreenPos(module_area.min);
            ImGui::BeginChild("module", size, false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                  ImGuiWindowFlags_NoBackground);
            module_panel(state, m);
            ImGui::EndChild();
            ImGui::PopID();
            ImGui::PopID();
        } else if (!in.focused_on) {
            const PanelRect box = centred({520.0f, area_centre_y}, 232.0f, 50.0f);
            boxed(plate, box, kFaceplateAddFill, kFaceplateDim, 1.0f);
            if (shell_button(plate, box, "+   ADD MODULE", has_context, 18.0f)) {
                state.picker_open = true;
            }
        }
    }

    if (state.resize) resize_grip(state, max);
}

// Offers one button per group and switches on the first module of that group that is still off. A
// group whose modules are all on, or a missing context, leaves its button disabled.
void picker_body(UiState& state) {
    struct Group {
        const char* name;
        std::size_t first;
        std::size_t last;
    };
    // first and last are module indices, both included, so the first group covers modules 0 and 1.
    static constexpr Group kGroups[] = {
        {"Ferrant Zephyl", 0, 1}, {"Sarnet Zephyl", 2, 2}, {"Selvane", 3, 3}, {"Caldris", 4, 4}};
    rack::Rack& rack = *state.rack;
    std::optional<rack::HostGestures> gestures;
    if (state.context) gestures.emplace(*state.context);

    // The group buttons' text at 17 points in the editor's face, from the
    // bake for its size in pixels.
    const float pixels_per_unit = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
    ImFont* font = state.fonts != nullptr && state.fonts->installed()
                       ? state.fonts->font(FontFamily::Marquen, 17.0f * pixels_per_unit)
                       : nullptr;
    // The window's font scale outlasts the frame, so it is saved here and put back after the loop.
    const float saved_scale = ImGui::GetCurrentWindow()->FontWindowScale;
    if (font != nullptr) {
        ImGui::PushFont(font);
        // Brings the larger bake back to 17 points: a font of size 34, for two pixels per unit, is
        // scaled by 0.5.
        ImGui::SetWindowFontScale(17.0f / font->FontSize);
    }
    for (const Group& group : kGroups) {
        std::optional<std::size_t> candidate;
        for (std::size_t n = group.first; n <= group.last && !candidate; ++n) {
            // With gestures the test uses the reported state, the same view of the parameters from
            // which the order is read below.
            const bool on = gestures ? rack_modulation::reported(*gestures, rack.load(n))
                                     : rack.load(n).value();
            if (!on) candidate = n;
        }
        const bool enabled = candidate && gestures;
        const ImVec2 text = ImGui::CalcTextSize(group.name);
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 size{std::max(260.0f, text.x + style.FramePadding.x * 2.0f),
                          std::max(35.0f, text.y + style.FramePadding.y * 2.0f)};
        ImGui::BeginDisabled(!enabled);
        const bool clicked = ImGui::Button(group.name, size);
        ImGui::EndDisabled();
        if (!(enabled && clicked)) continue;

        // The candidate takes the focused (empty) position: the two swap.
        const std::int32_t code = rack_modulation::reported(*gestures, rack.module_order);
        rack::ChainOrder order = rack::decode_chain_order(code);
        // Bounds the focus to the five positions before it indexes the order.
        const std::size_t f = std::min<std::size_t>(state.focus, 4);
        // The position the candidate holds now. The index is valid only if the decoded order
        // contains the candidate.
        const auto at = static_cast<std::size_t>(
            std::find(order.begin(), order.end(), static_cast<std::uint8_t>(*candidate)) -
            order.begin());
        // With order 0 1 2 3 4, focus 1 and candidate 3, the result is 0 3 2 1 4; the other
        // positions keep their modules.
        std::swap(order[at], order[f]);
        const std::int32_t swapped = rack::encode_chain_order(order);
        // When the candidate already sits at the focus the swap changes nothing, and no gesture is
        // sent for the order.
        if (swapped != code) rack_modulation::set(*gestures, rack.module_order, swapped);
        rack_modulation::set(*gestures, rack.load(*candidate), true);
        state.picker_open = false;
    }
    if (font != nullptr) {
        // Restored before the font is popped, undoing the two settings in reverse order.
        ImGui::SetWindowFontScale(saved_scale);
        ImGui::PopFont();
    }
}

} // namespace quillory::ui
