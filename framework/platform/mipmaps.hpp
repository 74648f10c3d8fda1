#pragma once
// The smaller copies of a picture that a texture drawn smaller than it was
// made is sampled from (its mipmap levels), so that the GPU reads an
// average of every pixel a screen pixel covers instead of a few of them.

#include <vector>

#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform {

// Levels 1, 2, ... of the picture, each half the size of the one before
// (rounded down, at least 1) down to 1 × 1; empty for a 1 × 1 or an empty
// picture. Each pixel is the area average of the pixels it covers, its
// colour weighted by their alpha so that transparent pixels add no colour.
std::vector<Image> mipmap_levels(const Image& image);

} // namespace quillory::framework::platform
