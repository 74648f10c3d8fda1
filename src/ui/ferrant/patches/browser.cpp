/*
 * Draws the Zephyl preset browser as a modal popup, together with the button that shows the
 * current patch name. Each frame draw_popup opens or closes the modal and library_view draws the
 * header, the three columns, the details and the actions, changing the browser's state as soon as
 * a widget is clicked. The expansion, sound type and patch are remembered by id or name and looked
 * up again in the library, so the choice outlives a reload. Patches are loaded and saved through
 * the GuiContext; without one, browsing still works but loading and saving are disabled. Each
 * drawn control is also noted in a list that can be searched by label.
 */
#include "src/ui/ferrant/patches/browser.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "framework/files/text.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/ui/browser_widgets.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/scene.hpp"
#include "src/ui/text_field.hpp"

namespace quillory::ui::zephyl {

namespace files = quillory::framework::files;
using ::ferrant::Expansion;
using ::ferrant::ExpansionKind;
using ::ferrant::Library;
using ::ferrant::Preset;

namespace {

constexpr ImU32 kText = IM_COL32(0xE7, 0xDE, 0xCD, 255);
constexpr ImU32 kPanel = IM_COL32(0x1B, 0x1A, 0x18, 255);
constexpr ImU32 kField = IM_COL32(0x13, 0x13, 0x12, 255);
constexpr ImU32 kOutline = IM_COL32(0x53, 0x44, 0x31, 255);
constexpr ImU32 kHovered = IM_COL32(0x40, 0x31, 0x1F, 255);
constexpr ImU32 kPressed = IM_COL32(0x5B, 0x3E, 0x1F, 255);
constexpr ImU32 kAccent = IM_COL32(0xD3, 0xA8, 0x65, 255);
constexpr ImU32 kMuted = IM_COL32(0xA9, 0xA1, 0x94, 255);
constexpr ImU32 kError = IM_COL32(0xFE, 0xA4, 0x8D, 255);
constexpr ImU32 kBackdrop = IM_COL32(0, 0, 0, 162);

// Paired by index with kPaletteColours: ImGuiCol_FrameBgHovered, at index 5, gets kHovered. A new
// slot needs its colour at the same position there.
constexpr ImGuiCol kPaletteSlots[] = {
    ImGuiCol_Text,          ImGuiCol_WindowBg,       ImGuiCol_PopupBg,       ImGuiCol_ChildBg,
    ImGuiCol_FrameBg,       ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Button,
    ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive,   ImGuiCol_Border,        ImGuiCol_Header,
    ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive};
constexpr ImU32 kPaletteColours[] = {kText,    kPanel,   kPanel,   kField,   kField,
                                     kHovered, kPressed, kField,   kHovered, kPressed,
                                     kOutline, kField,   kHovered, kPressed};
// Catches a missing entry but not two entries in the wrong order.
static_assert(std::size(kPaletteSlots) == std::size(kPaletteColours));

// The browser's colours and frame instead of the toolkit's defaults.
class Palette {
  public:
    Palette() : scope_(kPaletteSlots, kPaletteColours) {}

  private:
    // Lives as long as the Palette, which draw_popup keeps as a local for the whole popup.
    PaletteScope scope_;
};

ImVec4 colour(ImU32 c) {
    return ImGui::ColorConvertU32ToFloat4(c);
}

void coloured(ImU32 c, std::string_view text) {
    coloured_text(c, text);
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for negative values, which the bytes of UTF-8
    // text can be where char is signed. Letters are changed byte by byte, so in the default C
    // locale accented letters keep their case.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool text_field(const char* id, std::string& text, std::size_t chars, const char* hint = nullptr) {
    return limited_text_field(id, text, chars, hint);
}

bool button(const char* label, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label);
    ImGui::EndDisabled();
    return clicked && enabled;
}

} // namespace

// The voice count matters only for patches played by MIDI: 1 gives "Mono", and 8 gives "Poly", a
// middle dot in UTF-8 and the 8.
std::string voice_label(bool midi, std::uint32_t voices) {
    if (!midi) return "Free";
    if (voices == 1) return "Mono";
    return "Poly \xC2\xB7 " + std::to_string(voices);
}

std::string voice_label(const Preset& preset) {
    // A preset without a voice count counts as not played by MIDI and reads "Free"; the 0 is then
    // ignored.
    return voice_label(preset.voices.has_value(), preset.voices.value_or(0));
}

std::string preset_button_text(const ::ferrant::ZephylControls& controls) {
    const std::string name = controls.preset_name();
    return "PRESETS   /   " + (name.empty() ? std::string("Current patch") : name);
}

bool preset_button(const Scene& scene, const ::ferrant::ZephylControls& controls) {
    const PanelRect& r = kPatchButtonRect;
    // The hit area comes first because the hover and active queries below refer to the last item.
    // The drawing that follows uses their result.
    const bool clicked = scene.button_area("patch-button", r);
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 fill = ImGui::IsItemActive() ? kPressed : hovered ? kHovered : kField;
    scene.fill_rect(r, fill, 3.0f);
    scene.stroke_rect(r, kOutline, 1.0f, 3.0f);
    const std::string text = preset_button_text(controls);
    scene.text_centred({(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}, 13.0f, kAccent,
                       text, FontFamily::Proportional);
    if (hovered) ImGui::SetTooltip("Browse and save complete Zephyl patches");
    return clicked;
}

// Draws one 27-point line by hand over an invisible Selectable, which supplies the clicks and the
// keyboard handling. The id comes from the label alone, so callers that may list the same label
// twice wrap the call in PushID.
RowResponse row(bool selected, std::string_view label, std::string_view badge) {
    RowResponse out;
    const float width = ImGui::GetContentRegionAvail().x;
    // Read before the Selectable, which moves the cursor on to the next line.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + width, min.y + 27.0f};
    // Hides the Selectable's own highlight, since the rounded one is drawn below.
    ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
    const std::string id = "##" + std::string(label);
    out.clicked = ImGui::Selectable(id.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick,
                                    {width, 27.0f});
    ImGui::PopStyleColor(3);
    out.hovered = ImGui::IsItemHovered();
    // AllowDoubleClick makes the Selectable report the second press as well, so clicked and
    // double_clicked can both be set in one frame and callers have to cope with both.
    out.double_clicked = out.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (selected || out.hovered) draw->AddRectFilled(min, max, kHovered, 3.0f);
    ImFont* font = ImGui::GetFont();
    const ImVec4 clip{min.x, min.y, max.x, max.y};
    draw->AddText(font, 13.0f, {min.x + 7.0f, min.y + (27.0f - 13.0f) * 0.5f},
                  selected ? kAccent : kText, label.data(), label.data() + label.size(), 0.0f,
                  &clip);
    if (!badge.empty()) {
        // The badge has its own filled box and is drawn after the label, so it covers the end of a
        // long name. In a row narrower than 100 points the box starts at the row's left edge.
        const ImVec2 bmin{std::max(min.x, max.x - 100.0f), min.y + 3.0f};
        const ImVec2 bmax{max.x, max.y - 3.0f};
        draw->AddRectFilled(bmin, bmax, out.hovered || selected ? kHovered : kField, 3.0f);
        const ImVec2 extent =
            font->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, badge.data(), badge.data() + badge.size());
        draw->AddText(font, 12.0f, {max.x - 8.0f - extent.x, min.y + (27.0f - extent.y) * 0.5f},
                      kMuted, badge.data(), badge.data() + badge.size());
    }
    return out;
}

// The group makes title and box one item, so a SameLine after the call puts the next column beside
// both. contents runs before the call returns, so lambdas may capture locals by reference.
void column(float width, const char* title, const std::function<void()>& contents) {
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kField);
    ImGui::PushStyleColor(ImGuiCol_Border, kOutline);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
    ImGui::BeginChild(title, {width, 304.0f + 16.0f}, true);
    // Takes up the full inner width: 8 of padding and 1 of border on both sides make 18.
    ImGui::Dummy({width - 18.0f, 0.0f});
    contents();
    // ImGui wants EndChild whatever BeginChild returned, so the result is not checked.
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImGui::EndGroup();
}

const DrawnControl* Browser::find(std::string_view label) const {
    return find_drawn(drawn, label);
}

// Called straight after the widget it names, before another item is drawn. library_view empties
// the list first, so it describes one frame.
void Browser::note(std::string_view label, bool enabled) {
    note_drawn(drawn, label, enabled);
}

// Creates the library on first need; later calls return the same one, and refresh() reads it
// again.
Library& Browser::ensure_library() {
    if (!library) library = Library::with_directory(Library::default_root());
    return *library;
}

// Falls back to the first expansion when source matches no id, and gives null when there is no
// library or it has no expansions. The pointer leads into library->expansions, so it must not be
// kept across a change to that list.
const Expansion* Browser::listed() const {
    if (!library || library->expansions.empty()) return nullptr;
    for (const Expansion& e : library->expansions) {
        if (e.id == source) return &e;
    }
    return &library->expansions.front();
}

// A patch has to match both the sound type, exactly, and the search, without regard to case. The
// search is trimmed first, so " BASS " finds "Deep bass" and a search of spaces lets everything of
// the type through. A hit in the name, description or category is enough.
bool Browser::passes(const Preset& p) const {
    if (sound_type && p.category != *sound_type) return false;
    const std::string needle = lower(files::trim_white_space(search));
    if (needle.empty()) return true;
    return lower(p.name).find(needle) != std::string::npos ||
           lower(p.description).find(needle) != std::string::npos ||
           lower(p.category).find(needle) != std::string::npos;
}

// Looks the name up afresh, so a patch that has left the expansion gives null and not a stale
// pointer. The filters are not applied here.
const Preset* Browser::selected_patch() const {
    const Expansion* entry = listed();
    if (entry == nullptr || !selected) return nullptr;
    for (const Preset& p : entry->presets) {
        if (p.name == *selected) return &p;
    }
    return nullptr;
}

void Browser::choose_source(const Expansion& entry) {
    // Compared with the listed entry and not with source, so clicking the first expansion while it
    // is shown as the fallback keeps the filters and the selection.
    if (&entry == listed()) return;
    source = entry.id;
    sound_type.reset();
    selected.reset();
    search.clear();
    status.reset();
    confirm_delete = false;
}

// Takes its argument by value, so a caller may pass a string that the change itself would affect.
// Unlike a change of expansion, it keeps the search text.
void Browser::choose_sound_type(std::optional<std::string> category) {
    sound_type = std::move(category);
    selected.reset();
    status.reset();
    confirm_delete = false;
}

void Browser::choose_patch(const std::string& name) {
    selected = name;
    status.reset();
    // A delete that was waiting for confirmation must not carry over to the patch chosen now.
    confirm_delete = false;
}

void Browser::search_edited() {
    selected.reset();
    status.reset();
    confirm_delete = false;
}

void Browser::refresh() {
    ensure_library().refresh();
    status.reset();
}

// A sound type can lose its last patch through a refresh or a delete, for example the only "Bass"
// in User. The column would then offer no such row while the filter still hid everything, so the
// view returns to all sounds.
void Browser::settle_sound_type() {
    const Expansion* entry = listed();
    if (!sound_type || entry == nullptr) return;
    for (const Preset& p : entry->presets) {
        if (p.category == *sound_type) return;
    }
    sound_type.reset();
    selected.reset();
}

void Browser::open_save_form() {
    // Starts from the sound type being browsed, or "Utility" under "All sounds".
    save_draft = SaveDraft{"", sound_type.value_or("Utility"), ""};
}

void Browser::fail(std::string text) {
    status = std::move(text);
    status_is_error = true;
}

// Also closes the browser: clearing open lets draw_popup close the modal at the end of the same
// frame. A null context changes nothing.
void Browser::load(const Preset& preset, framework::GuiContext* context) {
    if (context == nullptr) return;
    context->set_state(preset.state_to_load());
    status.reset();
    open = false;
}

// A failure leaves the draft in place, so the form stays open with what was typed. Success names
// the current patch and moves the view to the saved one in User.
void Browser::save(::ferrant::ZephylControls& controls, framework::GuiContext* context) {
    if (context == nullptr || !save_draft) return;
    Library& lib = ensure_library();
    const SaveDraft draft = *save_draft;
    const std::string name = files::trim_white_space(draft.name);
    const auto saved =
        lib.save_user_patch(context->get_state(), draft.name, draft.category, draft.description);
    if (!saved) {
        // Names each kind and has no default, so a compiler that warns about unhandled enum values
        // can point here when one is added.
        switch (saved.error_kind()) {
        case files::ErrorKind::AlreadyExists:
            fail("A User preset named '" + name + "' already exists.");
            break;
        case files::ErrorKind::System:
            fail("Could not save " + name + ": " + std::string(saved.error()));
            break;
        case files::ErrorKind::Other:
        case files::ErrorKind::NotFound:
        case files::ErrorKind::InvalidInput:
        case files::ErrorKind::InvalidData:
            fail(std::string(saved.error()));
            break;
        }
        return;
    }
    controls.set_preset_name(name);
    status = "Saved " + name + " to User";
    status_is_error = false;
    // Has to equal the id of the User expansion; otherwise listed() falls back to the first one
    // and the new patch is not shown.
    source = "user";
    sound_type = files::trim_white_space(draft.category);
    selected = name;
    // An old search could hide the patch that was just saved.
    search.clear();
    save_draft.reset();
}

void Browser::delete_selected() {
    if (!selected) return;
    // A copy, because selected is reset before the name is used in the status.
    const std::string name = *selected;
    if (const auto done = ensure_library().delete_user_patch(name); !done) {
        // Returns with the selection and the confirmation kept, so the delete can be tried again.
        fail(std::string(done.error()));
        return;
    }
    selected.reset();
    confirm_delete = false;
    status = "Deleted " + name;
    status_is_error = false;
}

// The label is noted in full, including any part after ##, which keeps "Cancel##save" and
// "Cancel##delete" apart both as ImGui ids and in the list.
bool Browser::control(const char* label, bool enabled) {
    const bool clicked = button(label, enabled);
    note(label, enabled);
    return clicked;
}

void Browser::save_form(::ferrant::ZephylControls& controls, framework::GuiContext* context) {
    // Requires an open draft. A successful save() resets save_draft and leaves this reference
    // dangling, so draft must not be touched after that call.
    SaveDraft& draft = *save_draft;
    ImGui::Dummy({0.0f, 8.0f});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 6.0f});
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(318.0f);
    text_field("##save-name", draft.name, kNameChars);
    note("save-name");
    ImGui::SameLine();
    ImGui::TextUnformatted("Sound type");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160.0f);
    const bool listing = ImGui::BeginCombo("##save-category", draft.category.c_str());
    // Noted before the list is drawn, while the combo box itself is still the last item.
    note("save-category");
    if (listing) {
        for (const std::string_view c : kSaveCategories) {
            const std::string text(c);
            const bool chosen = ImGui::Selectable(text.c_str(), text == draft.category);
            note("category/" + text);
            if (chosen) draft.category = text;
        }
        // Called only when BeginCombo returned true, as ImGui requires.
        ImGui::EndCombo();
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Description");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(450.0f);
    text_field("##save-description", draft.description, kDescriptionChars);
    note("save-description");
    ImGui::SameLine();
    const bool named = !files::trim_white_space(draft.name).empty();
    bool cancel = false;
    if (control("Save to User", named)) {
        save(controls, context);
    } else {
        ImGui::SameLine();
        cancel = control("Cancel##save");
    }
    // Left to the very end, after the last use of draft.
    if (cancel) save_draft.reset();
}

// Clicks take effect while drawing, so the order counts: the refresh comes before the pointers
// into the library are taken, each column is drawn after the one that narrows it, and loading a
// patch leaves the function early.
void Browser::library_view(::ferrant::ZephylControls& controls, framework::GuiContext* context) {
    Library& lib = ensure_library();
    drawn.clear();
    // Sets the content width; the popup sizes itself to what it holds.
    ImGui::Dummy({kBrowserWidth, 0.0f});

    // Header.
    const float top = ImGui::GetCursorPosY();
    sized_text(25.0f, kText, "Presets");
    const ImGuiStyle& style = ImGui::GetStyle();
    const float close_w = ImGui::CalcTextSize("Close").x + style.FramePadding.x * 2.0f;
    const float refresh_w = ImGui::CalcTextSize("Refresh library").x + style.FramePadding.x * 2.0f;
    const float right = ImGui::GetCursorPosX() + kBrowserWidth;
    ImGui::SameLine();
    // ImGui lays out from the left, so both widths are worked out beforehand and the buttons
    // placed back from the right edge, on the title's line.
    ImGui::SetCursorPos({right - close_w - style.ItemSpacing.x - refresh_w, top});
    if (control("Refresh library")) refresh();
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - close_w);
    if (control("Close")) open = false;
    ImGui::Dummy({0.0f, 10.0f});

    // The columns.
    const Expansion* entry = listed();
    column(171.0f, "Expansion", [&] {
        for (std::size_t i = 0; i < lib.expansions.size(); ++i) {
            const Expansion& e = lib.expansions[i];
            // The index keeps the ids apart when two expansions have the same name.
            ImGui::PushID(static_cast<int>(i));
            const bool clicked = row(&e == entry, e.name, "").clicked;
            note("Expansion/" + e.name);
            if (clicked) choose_source(e);
            ImGui::PopID();
        }
    });
    entry = listed(); // a click above may have changed it
    if (entry != nullptr) {
        settle_sound_type();
        std::vector<std::string> categories;
        for (const Preset& p : entry->presets) categories.push_back(p.category);
        // std::unique removes only neighbouring duplicates, so the sort has to come first: Pad,
        // Bass, Pad becomes Bass, Pad.
        std::sort(categories.begin(), categories.end());
        categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
        ImGui::SameLine();
        column(159.0f, "Sound type", [&] {
            const bool all = row(!sound_type, "All sounds", "").clicked;
            note("Sound type/All sounds");
            if (all) choose_sound_type(std::nullopt);
            for (std::size_t i = 0; i < categories.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                const bool clicked = row(sound_type == categories[i], categories[i], "").clicked;
                note("Sound type/" + categories[i]);
                if (clicked) choose_sound_type(categories[i]);
                ImGui::PopID();
            }
        });
        ImGui::SameLine();
        // A double click is only remembered inside the column and carried out after it, once the
        // child window and the group are closed. Returning from the lambda would not leave
        // library_view.
        const Preset* to_load = nullptr;
        column(516.0f, "Patch", [&] {
            ImGui::SetNextItemWidth(-FLT_MIN);
            const bool edited =
                text_field("##search", search, kSearchChars, "Search this expansion");
            note("search");
            if (edited) search_edited();
            ImGui::Dummy({0.0f, 6.0f});
            bool shown = false;
            for (std::size_t i = 0; i < entry->presets.size(); ++i) {
                const Preset& p = entry->presets[i];
                if (!passes(p)) continue;
                shown = true;
                ImGui::PushID(static_cast<int>(i));
                const RowResponse r = row(selected == p.name, p.name, voice_label(p));
                ImGui::PopID();
                note("Patch/" + p.name);
                if (r.clicked) choose_patch(p.name);
                if (r.double_clicked && context != nullptr) to_load = &p;
            }
            if (!shown) {
                // Separates a User library that is still empty from one whose patches are all
                // filtered out.
                const char* text = entry->kind == ExpansionKind::User && entry->presets.empty()
                                       ? "Save your current patch to start your library."
                                       : "No patches match these filters.";
                coloured(kMuted, text);
                note(text);
            }
        });
        if (to_load != nullptr) {
            load(*to_load, context);
            return; // the popup closes; the rest is drawn next time
        }

        // Details.
        ImGui::Dummy({0.0f, 12.0f});
        // Looked up after the column, so a click or an edited search already shows in this frame's
        // details.
        const Preset* patch = selected_patch();
        if (patch != nullptr) {
            sized_text(17.0f, kText, patch->name);
            ImGui::SameLine();
            coloured(kAccent, patch->category + "  /  " + voice_label(*patch));
            ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kBrowserWidth);
            ImGui::TextUnformatted(patch->description.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        } else {
            coloured(kMuted, "Select a patch to see its details.");
            note("Select a patch to see its details.");
        }
        ImGui::Dummy({0.0f, 8.0f});

        // Actions.
        if (control("Load patch", patch != nullptr && context != nullptr)) {
            load(*patch, context);
            return;
        }
        // Deleting is offered for User patches alone and takes two clicks: the first sets
        // confirm_delete, and the confirming button appears in the next frame.
        if (patch != nullptr && entry->kind == ExpansionKind::User) {
            ImGui::SameLine();
            if (!confirm_delete) {
                if (control("Delete\xE2\x80\xA6")) confirm_delete = true;
            } else {
                if (control("Delete this patch")) {
                    // This may change the library's lists, so entry and patch must not be read
                    // below this point.
                    delete_selected();
                } else {
                    ImGui::SameLine();
                    if (control("Cancel##delete")) confirm_delete = false;
                }
            }
        }
        const char* save_label = "Save current as\xE2\x80\xA6";
        const float save_w = ImGui::CalcTextSize(save_label).x + style.FramePadding.x * 2.0f;
        ImGui::SameLine();
        // Aligned to the right edge, unless the buttons before it already reach further; then it
        // follows them.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - save_w));
        if (control(save_label, context != nullptr)) open_save_form();

        if (context == nullptr) {
            // Without a host there is nothing to save from, so an open form is dropped.
            save_draft.reset();
        } else if (save_draft) {
            save_form(controls, context);
        }
    }

    if (status) {
        ImGui::Dummy({0.0f, 6.0f});
        ImGui::PushStyleColor(ImGuiCol_Text, colour(status_is_error ? kError : kAccent));
        // Goes through "%s" because the text can contain a patch name, and a percent sign in it
        // would otherwise be read as a format.
        ImGui::TextWrapped("%s", status->c_str());
        ImGui::PopStyleColor();
    }
    if (!lib.errors.empty()) {
        const std::string title = "Library issues (" + std::to_string(lib.errors.size()) + ")";
        // ImGui takes the id from the part after ###, so the section stays open when the count in
        // its title changes.
        const bool expanded = ImGui::CollapsingHeader((title + "###library-issues").c_str());
        note(title);
        if (expanded) {
            ImGui::BeginChild("##issues", {0.0f, 100.0f});
            for (const std::string& e : lib.errors) ImGui::TextUnformatted(e.c_str());
            ImGui::EndChild();
        }
    }
}

// Called every frame, open or not. While closed it clears the pending confirmation and the list of
// drawn controls but keeps the expansion, the filters, the selection and a save draft for the next
// opening.
void Browser::draw_popup(::ferrant::ZephylControls& controls, framework::GuiContext* context,
                         const char* modal_id) {
    if (!open) {
        confirm_delete = false;
        other_popup_last_frame_ = false;
        drawn.clear();
        return;
    }
    ensure_library();
    // Opened just once, as opening it again each frame would restart the popup.
    if (!ImGui::IsPopupOpen(modal_id)) ImGui::OpenPopup(modal_id);
    // ImGui draws the backdrop when the frame ends, from the style itself:
    // the editor's only modal sets it there rather than on the style stack.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = colour(kBackdrop);
    const Palette palette;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {20.0f, 20.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // Accents the modal's own frame. It is popped right after BeginPopupModal in both branches, so
    // the widgets inside get the palette's outline colour.
    ImGui::PushStyleColor(ImGuiCol_Border, kAccent);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    // Limits the popup to the viewport; contents wider than that can be scrolled sideways.
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, viewport->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_HorizontalScrollbar |
                                   ImGuiWindowFlags_NoSavedSettings;
    bool other_popup = false;
    if (ImGui::BeginPopupModal(modal_id, nullptr, flags)) {
        ImGui::PopStyleColor(); // the frame's border only
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        library_view(controls, context);
        // Notices a popup opened from within the browser, such as the sound type list of the save
        // form.
        other_popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
        // The Escape or click that closes an inner list may have closed it before this point.
        // Checking the last frame too keeps the same input from closing the browser as well.
        if (open && !other_popup && !other_popup_last_frame_) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) open = false;
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            const bool inside = mouse.x >= pos.x && mouse.y >= pos.y && mouse.x < pos.x + size.x &&
                                mouse.y < pos.y + size.y;
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !inside) open = false;
        }
        // One place for each way of closing: the Close button, a loaded patch, Escape or a click
        // outside.
        if (!open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar(5);
    other_popup_last_frame_ = other_popup;
    if (!open) confirm_delete = false;
}

} // namespace quillory::ui::zephyl
