#pragma once
// An oscillator's `EngineSettings` read from its parameter tree: the bridge
// between the slot's controls and the engine, which takes only the plain
// record. Lock-free and allocation-free: the audio thread reads every block.

#include "modules/ferrant-dsp/engine_settings.hpp"
#include "src/ferrant/controls.hpp"

#include <cstdint>

namespace ferrant {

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

// Every field of the record from the controls as they are now.
EngineSettings read_engine_settings(const Controls& controls, std::uint64_t valid,
                                    std::uint64_t serial) noexcept;
// Only the fields a MIDI lane's controller settings are made from
// (`MidiEngine::midi_settings`: the engine mode and blend, the bend ranges
// and MPE), as `read_engine_settings` reads them; the rest untouched.
void read_midi_fields(const Controls& controls, EngineSettings& settings) noexcept;

} // namespace ferrant
