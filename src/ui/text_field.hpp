#pragma once
// Text fields that hold at most a given number of characters, as the
// preset browsers' name and search fields do.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillory::ui {

// The text cut to at most `chars` characters of UTF-8, never inside one.
std::string_view clamp_characters(std::string_view text, std::size_t chars);

// A one-line ImGui text field over `text` that never holds more than
// `chars` characters; `hint` (or null) shows while it is empty. True when
// the text changed.
bool limited_text_field(const char* id, std::string& text, std::size_t chars,
                        const char* hint = nullptr);

} // namespace quillory::ui
