/*
 * Draws the preset strip and the modal preset dialog around one Browser. A click on the strip
 * calls open_on(); from then on dialog() opens the popup and content() lays out navigation, list,
 * details and buttons each frame. Widgets change the Browser directly, while a load is only
 * requested during drawing and carried out after the button row. Leaving goes through the open
 * flag: buttons, Escape, a backdrop click and a successful load clear it, and dialog() then closes
 * the popup. The strip has to come first in a frame, because it empties the list of drawn controls
 * that the dialog adds to.
 */
#include "src/ui/sarnet/presets/dialog.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <imgui.h>

#include "framework/files/text.hpp"
#include "src/sarnet/zephyl_factory_sounds.hpp"
#include "src/ui/browser_widgets.hpp"
#include "src/ui/text_field.hpp"

namespace quillory::ui::sarnet::presets {

namespace files = quillory::framework::files;
namespace zp = ::sarnet::zephyl::zephyl_presets;

namespace {

constexpr ImU32 kText = IM_COL32(244, 236, 250, 255);
constexpr ImU32 kFill = IM_COL32(36, 29, 48, 255);
constexpr ImU32 kField = IM_COL32(24, 19, 34, 255);
constexpr ImU32 kBorder = IM_COL32(106, 88, 126, 255);
constexpr ImU32 kActive = IM_COL32(77, 61, 102, 255);
constexpr ImU32 kOutline = IM_COL32(237, 218, 190, 255);
constexpr ImU32 kAccent = IM_COL32(237, 218, 190, 255);
constexpr ImU32 kMuted = IM_COL32(191, 174, 207, 255);
constexpr ImU32 kError = IM_COL32(255, 162, 166, 255);

// Paired by position with kStyleColours. The static_assert below catches a missing entry, but not
// a swapped one.
constexpr ImGuiCol kStyleSlots[] = {
    ImGuiCol_Text,           ImGuiCol_WindowBg,      ImGuiCol_PopupBg, ImGuiCol_FrameBg,
    ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Button,  ImGuiCol_ButtonHovered,
    ImGuiCol_ButtonActive,   ImGuiCol_Border,        ImGuiCol_Header,  ImGuiCol_HeaderHovered,
    ImGuiCol_HeaderActive,   ImGuiCol_TextSelectedBg};
constexpr ImU32 kStyleColours[] = {kText,   kFill,   kFill,   kField,  kActive, kActive, kField,
                                   kActive, kActive, kBorder, kActive, kActive, kActive, kActive};
static_assert(std::size(kStyleSlots) == std::size(kStyleColours));

// The strip's and the dialog's colours over the toolkit's.
class StyleOverride {
  public:
    StyleOverride() : scope_(kStyleSlots, kStyleColours) {}

  private:
    PaletteScope scope_;
};

void wrapped(ImU32 c, std::string_view text, float width) {
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    // The wrap position is an x coordinate in the window, not a width, so the cursor's x is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool button(Browser& b, const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label);
    ImGui::EndDisabled();
    b.note(label, enabled);
    return clicked && enabled;
}

// Matches the width ImGui gives a button by itself, so that buttons can be placed from the right
// edge before they are drawn. CalcTextSize() counts a "##" suffix here, so pass the visible text.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

bool is_factory(const Selection& s, std::size_t i) {
    const std::size_t* index = std::get_if<std::size_t>(&s);
    return index != nullptr && *index == i;
}

bool is_user(const Selection& s, const std::string& name) {
    const std::string* n = std::get_if<std::string>(&s);
    return n != nullptr && *n == name;
}

// Only the text is folded to lower case; the query must already be a lower-case key, as
// preset_list() prepares it.
bool contains(std::string_view text, const std::string& query) {
    return files::lower_case_key(text).find(query) != std::string::npos;
}

// A framed list panel with its scroll area inside.
template <typename Body>
void framed(const char* frame_id, const char* scroll_id, float width, float height, Body body) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kField);
    ImGui::PushStyleColor(ImGuiCol_Border, kBorder);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
    ImGui::BeginChild(frame_id, {width, height + 16.0f}, true, ImGuiWindowFlags_NoScrollbar);
    // The padding is meant for the outer child and is popped before the inner one begins. That
    // leaves two style variables to pop at the end.
    ImGui::PopStyleVar(1);
    // A width of 166 leaves 148 for the inner child; the minimum keeps a narrow frame from giving
    // zero or a negative width, which ImGui would read as relative to the space left.
    ImGui::BeginChild(scroll_id, {std::max(width - 18.0f, 1.0f), height}, false);
    body();
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void navigation(Browser& b) {
    coloured_text(kAccent, "Library");
    ImGui::Dummy({0.0f, 4.0f});
    const auto library_row = [&](const char* label, bool user) {
        const bool clicked = row(b.user_library == user, label).clicked;
        b.note(label);
        // Clicking the library already shown changes nothing. A real switch drops the filters,
        // selection and message, which belonged to the other list.
        if (clicked && b.user_library != user) {
            b.user_library = user;
            b.sound_type.reset();
            b.selection = std::monostate{};
            b.search.clear();
            b.status.reset();
        }
    };
    library_row("Factory", false);
    library_row("User", true);
    // Sound types exist for factory sounds only, so they vanish in the same frame in which User is
    // clicked.
    if (b.user_library) return;
    ImGui::Dummy({0.0f, 10.0f});
    coloured_text(kAccent, "Sound type");
    ImGui::Dummy({0.0f, 4.0f});
    if (row(!b.sound_type, "All sounds").clicked) {
        b.sound_type.reset();
        b.selection = std::monostate{};
    }
    b.note("All sounds");
    for (std::string_view type : zp::kSoundTypes) {
        // With no sound type set, the empty optional equals none of the types, so "All sounds"
        // alone is marked.
        const bool clicked = row(b.sound_type == type, type).clicked;
        b.note(type);
        if (clicked) {
            b.sound_type = std::string(type);
            // The selected sound may not belong to the new type, and a hidden row must not stay
            // loadable.
            b.selection = std::monostate{};
        }
    }
}

// The list; true when a row asked for a load.
bool preset_list(Browser& b, bool connected) {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (limited_text_field("##search", b.search, kSearchChars, "Search presets")) {
        // Editing the search drops the selection for the same reason: the selected row may no
        // longer be listed.
        b.selection = std::monostate{};
    }
    b.note("Search presets");
    ImGui::Dummy({0.0f, 4.0f});
    // Trimmed, so a search of spaces alone counts as empty and filters nothing.
    const std::string query = files::lower_case_key(files::trim_white_space(b.search));
    bool load = false;
    bool shown = false;
    // Handles a drawn row for both libraries. A double click also selects, so the load that
    // follows takes this row; without a connection it selects and nothing more.
    const auto take = [&](const RowResponse& r, Selection s) {
        if (r.clicked || r.double_clicked) b.selection = std::move(s);
        if (r.double_clicked && connected) load = true;
        shown = true;
    };
    if (b.user_library) {
        // An empty library gets its own hint, not the one about filters.
        if (b.user_presets.empty()) {
            coloured_text(kMuted, "Your saved presets will appear here.");
            b.note("Your saved presets will appear here.");
            return false;
        }
        for (std::size_t i = 0; i < b.user_presets.size(); ++i) {
            const std::string name = b.user_presets[i];
            if (!query.empty() && !contains(name, query)) continue;
            // The index keeps row ids apart even if two rows show the same text.
            ImGui::PushID(static_cast<int>(i));
            const RowResponse r = row(is_user(b.selection, name), name);
            b.note("User/" + name);
            ImGui::PopID();
            take(r, name);
        }
    } else {
        for (std::size_t i = 0; i < zp::kFactoryCount; ++i) {
            const zp::FactorySound& s = zp::kFactorySounds[i];
            // Sound type and search both have to match. The type is compared exactly, the search
            // looks for a part of the name, description, category or engines.
            if (b.sound_type && *b.sound_type != s.category) continue;
            if (!query.empty() && !contains(s.name, query) && !contains(s.description, query) &&
                !contains(s.category, query) && !contains(s.engines, query)) {
                continue;
            }
            ImGui::PushID(static_cast<int>(i));
            const RowResponse r = row(is_factory(b.selection, i), s.name);
            b.note("Factory/" + std::string(s.name));
            ImGui::PopID();
            take(r, i);
        }
    }
    if (!shown) {
        coloured_text(kMuted, "No presets match these filters.");
        b.note("No presets match these filters.");
    }
    return load;
}

// Describes the selection, or the current preset if nothing is selected. The block is given a
// minimum height so that the buttons below do not jump as the selection changes.
void details(Browser& b, std::string_view preset_name, float width) {
    const float top = ImGui::GetCursorPosY();
    ImGui::BeginGroup();
    std::string title = shown_name(preset_name);
    std::string chip;
    const zp::FactorySound* sound = nullptr;
    // An index outside the factory table is not used and leaves the current preset's title in
    // place.
    if (const std::size_t* i = std::get_if<std::size_t>(&b.selection);
        i && *i < zp::kFactoryCount) {
        sound = &zp::kFactorySounds[*i];
        title = std::string(sound->name);
        chip = std::string(sound->category);
    } else if (const std::string* name = std::get_if<std::string>(&b.selection)) {
        title = *name;
        chip = "User preset";
    }
    sized_text(16.0f, kText, title);
    b.note("Details/" + title);
    if (!chip.empty()) {
        ImGui::SameLine();
        coloured_text(kAccent, chip);
        b.note("Chip/" + chip);
    }
    if (sound != nullptr) {
        if (!sound->description.empty()) wrapped(kMuted, sound->description, width);
        if (!sound->engines.empty()) sized_text(12.0f, kAccent, sound->engines);
    }
    ImGui::EndGroup();
    const float used = ImGui::GetCursorPosY() - top;
    // The used height includes the spacing after the group, and the filler adds one more spacing.
    // With 40 used and a spacing of 4, the filler is 22 high: 40 + 22 + 4 = 66.
    if (used < 66.0f) ImGui::Dummy({0.0f, 66.0f - used - ImGui::GetStyle().ItemSpacing.y});
    ImGui::Dummy({0.0f, 6.0f});
}

// The dialog's content; true when a preset was loaded.
bool content(Browser& b, framework::GuiContext* context, std::string_view prefix,
             std::string_view preset_name, const DialogGeometry& g) {
    const bool connected = context != nullptr;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The window sizes itself to its content, so this empty item sets its width.
    ImGui::Dummy({g.width, 0.0f});

    // Title row.
    const float left = ImGui::GetCursorPosX();
    const float top = ImGui::GetCursorPosY();
    sized_text(23.0f, kText, "Sarnet Zephyl presets");
    const float close_w = button_width("Close");
    const float refresh_w = button_width("Refresh");
    ImGui::SameLine();
    // Placed from the right edge: Close ends at left + g.width, with Refresh one spacing before
    // it. Going back to top keeps both on the title's line.
    ImGui::SetCursorPos({left + g.width - close_w - style.ItemSpacing.x - refresh_w, top});
    // The result can be dropped, because refresh() leaves its own message in the status.
    if (button(b, "Refresh", true)) b.refresh();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Refresh the User library");
    ImGui::SameLine();
    ImGui::SetCursorPosX(left + g.width - close_w);
    if (button(b, "Close", true)) b.open = false;
    ImGui::Dummy({0.0f, 8.0f});

    // Library row.
    bool load = false;
    framed("navigation-frame", "library-navigation", g.navigation_width, g.list_height,
           [&] { navigation(b); });
    ImGui::SameLine();
    const float list_width = std::max(g.width - g.navigation_width - style.ItemSpacing.x, 1.0f);
    framed("list-frame", "preset-list", list_width, g.list_height,
           [&] { load = preset_list(b, connected); });
    ImGui::Dummy({0.0f, 8.0f});

    details(b, preset_name, g.width);

    // Button row.
    const bool selected = !std::holds_alternative<std::monostate>(b.selection);
    ImGui::PushStyleColor(ImGuiCol_Button, kActive);
    if (button(b, "Load preset", connected && selected)) load = true;
    ImGui::PopStyleColor();
    const char* save_label = "Save current as\u2026";
    ImGui::SameLine();
    ImGui::SetCursorPosX(left + g.width - button_width(save_label));
    // Comes before save_form(), so the form appears in the same frame.
    if (button(b, save_label, connected)) b.start_save();

    // The open test stops a load when Close was clicked in this frame. A failed load falls
    // through, and its message is drawn just below.
    if (load && b.open && b.load(context, prefix)) return true;

    b.save_form(context, prefix);
    if (b.status) {
        ImGui::Dummy({0.0f, 5.0f});
        ImGui::PushStyleColor(ImGuiCol_Text, b.status_is_error ? kError : kAccent);
        ImGui::PushTextWrapPos(left + g.width);
        ImGui::TextUnformatted(b.status->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        b.note("Status");
    }
    return false;
}

} // namespace

// Trimming serves only to test for an empty name. A name such as " Bass " is returned with its
// spaces, and strip() passes it to open_on() like that.
std::string shown_name(std::string_view preset_name) {
    const std::string trimmed = files::trim_white_space(preset_name);
    return trimmed.empty() ? std::string("Current patch") : std::string(preset_name);
}

std::string strip_text(std::string_view preset_name) {
    return "PRESETS   /   " + shown_name(preset_name);
}

std::string strip_tooltip(std::string_view preset_name) {
    return "Browse and save Sarnet Zephyl presets \u00b7 " + shown_name(preset_name);
}

bool strip(Browser& browser, std::string_view preset_name, bool connected, float width,
           float height) {
    const StyleOverride style;
    const std::string text = strip_text(preset_name);
    // ImGui hides what follows "##" but includes it in the id.
    const std::string label = text + "##preset-strip";
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    ImGui::BeginDisabled(!connected);
    // A long preset name widens the button beyond the requested width.
    const float wanted = std::max(width, button_width(text.c_str()));
    const bool clicked = ImGui::Button(label.c_str(), {wanted, height});
    ImGui::EndDisabled();
    ImGui::PopStyleColor();
    // Starts the frame's record of drawn controls, which is why dialog() removes the others but
    // keeps "Strip".
    browser.drawn.clear();
    browser.note("Strip", connected);
    // Without the flag, a disabled strip would show no tool-tip.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", strip_tooltip(preset_name).c_str());
    }
    if (!clicked || !connected) return false;
    browser.open_on(shown_name(preset_name));
    return true;
}

// A 1280 by 800 screen gives a width of 844, a list of 350 (588 − 233 = 355, clamped) and a
// navigation of 166. At 500 by 400 the width is 444, the list rises from 103 to its minimum of 116
// and the navigation is about 102.
DialogGeometry dialog_geometry(ImVec2 screen) {
    const float width = std::min(std::max(screen.x - 56.0f, 1.0f), 844.0f);
    const float list =
        std::clamp(std::min(std::max(screen.y - 64.0f, 1.0f), 588.0f) - 233.0f, 116.0f, 350.0f);
    const float navigation = std::clamp(0.23f * width, 88.0f, 166.0f);
    return {width, list, navigation};
}

// Call it every frame, also while closed, when it returns early. The result is true only in the
// frame in which a preset was loaded.
bool dialog(Browser& browser, framework::GuiContext* context, std::string_view prefix,
            std::string_view preset_name) {
    // The prefix keeps the popup ids of different slots apart; the window has no title bar to show
    // it.
    const std::string id = "Sarnet Zephyl presets##" + std::string(prefix);
    if (!browser.open) return false;
    std::erase_if(browser.drawn, [](const DrawnControl& c) { return c.label != "Strip"; });
    // OpenPopup() is needed once, not in every frame; the test also opens the popup again if the
    // browser is open without it.
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    // ImGui draws the backdrop when the frame ends, from the style itself.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImGui::ColorConvertU32ToFloat4(kBackdrop);
    const StyleOverride style;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {15.0f, 15.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const DialogGeometry g = dialog_geometry(viewport->Size);
    // The pivot of 0.5 centres the window on that point, also as its height follows the content.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, viewport->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings;
    bool loaded = false;
    if (ImGui::BeginPopupModal(id.c_str(), nullptr, flags)) {
        // Read before content(), while this popup is the current window; the backdrop test below
        // uses them.
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        loaded = content(browser, context, prefix, preset_name, g);
        // Skipped if a button or a load has already closed the browser in this frame.
        if (browser.open && !loaded) {
            // Escape while this is the topmost modal and no popup is open;
            // a click on the backdrop.
            const bool topmost = !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
            if (topmost && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
                browser.open = false;
            }
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            // The right and bottom edges count as outside.
            const bool inside = mouse.x >= pos.x && mouse.y >= pos.y && mouse.x < pos.x + size.x &&
                                mouse.y < pos.y + size.y;
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !inside) browser.open = false;
        }
        if (!browser.open) {
            // Clears the save form as well, so it does not reappear the next time the dialog
            // opens.
            browser.close();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    } else {
        // The popup is not being shown, so the browser state is closed to match. EndPopup() must
        // not be called on this path.
        browser.close();
    }
    // Matches the five pushes above and runs on both paths.
    ImGui::PopStyleVar(5);
    return loaded;
}

} // namespace quillory::ui::sarnet::presets
