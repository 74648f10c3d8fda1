#pragma once
// The clipboard (CLIPBOARD, UTF8_STRING) and file drops (XDND with
// text/uri-list) of the editor window; the X11Surface methods that speak
// these protocols live beside this in x11_selection.cpp.

#include <string>
#include <vector>

namespace quillory::framework::platform::x11 {

// Local paths of a text/uri-list: file URIs only, percent escapes decoded.
std::vector<std::string> parse_uri_list(const std::string& list);

} // namespace quillory::framework::platform::x11
