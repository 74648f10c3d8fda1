/*
 * Draws an ImGui text field whose text is limited by characters, not bytes. Both the check before
 * drawing and the edit callback use clamp_characters(), so they cut at the same place.
 */
#include "src/ui/text_field.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace quillory::ui {

namespace {

// Keeps the buffer within `UserData` characters.
int keep_characters(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    const auto chars = *static_cast<const std::size_t*>(data->UserData);
    const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    const std::size_t keep = clamp_characters(text, chars).size();
    if (keep < text.size())
        data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
    return 0;
}

} // namespace

// Steps over one UTF-8 lead byte and its continuation bytes per character, so a cut never splits
// one: "éa" with a limit of 1 keeps two bytes.
std::string_view clamp_characters(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size()) {
        if (count == chars) return text.substr(0, i);
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return text;
}

bool limited_text_field(const char* id, std::string& text, std::size_t chars, const char* hint) {
    void* limit = &chars;
    // The callback runs only on edits, so text that arrives too long is cut here.
    if (text.size() > clamp_characters(text, chars).size())
        text.resize(clamp_characters(text, chars).size());
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackEdit;
    if (hint != nullptr)
        return ImGui::InputTextWithHint(id, hint, &text, flags, keep_characters, limit);
    return ImGui::InputText(id, &text, flags, keep_characters, limit);
}

} // namespace quillory::ui
