/*
 * Turns a shape number into an X cursor: the theme names in the table are tried in order through
 * libXcursor, and the core cursor font answers when the library is missing or neither name gives a
 * cursor.
 */
#include "framework/platform/linux/x11_cursors.hpp"

#include <X11/cursorfont.h>
#include <dlfcn.h>

namespace quillory::framework::platform::x11 {
namespace {

struct CursorNames {
    const char* themed[2];
    unsigned font_shape;
};

// The shape number is the index, so the rows must keep the order of ImGui's cursor enum, with the
// two grab hands after it.
constexpr CursorNames kCursorNames[kCursorShapeCount] = {
    {{"default", "left_ptr"}, XC_left_ptr},                       // Arrow
    {{"text", "xterm"}, XC_xterm},                                // TextInput
    {{"all-scroll", "fleur"}, XC_fleur},                          // ResizeAll
    {{"ns-resize", "sb_v_double_arrow"}, XC_sb_v_double_arrow},   // ResizeNS
    {{"ew-resize", "sb_h_double_arrow"}, XC_sb_h_double_arrow},   // ResizeEW
    {{"nesw-resize", "fd_double_arrow"}, XC_bottom_left_corner},  // ResizeNESW
    {{"nwse-resize", "bd_double_arrow"}, XC_bottom_right_corner}, // ResizeNWSE
    {{"pointer", "hand2"}, XC_hand2},                             // Hand
    {{"not-allowed", "crossed_circle"}, XC_X_cursor},             // NotAllowed
    {{"grab", "openhand"}, XC_hand1},                             // the grab hand
    {{"grabbing", "closedhand"}, XC_fleur},                       // the hand holding
};

using LoadThemedCursor = Cursor (*)(Display*, const char*);

// The static is filled on the first call and kept, so a missing library is looked for once. The
// handle stays open because the function pointer leads into it.
LoadThemedCursor themed_cursor_loader() {
    static const LoadThemedCursor loader = [] {
        void* library = dlopen("libXcursor.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return LoadThemedCursor{nullptr};
        return reinterpret_cast<LoadThemedCursor>(dlsym(library, "XcursorLibraryLoadCursor"));
    }();
    return loader;
}

} // namespace

// shape is used as an index unchecked; callers must keep it within 0 to kCursorShapeCount - 1.
Cursor load_cursor(Display* display, int shape) {
    const CursorNames& names = kCursorNames[shape];
    if (const LoadThemedCursor load = themed_cursor_loader()) {
        for (const char* name : names.themed) {
            if (const Cursor cursor = load(display, name)) return cursor;
        }
    }
    return XCreateFontCursor(display, names.font_shape);
}

} // namespace quillory::framework::platform::x11
