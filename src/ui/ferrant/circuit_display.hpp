#pragma once
// The circuit display in the middle of an oscillator's faceplate: the
// circuit's state as points on the complex plane, two arc-shaped lenses of
// the heads' recent colours, and the readouts of the input code, the head
// colours and the entanglement or basis weights. Values the audio side
// published that are not finite never reach an integer conversion (they read
// 0) and never become a point (it is not drawn).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>

#include "src/ui/ferrant/oscillator_state.hpp"
#include "src/ui/scene.hpp"

namespace quillory::ui::zephyl {

// The display's own origin in faceplate units; lenses and constellation are
// laid out from it.
inline constexpr PanelPoint kDisplayOrigin{220.0f, 185.0f};

// "INPUT ICO  012/034/056" or "INPUT  #ABCDEF".
std::string input_code_text(std::uint32_t word, bool icosik);
// A head's colour: "#RRGGBB", or "ICO rrr/ggg/bbb" for an Icosik input
// without the 21-colour quantisation.
std::string head_text(const ColorRecord& heads, std::size_t offset, bool ico);
// "FIELD / SU(3) QUTRIT" or "FIELD / CNOT".
const char* field_title(bool su3);
// "R n%   G n%   B n%" (basis weights) or "C  0.000" (concurrence).
std::string field_readout(const std::array<double, 9>& constellation, bool su3);
// The swatch's colour: the smoothed input colour, dark red without one.
ImU32 swatch_colour(const std::optional<std::array<double, 3>>& input);

// One lens: 181 samples of four vertices (radii 235, 248, 292, 305) joined
// by three quads each, positions in faceplate units.
struct LensMesh {
    static constexpr std::size_t kSamples = 181;
    static constexpr std::size_t kVertices = kSamples * 4;
    static constexpr std::size_t kIndices = (kSamples - 1) * 3 * 6;
    std::array<PanelPoint, kVertices> positions{};
    std::array<ImU32, kVertices> colours{};
    std::array<std::uint16_t, kIndices> indices{};
};
// The lens of a head (offset 0 for head A, 3 for head B) from start to end
// degrees, coloured from the ribbon profile's slow stage.
void build_lens(const ColorRibbon& ribbon, std::size_t offset, double start_degrees,
                double end_degrees, LensMesh& out) noexcept;

// The constellation's points in faceplate units: three with the SU(3) flag,
// else four; a point with a coordinate that is not finite is none.
struct ConstellationPoints {
    std::size_t count = 4;
    std::array<std::optional<PanelPoint>, 4> points{};
};
ConstellationPoints constellation_points(const std::array<double, 9>& constellation,
                                         bool su3) noexcept;

// The whole display of one oscillator.
void draw_display(const Scene& scene, const UiState& state);

} // namespace quillory::ui::zephyl
