// The patchboard's "Preset library" tab: saves the board's graph as a named
// graph-patch file in the user's "Sarnet" patch folder and loads a factory
// graph or a saved file into the board through the same path as every
// other patchboard edit.
#include <algorithm>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "src/sarnet/board_store.hpp"
#include "src/sarnet/faces.hpp"
#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/patch_library.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"

namespace quillory::ui::sarnet::patchboard {

namespace dsp = ::sarnet::dsp;
namespace library = ::sarnet::zephyl::patch_library;

namespace {

// Shown when a save fails with AlreadyExists. The same failure sets replace_saved, which gives the
// button in library_tab the caption quoted here, so the two texts must agree.
constexpr const char* kExists = "This name exists. Choose Replace saved patch to update it.";

// The pretty JSON of the patch onto the save's file.
library::Status write_to(library::Sink& sink, const GraphPatch& patch) {
    return ::sarnet::graph_json::write_pretty_json(
        patch, [&](std::string_view piece) { return sink.write(piece); });
}

} // namespace

// Works on a clone, so a failed save leaves both the working graph and the board as they were.
// Only after the file is written does the clone go to the board store and become edit.graph.
void save_patch(Edit& edit) {
    State& st = edit.state;
    GraphPatch copy = edit.graph.clone();
    const auto name = library::checked_name(st.patch_name);
    std::string trimmed = name ? *name : st.patch_name;
    copy.name = trimmed;
    // The host's front values as they are now (a knob may have moved).
    if (edit.context) {
        if (graph::Slot* front = slot_at(copy, 0)) {
            const std::uint64_t e = front->engine;
            const std::optional<dsp::Engine> engine = dsp::Engine::from_index(e);
            // An unknown engine gives n = 0, so the loop below does nothing. Engine 0 counts 8
            // front values, the same count that apply uses.
            const std::size_t n = !engine ? 0 : e == 0 ? 8 : dsp::spec_table(*engine).size();
            // Only grows the list, so that params[k] below is in range; a longer list keeps its
            // tail.
            if (front->params.size() < n) front->params.resize(n, 0.0);
            for (std::size_t k = 0; k < n; ++k) {
                const double v = ::sarnet::zephyl::host_face(edit.controls, e, k);
                auto face = std::find_if(copy.faces.begin(), copy.faces.end(),
                                         [&](const graph::Face& f) { return f.index == k; });
                // host_face yields a normalized value. A mapped knob stores it as it is in its
                // face, while an unmapped one goes into the node's own parameter and must be
                // converted to that parameter's units first.
                if (face != copy.faces.end()) {
                    face->value = v;
                } else {
                    front->params[k] = graph::denormalize(e, k, v);
                }
            }
        }
    }
    const auto folder = library::application_patch_dir(library::kGraphLibrary);
    // The empty Status is a placeholder that the next block overwrites. One check further down
    // then covers a failure of the folder, the path or the write.
    library::Status saved = folder ? library::Status{} : library::Status{folder.error_value()};
    if (folder) {
        const auto path = library::file(*folder, st.patch_name);
        saved = path ? library::save_at(*folder, *path, st.replace_saved,
                                        [&](library::Sink& sink) { return write_to(sink, copy); })
                     : library::Status{path.error_value()};
    }
    if (!saved) {
        // Only a name clash arms the replacement, which save_at receives on the next click. Any
        // other error disarms it again.
        st.replace_saved = saved.error_kind() == library::ErrorKind::AlreadyExists;
        st.status = st.replace_saved ? std::string(kExists) : std::string(saved.error());
        return;
    }
    (void)edit.controls.board.replace(copy.clone());
    // The working copy takes over the saved graph too, so a later write-back in the same frame
    // carries the new name and the current host values.
    edit.graph = std::move(copy);
    st.status = "Saved " + trimmed;
    st.replace_saved = false;
    // refresh_saved returns an error text on failure, so this branch empties the list when it
    // could not be read again. The "Saved" message stays.
    if (refresh_saved(st)) st.saved_patches.clear();
}

// Each step that fails puts its error text in the status and returns with picked unchanged.
// Success only fills picked; library_tab passes it on to apply_picked once the combos are
// finished.
void load_saved(Edit& edit, std::optional<GraphPatch>& picked, const std::string& name) {
    State& st = edit.state;
    const auto folder = library::application_patch_dir(library::kGraphLibrary);
    if (!folder) {
        st.status = std::string(folder.error());
        return;
    }
    const auto path = library::file(*folder, name);
    if (!path) {
        st.status = std::string(path.error());
        return;
    }
    const auto bytes = library::read_capped(*path);
    if (!bytes) {
        st.status = std::string(bytes.error());
        return;
    }
    auto patch = ::sarnet::graph_json::from_json_bytes(*bytes);
    if (!patch) {
        st.status = std::string(patch.error());
        return;
    }
    picked = std::move(*patch);
}

void apply_picked(Edit& edit, GraphPatch picked) {
    State& st = edit.state;
    // Completed here as well as inside apply, because apply consumes a clone. The picked graph
    // becomes edit.graph below and needs the same completed parameters.
    if (std::optional<std::string> error = ::sarnet::zephyl::complete_params(picked)) {
        st.status = std::move(*error);
        return;
    }
    if (std::optional<std::string> error =
            apply(edit.controls, edit.context, edit.ui, picked.clone())) {
        st.status = std::move(*error);
        return;
    }
    // Must come before the move in the next statement, which takes the name out of picked.
    st.patch_name = picked.name;
    edit.graph = std::move(picked);
    st.selected = 0;
    st.status.clear();
    st.replace_saved = false;
}

void library_tab(Edit& edit) {
    State& st = edit.state;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Patch name");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(240.0f);
    // The permission to replace was given for the name that clashed, so any edit of the name
    // withdraws it.
    if (ImGui::InputText("##patch-name", &st.patch_name)) st.replace_saved = false;
    note(st, "Patch name");
    ImGui::SameLine();
    const char* save = st.replace_saved ? "Replace saved patch" : "Save patch";
    // ImGui takes the widget ID from the part after "###", so the button stays the same widget
    // when its caption changes.
    const bool clicked = ImGui::Button((std::string(save) + "###save").c_str());
    note(st, save);
    if (clicked) save_patch(edit);
    std::optional<GraphPatch> picked;
    ImGui::SetNextItemWidth(240.0f);
    const bool factory_open = ImGui::BeginCombo("##factory-patches", "Factory patches");
    // Recorded before the popup's contents are drawn, while the combo itself is still the last
    // item.
    note(st, "Factory patches");
    if (factory_open) {
        std::vector<GraphPatch> factory = graph::factory_graphs();
        for (std::size_t i = 0; i < factory.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const bool clicked = ImGui::Button(factory[i].name.c_str());
            note(st, "factory " + factory[i].name);
            // The list is built anew in each frame the combo is open, so moving an entry out of it
            // loses nothing.
            if (clicked) picked = std::move(factory[i]);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(240.0f);
    const bool saved_open = ImGui::BeginCombo("##saved-patches", "Saved patches");
    note(st, "Saved patches");
    if (saved_open) {
        if (st.saved_patches.empty()) {
            ImGui::TextUnformatted("No saved patches");
            note(st, "No saved patches");
        }
        const std::vector<std::string> names = st.saved_patches;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const bool clicked = ImGui::Button(names[i].c_str());
            note(st, "saved " + names[i]);
            if (clicked) load_saved(edit, picked, names[i]);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Applied after both combos have ended, so the graph does not change while the tab's widgets
    // are being drawn.
    if (picked) apply_picked(edit, std::move(*picked));
}

} // namespace quillory::ui::sarnet::patchboard
