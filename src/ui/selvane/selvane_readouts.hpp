#pragma once
// What the Selvane panel reads off its parameters and meter block each frame,
// as plain functions: the signal path, which controls take the host context,
// the two display columns, the level and VU texts and the gain-reduction
// lamps.

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

namespace quillory::ui {

// Panel colours (straight alpha).
inline constexpr ImU32 kSelvaneLamp = IM_COL32(255, 68, 44, 255);
inline constexpr ImU32 kSelvaneText = IM_COL32(248, 233, 222, 255);
inline constexpr ImU32 kSelvaneDim = IM_COL32(158, 143, 142, 255);

// The "Saturation" choice as the panel acts on it: 1 is Transformer, 2 is
// Clean, and every other stored index counts as Tape.
enum class SelvanePath : std::uint8_t { Tape = 0, Transformer = 1, Clean = 2 };
SelvanePath selvane_path(std::int32_t mode_index) noexcept;

// Which controls are given the host context (true) and which are
// display-only (false).
struct SelvaneEnables {
    bool tape_button = false;  // "Tape"
    bool path_buttons = false; // "Transformer" and "Clean"
    bool always = false;       // "Enabled", "Link trims", "Bypass", the trims
    bool limiter = false;      // ceiling and release
    bool tape = false;         // "Auto Gain", "Delta", bias, temperature, speed, formulation
    bool character = false;    // drive, colour and mix
    friend bool operator==(const SelvaneEnables&, const SelvaneEnables&) = default;
};
SelvaneEnables selvane_enables(bool connected, SelvanePath path, bool tape_available,
                               bool limit_on) noexcept;

// A mean square in dBFS; silence (below 1e-9, or no number) reads -90.
float level_dbfs(float mean_square) noexcept;
// "+0.0 dBFS", "-23.4 dBFS".
std::string level_text(float dbfs);

// The VU reading of a level: 0 VU is -18 dBFS.
// Deflection 0 at -20 VU, 1 at +3 VU, linear in amplitude between.
float vu_deflection(float dbfs) noexcept;
// The needle's angle in degrees: 140 at rest, 40 at full scale.
float vu_angle_degrees(float dbfs) noexcept;
// "+0.0 VU", "-7.5 VU"; "−∞ VU" below -60 VU or for no number.
std::string vu_text(float dbfs);

// The two display columns.
struct DisplayRows {
    std::string left_caption;
    std::string left_value;
    std::string right_caption;
    std::string right_value;
    friend bool operator==(const DisplayRows&, const DisplayRows&) = default;
};
struct DisplayInputs {
    bool bypass = false;
    SelvanePath path = SelvanePath::Tape;
    bool tape_available = true;
    std::string_view speed_text; // the tape speed's value text
    float xdrive_db = 0.0f;
    float xtone_percent = 0.0f;
    float input_mean_square = 0.0f;
    float output_mean_square = 0.0f;
};
DisplayRows display_rows(const DisplayInputs& in);

// The gain-reduction lamps and their reading.
inline constexpr int kGainLamps = 13;
inline constexpr float kGainFullScaleDb = 18.0f;
struct GainReadout {
    int lamps = 0; // lit, 0..13
    float shown_db = 0.0f;
    std::string text; // "0.0 dB"
    ImU32 colour = kSelvaneDim;
};
// Lit lamps for a shown reduction: any reduction above 0 lights one, full
// scale (18 dB) and more all 13.
int lit_lamps(float shown_db) noexcept;
// The reduction shows only while the limiter is on and the module is not
// bypassed.
GainReadout gain_readout(float gain_reduction_db, bool limit_on, bool bypass_on);

} // namespace quillory::ui
