#include "src/ui/caldris/canvas/faceplate.hpp"

namespace quillory::ui::caldris_canvas {
namespace {
constexpr std::array<std::uint32_t, 6> kQKnobs{10, 11, 12, 13, 14, 15};
constexpr std::array<std::uint32_t, 8> kRKnobs{30, 31, 32, 33, 34, 35, 36, 37};
constexpr std::array<std::uint32_t, 8> kTMainKnobs{60, 61, 62, 63, 64, 65, 66, 67};
constexpr std::array<std::uint32_t, 8> kTMotionKnobs{68, 69, 70, 71, 72, 73, 74, 75};
} // namespace

std::span<const std::uint32_t> knob_slots(unsigned engine, std::uint8_t page) noexcept {
    switch (engine) {
    case 0: return kQKnobs;
    case 1: return kRKnobs;
    case 2: return page == 0 ? std::span<const std::uint32_t>(kTMainKnobs)
                             : std::span<const std::uint32_t>(kTMotionKnobs);
    default: return {};
    }
}

void draw_faceplate(Canvas&, const FaceplateView&) {}

void button(Canvas&, std::string_view, bool, double, double, const Colour&) {}

void paint_faceplate(const Scene&, Art&, const FaceplateView&) {}

} // namespace quillory::ui::caldris_canvas
