// The body of the "Rack Presets" window: the saved presets, "Load Rack",
// the save row and the last message. The panel does the file work; this
// only draws it and passes the clicks on.
#include "src/ui/rack/rack_ui.hpp"

#include <algorithm>

#include <imgui_stdlib.h>

#include "src/rack/rack.hpp"

namespace quillory::ui {

// The result serves as the focus position. Zero also stands for a rack with nothing switched on,
// so a caller cannot tell that case from a loaded module at position 0.
std::size_t first_loaded_position(const rack::Rack& rack) {
    const rack::ChainOrder order = rack.order();
    for (std::size_t position = 0; position < order.size(); ++position) {
        // An entry of kModuleCount or above names no module; the range test must come first,
        // because load() is indexed with the entry.
        if (order[position] < rack::kModuleCount && rack.load(order[position]).value()) {
            return position;
        }
    }
    return 0;
}

void focus_loaded_rack(UiState& state) {
    // The request stays pending while the rack's load count still equals the one stored with it,
    // so this may be called in each frame at no risk to the user's own focus.
    if (!state.focus_after_load || state.rack->state_loads() == *state.focus_after_load) return;
    // Clearing the request makes the move happen once; otherwise the focus would be forced back in
    // each later frame.
    state.focus_after_load.reset();
    state.focus = first_loaded_position(*state.rack);
}

void rack_presets_body(UiState& state, bool& loaded) {
    loaded = false;
    rack::RackPresetPanel& panel = state.rack_presets;
    framework::GuiContext* context = state.context.get();

    // The list, at most 136 points tall, scrolling beyond.
    const ImGuiStyle& style = ImGui::GetStyle();
    // An empty list still counts as one row, which leaves room for the "No saved rack presets"
    // line.
    const float rows = static_cast<float>(std::max<std::size_t>(panel.names.size(), 1));
    const float wanted =
        rows * ImGui::GetTextLineHeightWithSpacing() + style.WindowPadding.y * 2.0f;
    ImGui::BeginChild("rack-preset-list", {0.0f, std::min(wanted, 136.0f)}, true);
    if (panel.names.empty()) {
        ImGui::TextDisabled("No saved rack presets");
    } else {
        for (const std::string& name : panel.names) {
            const bool selected = panel.selected == name;
            ImGui::PushID(name.c_str());
            if (ImGui::Selectable(name.c_str(), selected)) panel.selected = name;
            ImGui::PopID();
        }
    }
    ImGui::EndChild();

    ImGui::BeginDisabled(!panel.can_load() || context == nullptr);
    const bool load = ImGui::Button("Load Rack");
    ImGui::EndDisabled();
    if (load && context != nullptr && panel.can_load()) {
        // The count is read before the load is asked for. If it is 4 here and the load raises it
        // to 5, even inside the call, focus_loaded_rack sees the difference and moves the focus; a
        // count read afterwards could miss it.
        const std::uint64_t loads = state.rack->state_loads();
        panel.load(*context, *state.rack, loaded);
        if (loaded) state.focus_after_load = loads;
    }

    ImGui::Dummy({0.0f, 3.0f});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 3.0f});

    // The button's width is worked out ahead of drawing, so that the name field can take the rest
    // of the line, though never less than 40 points.
    const float button = ImGui::CalcTextSize("Save Rack").x + style.FramePadding.x * 2.0f;
    ImGui::SetNextItemWidth(
        std::max(ImGui::GetContentRegionAvail().x - button - style.ItemSpacing.x, 40.0f));
    ImGui::InputTextWithHint("##rack-preset-name", "New rack preset name", &panel.typed_name);
    ImGui::SameLine();
    ImGui::BeginDisabled(!panel.can_save() || context == nullptr);
    const bool save = ImGui::Button("Save Rack");
    ImGui::EndDisabled();
    if (save && context != nullptr && panel.can_save()) panel.save(*context);

    if (panel.message) {
        const ImVec4 colour = panel.message_is_success
                                  ? ImVec4(144 / 255.0f, 238 / 255.0f, 144 / 255.0f, 1.0f)
                                  : ImVec4(1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ImGui::TextUnformatted(panel.message->c_str());
        ImGui::PopStyleColor();
    }
}

} // namespace quillory::ui
