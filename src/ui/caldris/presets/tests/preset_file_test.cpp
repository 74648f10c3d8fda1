/*
 * Checks that the preset file built from the default values is exactly 688 bytes long.
 */
#include "src/ui/caldris/presets/preset_file.hpp"

#include <gtest/gtest.h>

namespace quillory::ui::caldris_presets {
namespace {

TEST(PresetFile, WrittenLayout) {
    const auto bytes = preset_file_bytes(::caldris::params::default_values());
    EXPECT_EQ(bytes.size(), 688u);
}

} // namespace
} // namespace quillory::ui::caldris_presets
