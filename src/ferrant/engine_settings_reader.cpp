/*
 * Collects an engine's parameters into one EngineSettings value for the sound code.
 * read_engine_settings drives the work: it calls dsp and su3_dsp for the two engines' parameter
 * sets, takes the routed CNOT amount from the controls, and leaves the MIDI-related fields to
 * read_midi_fields. Both engine readers copy values directly under the identity knob assignment.
 * Otherwise they normalize seven front controls, route them through the firmware configuration and
 * scale the results back. The functions keep no state between calls.
 */
#include "src/ferrant/engine_settings_reader.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace ferrant {
namespace {

namespace num = quillory::numeric;
using quorl::firmware::FirmwareConfig;

constexpr double kLnSu3RateSpan = 6.907755278982137; // ln(1000)

// The front controls in the firmware's target order.
enum Front : std::size_t { Rate, Feedback, Colour, Twist, Drive, Wet, Output };

double plain(float v) noexcept {
    return static_cast<double>(v);
}

// The low byte of an integer parameter, its value limited to 0..255 first.
std::uint8_t small(std::int32_t v) noexcept {
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(v, 0, 255));
}

// A switched-off effect is passed on as amount zero, so its stored amount survives in the
// parameter for when it is turned on again.
float amount_if(bool on, float amount) noexcept {
    return on ? amount : 0.0f;
}

} // namespace

std::uint8_t input_source(const Controls& controls) noexcept {
    const auto s = static_cast<std::uint8_t>(controls.source.value());
    // The cast from the enum does not check its value, so anything outside the four sources falls
    // back to 0, Mid.
    return s < 4 ? s : 0;
}

quorl::ProcessorParams dsp(const Controls& c) noexcept {
    quorl::ProcessorParams p;
    p.input_mode = input_source(c);
    // Always on here; how strongly it applies travels separately as cnot_mix, set in
    // read_engine_settings.
    p.cnot = true;
    const FirmwareConfig config = c.firmware();
    // The direct path skips the log and power round trip, and also the rate clamp that the mapped
    // path applies.
    if (config.knobs_are_identity()) {
        p.feedback = plain(c.feedback.value());
        p.rate = plain(c.rate.value());
        p.wet = plain(c.wet.value());
        p.output = plain(c.gain.value());
        return p;
    }
    // Twist and drive come from the su3 parameters because the circuit has none of its own here,
    // yet a knob may route them to a circuit target.
    const quorl::firmware::Controls front = {
        std::log(std::clamp(plain(c.rate.value()), kCircuitMinRate, kCircuitMaxRate) / 2.0) /
            kLnRateSpan,
        plain(c.feedback.value()),
        plain(c.cnot.value()),
        (plain(c.su3_twist.value()) + 1.0) / 2.0,
        plain(c.su3_drive.value()),
        plain(c.wet.value()),
        plain(c.gain.value()) / kCircuitMaxOutput,
    };
    const quorl::firmware::Controls m = config.map_normalized(front);
    // Undoes the log scale for whichever control was routed to the rate: 0 gives 2, 0.5 gives
    // about 89.4 and 1 gives 4000. The colour result is not used here because mapped_cnot delivers
    // it.
    p.rate = 2.0 * std::pow(2000.0, m[Rate]);
    p.feedback = m[Feedback];
    p.wet = m[Wet];
    p.output = kCircuitMaxOutput * m[Output];
    return p;
}

// Follows the same steps as dsp with the su3 parameters, where mix takes the colour position and
// the rate scale spans a factor of 1000 instead of 2000.
quorl::su3::Su3Params su3_dsp(const Controls& c) noexcept {
    quorl::su3::Su3Params p;
    p.input_mode = input_source(c);
    const FirmwareConfig config = c.firmware();
    if (config.knobs_are_identity()) {
        p.rate = plain(c.su3_rate.value());
        p.mix = plain(c.su3_mix.value());
        p.twist = plain(c.su3_twist.value());
        p.feedback = plain(c.su3_feedback.value());
        p.drive = plain(c.su3_drive.value());
        p.wet = plain(c.su3_wet.value());
        p.level = plain(c.su3_level.value());
        return p;
    }
    const quorl::firmware::Controls front = {
        std::log(std::clamp(plain(c.su3_rate.value()), kSu3MinRate, kSu3MaxRate) / 2.0) /
            kLnSu3RateSpan,
        plain(c.su3_feedback.value()),
        plain(c.su3_mix.value()),
        (plain(c.su3_twist.value()) + 1.0) / 2.0,
        plain(c.su3_drive.value()),
        plain(c.su3_wet.value()),
        plain(c.su3_level.value()) / kSu3MaxLevel,
    };
    const quorl::firmware::Controls m = config.map_normalized(front);
    p.rate = 2.0 * std::pow(1000.0, m[Rate]);
    p.feedback = m[Feedback];
    p.mix = m[Colour];
    // Returns twist to -1..1, the inverse of the step above: 0.5 goes in as 0.75 and comes back as
    // 0.5.
    p.twist = 2.0 * m[Twist] - 1.0;
    p.drive = m[Drive];
    p.wet = m[Wet];
    p.level = kSu3MaxLevel * m[Output];
    return p;
}

EngineSettings read_engine_settings(const Controls& c, std::uint64_t valid,
                                    std::uint64_t serial) noexcept {
    EngineSettings s;
    s.valid = valid;
    s.serial = serial;
    s.lab_clip_l = plain(c.lab_clip_l.value());
    s.lab_clip_a = plain(c.lab_clip_a.value());
    s.lab_clip_b = c.lab_clip_b.value();
    s.lab_clip_enabled = c.lab_clip_enabled.value();
    s.circuit = dsp(c);
    s.su3 = su3_dsp(c);
    s.cnot_mix = c.mapped_cnot();
    // In the original mode su3_blend keeps the value EngineSettings starts with. In su3 mode a
    // non-finite blend becomes 0 before it can reach the clamp.
    if (c.engine_mode.value() == EngineMode::Su3) {
        const float b = c.engine_blend.value();
        s.su3_blend = std::isfinite(b) ? num::clamp(b, 0.0f, 1.0f) : 0.0f;
    }
    s.subhex_amount = amount_if(c.subhex.value(), c.subhex_amount.value());
    s.anna_amount = amount_if(c.anna.value(), c.anna_amount.value());
    s.palette21_amount = amount_if(c.palette21.value(), c.palette21_amount.value());
    s.firmware = c.firmware();
    s.bypass = c.bypass.value();
    s.icosik = c.icosik.value();
    s.octave_down = c.octave_down.value();
    const std::uint8_t order = small(c.color_order.value());
    // An order past the known ones selects 0 instead of the nearest valid one.
    s.color_order = order < quorl::color_order::kOrderCount ? order : 0;
    s.dyn_mode = small(c.dyn_mode.value());
    s.lab_mode = small(c.lab_mode.value());
    s.moth_mode = c.moth_mode.value();
    s.rate = c.rate.value();
    s.su3_rate = c.su3_rate.value();
    read_midi_fields(c, s);
    s.voice_limit = c.voice_limit.value();
    s.glissando_ms = c.glissando_ms.value();
    return s;
}

// Writes just these five fields and leaves the rest of s alone, so it can also refresh settings
// that were read earlier. engine_blend is the raw parameter value here, unlike the limited
// su3_blend.
void read_midi_fields(const Controls& c, EngineSettings& s) noexcept {
    s.su3_mode = c.engine_mode.value() == EngineMode::Su3;
    s.engine_blend = c.engine_blend.value();
    s.bend_range = c.bend_range.value();
    s.mpe_bend_range = c.mpe_bend_range.value();
    s.mpe = c.mpe.value();
}

} // namespace ferrant
