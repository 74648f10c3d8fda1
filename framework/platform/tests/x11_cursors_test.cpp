// Pointer shapes: every shape the editor can ask for has a cursor, from the
// theme or from the X cursor font.
#include <gtest/gtest.h>

#include "framework/platform/linux/x11_cursors.hpp"
#include "framework/platform/tests/window_shell_fixture.hpp"

namespace quillory::framework::platform {
namespace {

TEST_F(WindowShellTest, EveryPointerShapeHasACursor) {
    for (int shape = 0; shape < x11::kCursorShapeCount; ++shape) {
        const Cursor cursor = x11::load_cursor(host_, shape);
        EXPECT_NE(cursor, 0u) << shape;
        if (cursor != 0) XFreeCursor(host_, cursor);
    }
    XSync(host_, False);
}

} // namespace
} // namespace quillory::framework::platform
