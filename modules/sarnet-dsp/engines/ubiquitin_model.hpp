#pragma once
// The Ubiquitin mode model: 3687 vibrational modes of a 76-residue protein
// (frequencies in THz, dipole vectors, residue coordinates, mode shapes and
// fixed thermal draws), embedded in the library at build time, and the
// selection of the modes one note plays.

#include "modules/sarnet-dsp/engines/patch.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace sarnet::dsp::ubiquitin {

inline constexpr std::size_t mode_count = 3687;
inline constexpr std::size_t residue_count = 76;
inline constexpr std::size_t shape_width = residue_count * 3;
inline constexpr double band_limit_thz = 5.0;

struct Model {
    std::vector<double> frequencies;   // mode_count, THz, ascending
    std::vector<double> dipoles;       // mode_count x 3
    std::vector<float> coordinates;    // residue_count x 3
    std::vector<float> shapes;         // mode_count x shape_width
    std::vector<double> thermal_draws; // mode_count x 2
    std::vector<double> dipole_norms;  // mode_count
};

// The embedded tables as stored (little-endian bytes).
struct StoredTable {
    const unsigned char* data;
    std::size_t size;
};
std::array<StoredTable, 5> stored_tables() noexcept;

// The process-wide model, loaded at the first call from any thread.
const Model& model();
// How many times the model has been loaded in this process (at most 1).
unsigned model_loads() noexcept;

struct ModeParams {
    std::uint64_t modes = 256;
    double floor = 40.0;
    double ceiling = 14000.0;
    std::uint64_t axis = 0;
    double level = 0.65;
    double release = 0.35;
    bool band = false;
    bool linear = false;
    bool thermal = false;

    // Engine 18's patch values, each clamped (a non-finite value takes its default).
    static ModeParams from_patch(const Patch& patch) noexcept;
    bool operator==(const ModeParams&) const = default;
};

struct Mode {
    std::uint64_t index = 0;
    double frequency = 0.0;
    std::array<float, 2> x_amp{};
    std::array<float, 2> y_amp{};
    std::array<float, 2> excitation{};
    float amplitude = 0.0f;
};

inline constexpr std::size_t most_modes = 512;

struct ModeSet {
    std::vector<Mode> modes;
    double low_thz = 0.0;
    double high_thz = 0.0;
    double coverage = 0.0;
};

// The modes one note plays at `sample_rate`, ascending by molecular frequency.
ModeSet config(const ModeParams& params, std::uint8_t note, double sample_rate);
// The same set written into `set`: nothing is allocated when `set` holds
// room for the modes (at most 512) and the calling thread has made one set
// before.
void config(const ModeParams& params, std::uint8_t note, double sample_rate, ModeSet& set);

} // namespace sarnet::dsp::ubiquitin
