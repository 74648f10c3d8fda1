#pragma once
// `EngineSettings`: what one oscillator engine needs of its `Controls` for a
// block, read once per block by the lane and shared with its voices. The
// circuit and SU(3) parameters go through the front-control assignment
// (`fw_knob_0`..`fw_knob_6`) when it is not the identity.

#include "src/ferrant/controls.hpp"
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

// The circuit parameters of the two Quorl heads (`cnot` always on; the
// engine switches it per head). Identity knobs take `feedback`, `rate`,
// `wet` and `gain` as they are; otherwise the seven normalized front
// controls are mapped by the firmware and rate = 2 x 2000^(mapped 0),
// output = 0.35 x (mapped 6).
quorl::ProcessorParams dsp(const Controls& controls) noexcept;
// The SU(3) parameters, mapped the same way when the knobs are not the
// identity: rate = 2 x 1000^(mapped 0), level = 0.3 x (mapped 6), twist =
// 2 x (mapped 3) - 1.
quorl::su3::Su3Params su3_dsp(const Controls& controls) noexcept;

// `source` as a head's input mode: 4 and above read Mid.
std::uint8_t input_source(const Controls& controls) noexcept;

struct EngineSettings {
    std::uint64_t valid = 0;  // 1 when read
    std::uint64_t serial = 0; // the runtime's span counter at reading time

    double lab_clip_l = 0.0;
    double lab_clip_a = 0.0;
    float lab_clip_b = 0.0f;
    bool lab_clip_enabled = false;

    quorl::ProcessorParams circuit{};
    quorl::su3::Su3Params su3{};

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

    // Lock-free and allocation-free: the audio thread reads every block.
    static EngineSettings read(const Controls& controls, std::uint64_t valid,
                               std::uint64_t serial) noexcept;

    quorl::lab_clip::Settings lab_clip() const noexcept {
        return {lab_clip_l, lab_clip_a, static_cast<double>(lab_clip_b), lab_clip_enabled};
    }
};

} // namespace ferrant
