#pragma once
// The editor's own keyboard focus. ImGui's keyboard navigation is off in the
// editor (arrow keys must not wander between widgets), so a control that
// answers the arrow keys, such as a knob, keeps its own focus: each ImGui
// window remembers one focused control id in its state storage. A press on
// the control takes the focus; the frame loop drops every window's focus at
// the start of a frame in which the primary button was pressed (the pressed
// control takes it again in that same frame) or Escape was pressed.
//
// Header only: panels include it without linking the editor.
//
//   ImGui::InvisibleButton("gain", size);
//   const ImGuiID id = ImGui::GetItemID();
//   if (ui::key_focus(id)) value += ui::key_focus_steps() * step;

#include <imgui.h>
#include <imgui_internal.h>

namespace quillory::ui {

// The storage key under which a window keeps its focused control.
inline ImGuiID key_focus_storage_id() {
    return ImHashStr("quillory.key_focus");
}

// Call right after the control's item: the control takes its window's focus
// when the item was pressed in this frame. True while it holds the focus.
inline bool key_focus(ImGuiID id) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    if (ImGui::IsItemActivated()) storage->SetInt(key_focus_storage_id(), static_cast<int>(id));
    return id != 0 && static_cast<ImGuiID>(storage->GetInt(key_focus_storage_id(), 0)) == id;
}

// The control of the current window that holds the focus; 0 for none.
inline ImGuiID key_focus_id() {
    return static_cast<ImGuiID>(ImGui::GetStateStorage()->GetInt(key_focus_storage_id(), 0));
}

// Gives up the current window's focus.
inline void clear_key_focus() {
    ImGui::GetStateStorage()->SetInt(key_focus_storage_id(), 0);
}

// Drops the focus of every window of the context.
inline void clear_every_key_focus() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* window : g.Windows) window->StateStorage.SetInt(key_focus_storage_id(), 0);
}

// The arrow-key steps of this frame, key repeat included: +1 for each press
// of Up or Right, -1 for Down or Left.
inline int key_focus_steps() {
    int steps = 0;
    for (const ImGuiKey key : {ImGuiKey_UpArrow, ImGuiKey_RightArrow}) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true)) ++steps;
    }
    for (const ImGuiKey key : {ImGuiKey_DownArrow, ImGuiKey_LeftArrow}) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true)) --steps;
    }
    return steps;
}

} // namespace quillory::ui
