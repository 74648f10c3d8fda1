/*
 * Holds constant tables that describe a slot's parameters by id, label, range, default and unit,
 * along with the names shown for their choices. A choice's value is an index into its name list,
 * so the order of the names is part of what a value means, and the top of a choice's range is tied
 * to the names it can reach. The two modulation lists are each split between a direct parameter
 * and an extended one. The lookup functions at the end are evaluated by the compiler, so code that
 * wants one row names it by id and no search is left for run time.
 */
#pragma once
// The parameter rows of a Ferrant slot's own groups (oscillator lane,
// envelope, LFO, filter, cross-FM pair, modulation row and the slot-wide
// controls) and the modulation source and destination lists.

#include "modules/ferrant-dsp/slot_shape.hpp"
#include "src/ferrant/param_row.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace ferrant {

// Modulation sources: 0..10 through "Source", 11..34 through "Extended source".
inline constexpr std::array<std::string_view, 35> kModSources = {"Off",
                                                                 "Envelope 1",
                                                                 "Envelope 2",
                                                                 "Envelope 3",
                                                                 "Envelope 4",
                                                                 "LFO 1",
                                                                 "LFO 2",
                                                                 "LFO 3",
                                                                 "LFO 4",
                                                                 "Input amplitude",
                                                                 "Input pitch",
                                                                 "Osc A Head A color",
                                                                 "Osc A Head B color",
                                                                 "Osc B Head A color",
                                                                 "Osc B Head B color",
                                                                 "Osc C Head A color",
                                                                 "Osc C Head B color",
                                                                 "Osc A Head A red",
                                                                 "Osc A Head A green",
                                                                 "Osc A Head A blue",
                                                                 "Osc A Head B red",
                                                                 "Osc A Head B green",
                                                                 "Osc A Head B blue",
                                                                 "Osc B Head A red",
                                                                 "Osc B Head A green",
                                                                 "Osc B Head A blue",
                                                                 "Osc B Head B red",
                                                                 "Osc B Head B green",
                                                                 "Osc B Head B blue",
                                                                 "Osc C Head A red",
                                                                 "Osc C Head A green",
                                                                 "Osc C Head A blue",
                                                                 "Osc C Head B red",
                                                                 "Osc C Head B green",
                                                                 "Osc C Head B blue"};
// Cuts kModSources after index 10, "Input pitch", the last name the "Source" row can reach. That
// row takes its labels through this count and its maximum as a literal 10, so a new direct source
// needs both raised together, and it shifts the index of every source behind it. The 24 names from
// 11 on are six head colors (11..16) and then red, green and blue for each head: Osc B Head A
// green is 17 + 3 x 2 + 1 = 24.
inline constexpr std::size_t kDirectSourceCount = 11;

// Modulation destinations: 0..38 through "Destination", 39..71 through
// "Extended destination". Entries 1..71 are also the slot's rack targets.
inline constexpr std::array<std::string_view, 72> kModDestinations = {"Off",
                                                                      "A Rate",
                                                                      "A Feedback",
                                                                      "A CNOT / Mixing",
                                                                      "A Twist (SU3)",
                                                                      "A Input influence (SU3)",
                                                                      "A Wet",
                                                                      "A Output",
                                                                      "A Pan",
                                                                      "B Rate",
                                                                      "B Feedback",
                                                                      "B CNOT / Mixing",
                                                                      "B Twist (SU3)",
                                                                      "B Input influence (SU3)",
                                                                      "B Wet",
                                                                      "B Output",
                                                                      "B Pan",
                                                                      "C Rate",
                                                                      "C Feedback",
                                                                      "C CNOT / Mixing",
                                                                      "C Twist (SU3)",
                                                                      "C Input influence (SU3)",
                                                                      "C Wet",
                                                                      "C Output",
                                                                      "C Pan",
                                                                      "Filter A Cutoff",
                                                                      "Filter A Resonance",
                                                                      "Filter B Cutoff",
                                                                      "Filter B Resonance",
                                                                      "Master",
                                                                      "A Ring depth",
                                                                      "B Ring depth",
                                                                      "C Ring depth",
                                                                      "FM A to B",
                                                                      "FM A to C",
                                                                      "FM B to A",
                                                                      "FM B to C",
                                                                      "FM C to A",
                                                                      "FM C to B",
                                                                      "A Mixer level",
                                                                      "B Mixer level",
                                                                      "C Mixer level",
                                                                      "A Bend range",
                                                                      "A MPE bend range",
                                                                      "B Bend range",
                                                                      "B MPE bend range",
                                                                      "C Bend range",
                                                                      "C MPE bend range",
                                                                      "Envelope 1 Attack",
                                                                      "Envelope 1 Decay",
                                                                      "Envelope 1 Sustain",
                                                                      "Envelope 1 Release",
                                                                      "Envelope 2 Attack",
                                                                      "Envelope 2 Decay",
                                                                      "Envelope 2 Sustain",
                                                                      "Envelope 2 Release",
                                                                      "Envelope 3 Attack",
                                                                      "Envelope 3 Decay",
                                                                      "Envelope 3 Sustain",
                                                                      "Envelope 3 Release",
                                                                      "Envelope 4 Attack",
                                                                      "Envelope 4 Decay",
                                                                      "Envelope 4 Sustain",
                                                                      "Envelope 4 Release",
                                                                      "LFO 1 Rate (Hz)",
                                                                      "LFO 1 Beats (Sync)",
                                                                      "LFO 2 Rate (Hz)",
                                                                      "LFO 2 Beats (Sync)",
                                                                      "LFO 3 Rate (Hz)",
                                                                      "LFO 3 Beats (Sync)",
                                                                      "LFO 4 Rate (Hz)",
                                                                      "LFO 4 Beats (Sync)"};
// Equals the maximum of the "Destination" row; the next entry, 39, is "A Mixer level".
// Destinations are laid out in regular blocks, so an index can be computed and an inserted name
// would shift every block behind it. Lanes take eight entries each from 1: B Output is 1 + 8 x 1 +
// 6 = 15. Envelopes take four each from 48: Envelope 3 Sustain is 48 + 4 x 2 + 2 = 58. LFOs take
// two each from 64: LFO 2 Beats is 64 + 2 x 1 + 1 = 67.
inline constexpr int kLastDirectDestination = 38;

// Indexed by osc_trigger, whose range 0..2 covers exactly these three names. A further mode needs
// the row's maximum raised as well, or it could not be chosen.
inline constexpr std::array<std::string_view, 3> kTriggerModes = {"Free", "MIDI", "Lock"};
// Indexed by osc_route. Value 0 names no filter, so Filter A is 1 and Filter B is 2, one more than
// a filter index counted from zero.
inline constexpr std::array<std::string_view, 3> kFilterInputs = {"Direct", "Filter A", "Filter B"};
// Indexed by lfo_shape, 0..4. Shape is not among the modulation destinations, so no route can move
// a value in this list; it comes from the parameter alone.
inline constexpr std::array<std::string_view, 5> kLfoShapes = {"Sine", "Triangle", "Saw", "Square",
                                                               "Sample and hold"};
// Indexed by filter_kind, 0..3. Comb is not a fifth name because it has a switch of its own that
// overrides this choice: with filter_kind at 2 and filter_comb on the filter is a comb, and
// turning the switch off brings Band pass back.
inline constexpr std::array<std::string_view, 4> kFilterModes = {"Low pass", "High pass",
                                                                 "Band pass", "Notch"};
// Indexed by filter_order, 0..2, which is a setting of the whole slot and not of either filter.
// The two serial orders are separate values, so the value gives the direction as well as the kind
// of connection.
inline constexpr std::array<std::string_view, 3> kFilterConnections = {"Parallel", "A to B",
                                                                       "B to A"};

// clang-format off
// An oscillator lane's own entries, after its 62 engine entries. The
// defaults of "Enabled" and "Trigger mode" depend on the lane and profile;
// "Ring source" names the two other lanes.
inline constexpr ParamRow kOscillatorRows[] = {
    rows::toggle("osc_enabled", "Enabled", false),
    rows::labelled("osc_trigger", "Trigger mode", 0, 2, 0, kTriggerModes),
    rows::number("osc_level", "Level", 0.0f, 1.0f, 1.0f),
    rows::number("osc_pan", "Pan", -1.0f, 1.0f, 0.0f),
    rows::labelled("osc_route", "Filter input", 0, 2, 0, kFilterInputs),
    rows::toggle("osc_ring_bypass", "Bypass ring modulation", false),
    rows::percentage("osc_ring_amount", "Ring modulation", 0.0f, 1.0f, 0.0f),
    rows::integer("osc_ring_source", "Ring source", 0, 1, 0),
};

// The rows stand in the order of each envelope's four modulation destinations: attack, decay,
// sustain, release. Reordering one side alone would pair an offset with the wrong stage wherever
// the two are matched by position. The times start at 0.001 s and not at 0, since a logarithmic
// scale has no place for zero, so the shortest stage is 1 ms. Release reaches 30 s where attack
// and decay stop at 20 s, so one limit cannot serve all three. Sustain is a level held as a
// fraction, 0.7 by default, and not a time.
inline constexpr ParamRow kEnvelopeRows[] = {
    rows::log("env_attack", "Attack", 0.001f, 20.0f, 0.01f, " s"),
    rows::log("env_decay", "Decay", 0.001f, 20.0f, 0.2f, " s"),
    rows::percentage("env_sustain", "Sustain", 0.0f, 1.0f, 0.7f),
    rows::log("env_release", "Release", 0.001f, 30.0f, 0.3f, " s"),
};

// Only lfo_hz and lfo_beats have modulation destinations, two for each LFO with the rate first;
// the three rows between them have none. The two run in opposite senses: a higher rate is faster,
// while more beats per cycle is slower. 0.01 to 40 Hz is a cycle of 100 s down to 25 ms. At 120
// beats per minute the default of 1 beat is a cycle of 0.5 s, and the longest, 32 beats, is 16 s.
inline constexpr ParamRow kLfoRows[] = {
    rows::log("lfo_hz", "Rate", 0.01f, 40.0f, 1.0f, " Hz"),
    rows::labelled("lfo_shape", "Shape", 0, 4, 0, kLfoShapes),
    rows::toggle("lfo_retrigger", "MIDI retrigger", false),
    rows::toggle("lfo_sync", "Tempo sync", false),
    rows::log("lfo_beats", "Beats per cycle", 0.0625f, 32.0f, 1.0f),
};

// A cutoff offset counts in octaves, ten for an offset of 1, and the result is held to the limits
// given here. From the default of 12000 Hz an offset of -0.1 gives 6000 Hz, while +0.1 gives 24000
// Hz, which is clamped to 20000. The range spans just under ten octaves (20 x 1024 = 20480), so a
// full offset can cross it from end to end. Changing the cutoff limits here means changing that
// clamp too.
inline constexpr ParamRow kFilterRows[] = {
    rows::toggle("filter_enabled", "Enabled", false),
    rows::labelled("filter_kind", "Mode", 0, 3, 0, kFilterModes),
    rows::toggle("filter_comb", "Comb", false),
    rows::log("filter_cutoff", "Cutoff", 20.0f, 20000.0f, 12000.0f, " Hz"),
    rows::number("filter_resonance", "Resonance", 0.0f, 1.0f, 0.0f),
};

// The depth is signed and in hertz, with 0 in the middle as no modulation. Three lanes give six
// ordered pairs, the six FM destinations 33..38, so A to B and B to A have separate depths.
inline constexpr ParamRow kFmRows[] = {
    rows::number("fm_depth", "FM depth", -4000.0f, 4000.0f, 0.0f, " Hz"),
};

// "Extended source" and "Extended destination" have texts of their own.
inline constexpr ParamRow kModRouteRows[] = {
    rows::labelled("mod_source", "Source", 0, 10,  0,
                   std::span(kModSources).first(kDirectSourceCount)),
    rows::integer("mod_source_extended", "Extended source", 0, 24, 0),
    rows::labelled("mod_target", "Destination", 0, 38, 0, kModDestinations),
    rows::integer("mod_target_extended", "Extended destination", 0, 33, 0),
    rows::number("mod_amount", "Depth", -1.0f, 1.0f, 0.0f),
};

// The slot's own entries, after every group. "Bypass Zephyl" carries the
// bypass flag only in the patch library's tree.
inline constexpr ParamRow kSlotRows[] = {
    rows::labelled("filter_order", "Filter connection", 0, 2, 0, kFilterConnections),
    rows::number("master", "Master", 0.0f, 1.0f, 1.0f),
    rows::toggle("zephyl_bypass", "Bypass Zephyl", false),
};
// clang-format on

consteval const ParamRow& oscillator_row(std::string_view id) {
    // The lookup runs in the compiler, so the id has to be a constant expression, in practice a
    // literal. The reference may be kept for the whole run, because the result of a consteval call
    // can refer only to an object with static storage. Renaming an id in the table means changing
    // each literal that names it.
    return find_row(kOscillatorRows, id);
}
// The same row serves all four envelopes. It carries the bounds and the default, but not which
// envelope is meant, so the caller has to keep that index itself.
consteval const ParamRow& envelope_row(std::string_view id) {
    return find_row(kEnvelopeRows, id);
}
// As with the envelopes, one row stands for the same control in all four LFOs, so a bound read
// from it holds for each of them.
consteval const ParamRow& lfo_row(std::string_view id) {
    return find_row(kLfoRows, id);
}
// Lets code that limits a cutoff or resonance take the bounds from the table instead of writing 20
// and 20000 a second time. Both filters share the row.
consteval const ParamRow& filter_row(std::string_view id) {
    return find_row(kFilterRows, id);
}
// The table has a single row, yet the lookup still goes by id, so another FM row can be added
// without touching the callers.
consteval const ParamRow& fm_row(std::string_view id) {
    return find_row(kFmRows, id);
}
// A route's source and its destination are each spread over two rows, so code that handles a whole
// route has to look up mod_source with mod_source_extended and mod_target with
// mod_target_extended.
consteval const ParamRow& mod_route_row(std::string_view id) {
    return find_row(kModRouteRows, id);
}
// These controls belong to the slot as a whole, so a row found here stands for one parameter and
// needs no lane, filter or route index beside it.
consteval const ParamRow& slot_row(std::string_view id) {
    return find_row(kSlotRows, id);
}

} // namespace ferrant
