#pragma once
// Pointer shapes. Shapes come from the user's cursor theme through libXcursor
// when it can be loaded (looked up at run time: the plug-in does not depend
// on it), else from the X cursor font.

#include <X11/Xlib.h>
#include <imgui.h>

namespace quillory::framework::platform::x11 {

enum PointerShape : int {
    kGrabShape = ImGuiMouseCursor_COUNT,
    kGrabbingShape,
    kCursorShapeCount,
};

// The cursor of one shape (ImGui's shapes, then the grab hands); the caller
// frees it.
Cursor load_cursor(Display* display, int shape);

} // namespace quillory::framework::platform::x11
