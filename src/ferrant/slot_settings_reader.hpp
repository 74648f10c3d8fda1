#pragma once
// The plain records a Ferrant slot's engine takes, made from the slot's
// parameter tree and the framework's events: the filter settings of a frame,
// the modulation rows of a block, the envelope and LFO settings of a frame
// and the note events. The engine sees neither the tree nor the framework.
// Lock-free and allocation-free: the audio thread makes them.

#include "framework/audio/records.hpp"
#include "modules/ferrant-dsp/zephyl_filters.hpp"
#include "modules/ferrant-dsp/zephyl_modulation.hpp"
#include "modules/quorl-dsp/midi.hpp"
#include "src/ferrant/zephyl_controls.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace ferrant {

// From the controls and the frame's offsets: comb when `filter_comb`, else
// `filter_kind` (0..3); cutoff x 2^(10 x offset) when the offset is not 0,
// then clamped to 20..20000 Hz; resonance + offset in 0..1.
FilterSettings read_filter_settings(const FilterControls& controls, float cutoff_offset,
                                    float resonance_offset) noexcept;

namespace mod {

// A modulation row with a source and a target; none otherwise.
std::optional<Route> decode_row(const ModRoute& row) noexcept;
// The routes of the sixteen rows, in row order.
RouteTable read_route_table(const ZephylControls& controls) noexcept;

} // namespace mod

// A note event as the engine's voice controller takes it; none for the kinds
// it does not use (vibrato, program change).
std::optional<quorl::midi::MidiEvent>
note_event(const quillory::framework::TimedEvent& event) noexcept;

// The four envelope and four LFO settings of a frame: each envelope time,
// sustain, LFO rate and beats whose offset (targets 48..71 in order) is not
// 0 is moved in its normalized range and snapped to its step; a zero offset
// takes the plain value. Shape, retrigger and sync as they are.
ModulatorSettings
modulator_settings(const ZephylControls& controls,
                   const std::array<float, mod::kModulatorTargetCount>& offsets) noexcept;
// The same from `unmodulated`, the settings read with no offsets since the
// controls last changed: only the fields with a non-zero offset are read
// again.
ModulatorSettings
modulator_settings(const ZephylControls& controls, const ModulatorSettings& unmodulated,
                   const std::array<float, mod::kModulatorTargetCount>& offsets) noexcept;
// The same made in place: `settings` holds `unmodulated`'s value in every
// field whose bit is clear in `moved` (bit k: the field of offset k), as
// after an earlier call that returned `moved`. Only the fields moved then or
// by these offsets are written; returns the fields these offsets move.
std::uint32_t remodulate(const ZephylControls& controls, const ModulatorSettings& unmodulated,
                         const std::array<float, mod::kModulatorTargetCount>& offsets,
                         std::uint32_t moved, ModulatorSettings& settings) noexcept;

} // namespace ferrant
