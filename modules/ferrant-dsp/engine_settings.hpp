#pragma once
// `EngineSettings`: what one oscillator engine needs of its controls, as a
// plain record: read once per block by the lane and shared with its voices,
// and read again for a reset or a note. The circuit and SU(3) parameters go
// through the front-control assignment (`fw_knob_0`..`fw_knob_6`) when it is
// not the identity. The slot fills it from its parameter tree
// (src/ferrant/engine_settings_reader.hpp); the engine never sees the tree.

#include "modules/quorl-dsp/firmware.hpp"
#include "modules/quorl-dsp/quorl_circuit.hpp"
#include "modules/quorl-dsp/su3_processor.hpp"

#include <cstdint>

namespace ferrant {

// Rate limits of the two engines (Hz).
inline constexpr double kCircuitMinRate = 2.0;
inline constexpr double kCircuitMaxRate = 4000.0;
inline constexpr double kSu3MinRate = 2.0;
inline constexpr double kSu3MaxRate = 2000.0;
// Output ceilings: circuit output level and SU(3) level.
inline constexpr double kCircuitMaxOutput = 0.35;
inline constexpr double kSu3MaxLevel = 0.3;

struct EngineSettings {
    std::uint64_t valid = 0;  // 1 when read
    std::uint64_t serial = 0; // the runtime's span counter at reading time
    // The span these settings are the snapshot of (the runtime's span
    // counter), kept by every frame of that span and never given to other
    // settings; 0 outside a span. A lane works out what it derives from
    // them once per span.
    std::uint64_t span = 0;

    double lab_clip_l = 0.0;
    double lab_clip_a = 0.0;
    float lab_clip_b = 0.0f;
    bool lab_clip_enabled = false;

    quorl::ProcessorParams circuit{}; // `dsp` of the controls
    quorl::su3::Su3Params su3{};      // `su3_dsp` of the controls

    float cnot_mix = 1.0f;  // `Controls::mapped_cnot`
    float su3_blend = 0.0f; // 0..1 in "SU(3)" mode, else 0

    float subhex_amount = 0.0f;    // 0 unless `subhex`
    float anna_amount = 0.0f;      // 0 unless `anna`
    float palette21_amount = 0.0f; // 0 unless `palette21`

    quorl::firmware::FirmwareConfig firmware{};

    bool bypass = false;
    bool icosik = false;
    bool octave_down = false;
    std::uint8_t color_order = 0; // 0..5
    std::uint8_t dyn_mode = 0;
    std::uint8_t lab_mode = 0;
    std::int32_t moth_mode = 0;

    // The knob rates as set (Hz) and the "SU(3)" mode's engine blend as set:
    // the MIDI voices' rate range and the locked voices' rate.
    float rate = 0.0f;
    float su3_rate = 0.0f;
    bool su3_mode = false;     // `engine_mode` is "SU(3)"
    float engine_blend = 0.0f; // unclamped, possibly not finite

    // The MIDI voice controller's settings.
    float bend_range = 0.0f;
    float mpe_bend_range = 0.0f;
    bool mpe = false;
    std::int32_t voice_limit = 0;
    float glissando_ms = 0.0f;

    quorl::lab_clip::Settings lab_clip() const noexcept {
        return {lab_clip_l, lab_clip_a, static_cast<double>(lab_clip_b), lab_clip_enabled};
    }
};

} // namespace ferrant
