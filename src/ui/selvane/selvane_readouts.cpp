/*
 * Turns parameter values and meter readings into the texts, lamp counts, needle angles and enable
 * flags that a panel shows. The functions keep no state, so each result depends on its arguments
 * alone. Mean squares pass through level_dbfs before they are printed, and the VU functions take
 * the resulting dBFS figure and shift it by 18.
 */
#include "src/ui/selvane/selvane_readouts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillory::ui {

namespace {

// Each format must take exactly one double; snprintf cuts anything longer than 63 characters.
std::string printed(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

SelvanePath selvane_path(std::int32_t mode_index) noexcept {
    if (mode_index == 1) return SelvanePath::Transformer;
    if (mode_index == 2) return SelvanePath::Clean;
    return SelvanePath::Tape;
}

SelvaneEnables selvane_enables(bool connected, SelvanePath path, bool tape_available,
                               bool limit_on) noexcept {
    // Tape chosen but unavailable clears both the tape and character flags, while the path buttons
    // stay enabled so another path can be picked.
    const bool tape_active = path == SelvanePath::Tape && tape_available;
    const bool transformer = path == SelvanePath::Transformer;
    SelvaneEnables e;
    e.always = connected;
    e.path_buttons = connected;
    e.tape_button = connected && tape_available;
    e.limiter = connected && limit_on;
    e.tape = connected && tape_active;
    e.character = connected && (tape_active || transformer);
    return e;
}

float level_dbfs(float mean_square) noexcept {
    const float floor = 1e-9f;
    const float ms = mean_square >= floor ? mean_square : floor; // no number reads as silence
    // The factor is 10, not 20, because the input is already squared: 0.25 gives about -6.0 dBFS.
    return 10.0f * std::log10(ms);
}

std::string level_text(float dbfs) {
    return printed("%+.1f dBFS", static_cast<double>(dbfs));
}

float vu_deflection(float dbfs) noexcept {
    const double u = static_cast<double>(dbfs) + 18.0;
    // Subtracting 0.1, the amplitude at -20 VU, puts rest at 0, and the divisor is the span up to
    // +3 VU. 0 VU gives 0.9 / 1.3125 = 0.686, an angle of about 71.4 degrees.
    const double t = (std::pow(10.0, u / 20.0) - 0.1) / 1.3125376;
    if (!(t > 0.0)) return 0.0f;
    return static_cast<float>(std::min(t, 1.0));
}

float vu_angle_degrees(float dbfs) noexcept {
    return 140.0f - 100.0f * vu_deflection(dbfs);
}

std::string vu_text(float dbfs) {
    const float u = dbfs + 18.0f;
    if (!(u >= -60.0f)) return "\u2212\u221e VU";
    return printed("%+.1f VU", static_cast<double>(u));
}

DisplayRows display_rows(const DisplayInputs& in) {
    const std::string out_level = level_text(level_dbfs(in.output_mean_square));
    // The order matters: bypass hides every path, and the later Tape test is reached only when
    // tape is unavailable.
    if (in.bypass) return {"SIGNAL PATH", "BYPASS", "OUTPUT", out_level};
    if (in.path == SelvanePath::Tape && in.tape_available) {
        const std::string speed(in.speed_text);
        return {"DIGITAL TAPE / A", speed, "DIGITAL TAPE / B", speed};
    }
    if (in.path == SelvanePath::Transformer) {
        return {"TRANSFORMER DRIVE", printed("%.1f dB", static_cast<double>(in.xdrive_db)),
                "TRANSFORMER TONE", printed("%.0f %%", static_cast<double>(in.xtone_percent))};
    }
    if (in.path == SelvanePath::Tape) {
        return {"TAPE UNAVAILABLE", "32\u2013192 kHz", "CLEAN OUTPUT", out_level};
    }
    return {"CLEAN INPUT", level_text(level_dbfs(in.input_mean_square)), "CLEAN OUTPUT", out_level};
}

int lit_lamps(float shown_db) noexcept {
    if (!(shown_db > 0.0f)) return 0;
    // Rounding up lights a lamp for the smallest reduction: 9 dB gives 6.5, so 7 lamps.
    const double n = std::ceil(static_cast<double>(shown_db) / kGainFullScaleDb * kGainLamps);
    return static_cast<int>(std::clamp(n, 0.0, static_cast<double>(kGainLamps)));
}

GainReadout gain_readout(float gain_reduction_db, bool limit_on, bool bypass_on) {
    GainReadout r;
    r.shown_db = limit_on && !bypass_on && gain_reduction_db > 0.0f ? gain_reduction_db : 0.0f;
    // Lamps follow the unrounded value, so 0.04 dB lights one beside the text "0.0 dB".
    r.lamps = lit_lamps(r.shown_db);
    r.text = printed("%.1f dB", static_cast<double>(r.shown_db));
    r.colour = r.lamps >= 1 ? kSelvaneLamp : kSelvaneDim;
    return r;
}

} // namespace quillory::ui
