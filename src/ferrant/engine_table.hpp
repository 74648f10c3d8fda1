/*
 * Describes the engine's host parameters as compile-time data: one row each, with range, default,
 * step, unit, labels and flags. The label arrays come before the table because the rows keep spans
 * over them instead of copies. A row's place in the table is its place in the host's order, so
 * order matters as much as content. Other code picks single rows by id through engine_row, as
 * migration does to find the defaults it inserts.
 */
#pragma once
// The 62 host parameters of one oscillator engine, in host order. The first
// 22 are the firmware bytes of the colour circuit, in byte order.

#include "modules/quorl-dsp/color_order.hpp"
#include "modules/quorl-dsp/firmware.hpp"
#include "modules/quorl-dsp/moth_output.hpp"
#include "src/ferrant/param_row.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace ferrant {

// The static_assert after the table compares this with the real number of rows, so a row added or
// dropped alone stops the build. It checks the total, not the order, which has to be kept by hand.
inline constexpr std::size_t kEngineParamCount = 62;
// The fw_ rows at the head of the table: four nodes of three bytes make 12, two outputs bring it
// to 14, the feedback source to 15 and seven knobs to 22. Counting from zero, row 14 is
// fw_feedback and row 22 is midi_trigger, the first one past the firmware.
inline constexpr std::size_t kFirmwareParamCount = quorl::firmware::kConfigBytes;

// A name's position is the stored value, and rows::choice takes the maximum from the array's size:
// two names give 0 to 1. Reordering them would change what saved states mean.
inline constexpr std::array<std::string_view, 2> kEngineModeNames = {"Original", "SU(3)"};
// Four names give the range 0 to 3. The settings reader turns 4 and above into Mid, so a fifth
// name here would not by itself add a fifth source.
inline constexpr std::array<std::string_view, 4> kInputSourceNames = {"Mid", "Left", "Right",
                                                                      "Side"};

namespace engine_labels {
// References, so the host shows the very arrays the DSP modules define. The ranges in the rows are
// separate literals: a name added in a module also needs the maximum raised in each row that uses
// the list.
inline constexpr auto& kNodeOps = quorl::firmware::kOpNames;
inline constexpr auto& kSignals = quorl::firmware::kSignalNames;
inline constexpr auto& kFeedback = quorl::firmware::kLoopSourceNames;
// Shared by the seven fw_knob rows, each of which defaults to its own number, so the default
// assignment is the identity.
inline constexpr auto& kKnobs = quorl::firmware::kControlNames;
inline constexpr auto& kByteOrders = quorl::color_order::kOrderNames;
inline constexpr auto& kMothModes = quorl::moth_output::kModeNames;
} // namespace engine_labels

// clang-format off
inline constexpr ParamRow kEngineRows[] = {
    rows::labelled("fw_n1_op", "FW Node 1 Operation", 0, 8, 0, engine_labels::kNodeOps),
    rows::labelled("fw_n1_a", "FW Node 1 A", 0, 9, 0, engine_labels::kSignals),
    rows::labelled("fw_n1_b", "FW Node 1 B", 0, 9, 1, engine_labels::kSignals),
    rows::labelled("fw_n2_op", "FW Node 2 Operation", 0, 8, 0, engine_labels::kNodeOps),
    rows::labelled("fw_n2_a", "FW Node 2 A", 0, 9, 1, engine_labels::kSignals),
    rows::labelled("fw_n2_b", "FW Node 2 B", 0, 9, 0, engine_labels::kSignals),
    rows::labelled("fw_n3_op", "FW Node 3 Operation", 0, 8, 0, engine_labels::kNodeOps),
    rows::labelled("fw_n3_a", "FW Node 3 A", 0, 9, 0, engine_labels::kSignals),
    rows::labelled("fw_n3_b", "FW Node 3 B", 0, 9, 1, engine_labels::kSignals),
    rows::labelled("fw_n4_op", "FW Node 4 Operation", 0, 8, 0, engine_labels::kNodeOps),
    rows::labelled("fw_n4_a", "FW Node 4 A", 0, 9, 1, engine_labels::kSignals),
    rows::labelled("fw_n4_b", "FW Node 4 B", 0, 9, 0, engine_labels::kSignals),
    rows::labelled("fw_out_l", "FW Output L", 0, 9, 0, engine_labels::kSignals),
    rows::labelled("fw_out_r", "FW Output R", 0, 9, 1, engine_labels::kSignals),
    rows::labelled("fw_feedback", "FW Feedback", 0, 8, 0, engine_labels::kFeedback),
    rows::labelled("fw_knob_0", "FW Knob Rate", 0, 6, 0, engine_labels::kKnobs),
    rows::labelled("fw_knob_1", "FW Knob Feedback", 0, 6, 1, engine_labels::kKnobs),
    rows::labelled("fw_knob_2", "FW Knob Color", 0, 6, 2, engine_labels::kKnobs),
    rows::labelled("fw_knob_3", "FW Knob Twist", 0, 6, 3, engine_labels::kKnobs),
    rows::labelled("fw_knob_4", "FW Knob Drive", 0, 6, 4, engine_labels::kKnobs),
    rows::labelled("fw_knob_5", "FW Knob Wet", 0, 6, 5, engine_labels::kKnobs),
    rows::labelled("fw_knob_6", "FW Knob Output", 0, 6, 6, engine_labels::kKnobs),
    rows::toggle("midi_trigger", "MIDI triggered circuit", false),
    rows::integer("voice_limit", "Voices", 1, 16, 16),
    rows::stepped("glissando_ms", "Glissando", 0.0f, 2000.0f, 0.0f, 1.0f, RowText::Glissando),
    rows::toggle("mpe", "MPE", true),
    rows::number("bend_range", "Pitch bend range", 0.0f, 96.0f, 2.0f, " st"),
    rows::number("mpe_bend_range", "MPE bend range", 0.0f, 96.0f, 48.0f, " st"),
    rows::toggle("subhex", "Subhex", false),
    rows::integer("dyn_mode", "DYN", 0, 7, 0),
    rows::integer("lab_mode", "LAB", 0, 11, 0),
    rows::toggle("lab_clip_enabled", "Lab Clip", false),
    rows::stepped("lab_clip_l", "Lab Clip L* Offset", -100.0f, 100.0f, 20.0f, 0.1f),
    rows::stepped("lab_clip_a", "Lab Clip a* Offset", -128.0f, 127.0f, 45.0f, 0.1f),
    rows::stepped("lab_clip_b", "Lab Clip b* Offset", -128.0f, 127.0f, 0.0f, 0.1f),
    rows::labelled("color_order", "RGB byte order", 0, 5, 0, engine_labels::kByteOrders),
    rows::toggle("palette21", "21 Colors", false),
    rows::toggle("octave_down", "Octave Down", false),
    rows::toggle("anna", "8D", false),
    rows::labelled("moth_mode", "Moth Dance", 0, 2, 0, engine_labels::kMothModes),
    rows::toggle("icosik", "Icosik color encoding", false),
    rows::choice("engine_mode", "Synthesis engine", 0, kEngineModeNames),
    rows::skewed("su3_rate", "SU(3) Circuit rate", 2.0f, 2000.0f, 160.0f, " Hz"),
    rows::number("su3_feedback", "SU(3) State feedback", 0.0f, 1.0f, 0.42f),
    rows::number("su3_mix", "SU(3) Mixing", 0.0f, 1.0f, 0.62f),
    rows::number("su3_twist", "SU(3) Phase twist", -1.0f, 1.0f, 0.22f),
    rows::number("su3_drive", "SU(3) Input influence", 0.0f, 1.0f, 0.28f),
    rows::number("su3_wet", "SU(3) Dry / wet", 0.0f, 1.0f, 1.0f),
    rows::number("su3_level", "SU(3) Output level", 0.0f, 0.3f, 0.08f),
    rows::skewed("rate", "Circuit rate", 2.0f, 4000.0f, 2.0f, " Hz"),
    rows::number("feedback", "B feedback", 0.0f, 1.0f, 0.65f),
    rows::number("wet", "Dry / wet", 0.0f, 1.0f, 0.5f),
    rows::number("gain", "Output level", 0.0f, 0.35f, 0.0f),
    rows::choice("source", "Input source", 0, kInputSourceNames),
    rows::number("cnot", "CNOT", 0.0f, 1.0f, 1.0f),
    rows::toggle("cnot_toggle_ui", "CNOT toggle control", true, rows::ParamFlags::NotAutomatable),
    rows::toggle("bypass", "Bypass", false, rows::ParamFlags::Bypass),
    rows::transform("engine_blend", "SU(3) Engine Blend"),
    rows::transform("anna_amount", "8D Amount"),
    rows::transform("palette21_amount", "21 Colors Amount"),
    rows::transform("subhex_amount", "Subhex Amount"),
    rows::toggle("transform_knobs", "Transform knob controls", false, rows::ParamFlags::NotAutomatable),
};
// clang-format on

static_assert(std::size(kEngineRows) == kEngineParamCount);

// The search runs in the compiler, so the id must be a constant. The reference points into
// kEngineRows, which lasts as long as the program, so its address may be kept in constexpr tables.
consteval const ParamRow& engine_row(std::string_view id) {
    return find_row(kEngineRows, id);
}

} // namespace ferrant
