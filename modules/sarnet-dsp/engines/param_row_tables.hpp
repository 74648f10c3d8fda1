/*
 * Describes the adjustable values of eighteen engines as constant tables and gathers them into one
 * array indexed by engine number. A row gives a short name, a label, the choice names (empty
 * braces for a plain number), the starting value, the lowest, the highest and a flag, which is set
 * only in rows whose lowest value is above zero. ENGINE_SPECS holds views, not copies, which is
 * sound because the tables live as long as the program. Its order is the engine number: omni, in
 * tenth place, is engine 9, and a table put in between would renumber those after it.
 */
#pragma once
// Parameter rows of engines 1 to 18. Row k is value k of the engine's patch.

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/graph/memory_param_rows.hpp"

#include <array>
#include <span>
#include <string_view>

namespace sarnet::dsp {

namespace spec_choices {
using C = std::string_view;
// A list needs one name for each whole number in its row's range: five bodies for 0 to 4. The
// array size is written by hand; a size larger than the list still compiles and leaves empty names
// at the end. Reordering the names changes what a number already set stands for. The off_on list
// used by many rows is found through this namespace too, but comes in with the includes.
inline constexpr std::array<C, 5> kick_body{"Drumhead", "Wood / table", "Inverted bucket",
                                            "Glass / bottle", "Steel shell"};
inline constexpr std::array<C, 6> kick_beater{"Soft felt",    "Hard felt",   "Rubber",
                                              "Wood / stick", "Palm / hand", "Padded fist"};
inline constexpr std::array<C, 3> chain_topology{"Ring", "Branch", "Mesh"};
inline constexpr std::array<C, 3> chain_mode{"Interference", "Populations", "Bonds"};
inline constexpr std::array<C, 2> chain_freeze{"Evolving", "Frozen"};
inline constexpr std::array<C, 3> air_mode{"Trace", "Carriers", "Difference"};
inline constexpr std::array<C, 3> snow_mode{"Branches", "Outline", "Edges"};
inline constexpr std::array<C, 3> ring_pattern{"Circulating", "Driven", "Collision"};
inline constexpr std::array<C, 3> ring_pickup{"Excitation", "Recovery", "Difference"};
inline constexpr std::array<C, 3> race_pattern{"Single", "Overtaking pair", "Head-on pair"};
inline constexpr std::array<C, 3> race_pickup{"Compression", "Velocity", "Force"};
// Ember and contact both have a value called material, but the numbers do not carry over: 0 is
// Wood here and Copper there.
inline constexpr std::array<C, 3> ember_material{"Wood", "Harmonic", "Glass"};
// Close to garden_mode but not interchangeable with it: number 1 is Orbit here and Fold there, and
// this list has no Glass.
inline constexpr std::array<C, 4> learning_mode{"Prism", "Orbit", "Fold", "Braid"};
inline constexpr std::array<C, 3> contact_material{"Copper", "Brass", "Carbon"};
inline constexpr std::array<C, 4> garden_mode{"Prism", "Fold", "Braid", "Glass"};
// The row that uses this list runs from 3 to 6, not from 0. With the names taken from the lowest
// value up, the number of points is 512 >> value: 3 gives 64, 4 gives 32 and 6 gives 8.
inline constexpr std::array<C, 4> loom_bottleneck{"64 points", "32 points", "16 points",
                                                  "8 points"};
// The first three names and their numbers agree with garden_mode; only number 3 differs, Porcelain
// in place of Glass.
inline constexpr std::array<C, 4> loom_mode{"Prism", "Fold", "Braid", "Porcelain"};
inline constexpr std::array<C, 2> percolation_fresh{"Repeating", "Fresh"};
inline constexpr std::array<C, 4> percolation_channel{"RGB", "R", "G", "B"};
// Each step doubles the count, so number n stands for 64 << n: the row's starting value of 2 is
// 256 modes, and 3 is the full 512.
inline constexpr std::array<C, 4> ubiquitin_modes{"64", "128", "256", "512"};
inline constexpr std::array<C, 2> ubiquitin_band{"Full range", "Below 5 THz"};
inline constexpr std::array<C, 2> ubiquitin_mapping{"Log", "Linear"};
inline constexpr std::array<C, 2> ubiquitin_excitation{"Field impulse", "Thermal"};
inline constexpr std::array<C, 3> ubiquitin_axis{"X", "Y", "Z"};
} // namespace spec_choices

namespace spec_rows {
namespace c = spec_choices;

// The level is in decibels and ends at 0, so this row can only lower the output; the starting -9
// dB is a gain of about 0.35. Strike force stops at 0.25, so the range holds no strike without
// force. Cutting the previous tail starts on and the audition loop off.
inline constexpr std::array<ParamSpec, 23> kick{{
    {"body", "Body", c::kick_body, 0, 0, 4, false},
    {"beater", "Beater", c::kick_beater, 0, 0, 5, false},
    {"size", "Body size", {}, 1.0, 0.6, 1.8, false},
    {"tune", "Fine tuning", {}, 0.0, -12, 12, false},
    {"decay", "Bass decay", {}, 0.65, 0.12, 2.2, false},
    {"damp", "Damping", {}, 0.65, 0, 1, false},
    {"shape", "Stiffness / shape", {}, 0.3, 0, 1, false},
    {"low", "Low weight", {}, 0.7, 0, 1, false},
    {"air", "Cavity", {}, 0.25, 0, 1, false},
    {"depth", "Cavity depth", {}, 0.6, 0, 1, false},
    {"position", "Strike position", {}, 0.18, 0, 0.9, false},
    {"hard", "Hardness", {}, 0.45, 0, 1, false},
    {"mass", "Beater mass", {}, 0.55, 0, 1, false},
    {"force", "Strike force", {}, 0.85, 0.25, 1, false},
    {"impact", "Impact", {}, 0.28, 0, 1, false},
    {"drop", "Pitch drop", {}, 16, 0, 36, false},
    {"fall", "Drop time", {}, 0.035, 0.008, 0.18, false},
    {"tone", "Brightness", {}, 0.73, 0, 1, false},
    {"drive", "Drive", {}, 0.12, 0, 1, false},
    {"level", "Output dB", {}, -9, -24, 0, false},
    {"bpm", "Tempo", {}, 120, 40, 240, false},
    {"choke", "Cut previous tail", c::off_on, 1, 0, 1, false},
    {"loop_on", "Audition loop", c::off_on, 0, 0, 1, false},
}};

// The levels per qudit are a count from 2 to 4, but the row has no choice names, so nothing in it
// marks the value as a whole number. Echo and volume end at 0.55 and 0.65 rather than 1: code that
// treats them as full fractions would never see the top of its scale.
inline constexpr std::array<ParamSpec, 13> chain{{
    {"dimension", "Levels per qudit", {}, 3, 2, 4, false},
    {"topology", "Network", c::chain_topology, 0, 0, 2, false},
    {"mode", "Readout", c::chain_mode, 0, 0, 2, false},
    {"motion", "Motion", {}, 0.65, 0, 3, false},
    {"coupling", "Link strength", {}, 0.8, 0, 2.5, false},
    {"mixing", "Level mixing", {}, 0.75, 0, 2.5, false},
    {"brightness", "Brightness", {}, 0.62, 0, 1, false},
    {"width", "Stereo width", {}, 0.65, 0, 1, false},
    {"attack", "Attack", {}, 0.035, 0.008, 1.5, false},
    {"release", "Release", {}, 0.55, 0.03, 3, false},
    {"space", "Echo", {}, 0.18, 0, 0.55, false},
    {"volume", "Volume", {}, 0.45, 0, 0.65, false},
    {"freeze", "Freeze", c::chain_freeze, 0, 0, 1, false},
}};

// All plain numbers here run from 0 to 1, the root note included: it is a position within a range
// and not a note number. Its starting value is 9/28 written out to double precision, so shortening
// the digits would shift it slightly.
inline constexpr std::array<ParamSpec, 8> air{{
    {"tune", "Tuning", {}, 0.72, 0.0, 1.0, false},
    {"near", "Proximity", {}, 0.53, 0.0, 1.0, false},
    {"pitch", "Root note", {}, 0.32142857142857145, 0.0, 1.0, false},
    {"sweep", "Sweep rate", {}, 0.56, 0.0, 1.0, false},
    {"hold", "Peak decay", {}, 0.45, 0.0, 1.0, false},
    {"traffic", "Packet traffic", {}, 0.47, 0.0, 1.0, false},
    {"level", "Output", {}, 0.6, 0.0, 1.0, false},
    {"mode", "Readout", c::air_mode, 0.0, 0.0, 2.0, false},
}};

// Unlike the air table's root note, the pitch here is on a scale of 36 to 72, starting at 48. The
// post's two coordinates are fractions from 0 to 1. The level ends at -3 dB, so full scale is
// outside the range.
inline constexpr std::array<ParamSpec, 6> egress{{
    {"speed", "Crowd speed", {}, 1.0, 0.25, 2.5, false},
    {"post", "Post", c::off_on, 1.0, 0.0, 1.0, false},
    {"x", "Post X", {}, 0.56, 0.0, 1.0, false},
    {"y", "Post Y", {}, 0.13, 0.0, 1.0, false},
    {"pitch", "Pitch", {}, 48.0, 36.0, 72.0, false},
    {"level", "Level dB", {}, -13.0, -40.0, -3.0, false},
}};

// Melt, echo and volume are on a scale of 0 to 100, where the chain table uses fractions for its
// echo and volume. A starting echo of 18 here corresponds to 0.18 there, so values cannot be
// copied between the two without scaling.
inline constexpr std::array<ParamSpec, 7> snow{{
    {"mode", "Shape reading", c::snow_mode, 0, 0, 2, false},
    {"angle", "Scan angle", {}, 17, 0, 30, false},
    {"melt", "Melt", {}, 18, 0, 100, false},
    {"attack", "Attack", {}, 0.02, 0.005, 1.5, false},
    {"release", "Release", {}, 0.65, 0.03, 4, false},
    {"space", "Echo", {}, 18, 0, 100, false},
    {"volume", "Volume", {}, 64, 0, 100, false},
}};

// The lowest playback speed is exactly 1/2048, eleven halvings below the starting value. That
// start is also the highest value, so the speed can only be reduced. Heater power may pass 1, up
// to 1.4, and can be set to 0 separately from the heater switch, which starts on.
inline constexpr std::array<ParamSpec, 9> tube{{
    {"rate", "Tube rate", {}, 140, 35, 600, true},
    {"heat", "Heater power", {}, 0.8, 0, 1.4, false},
    {"at", "Heater position", {}, 0.24, 0.08, 0.92, false},
    {"lag", "Heat-response lag", {}, 0.1, 0.02, 0.4, true},
    {"warm", "Warm / cool time", {}, 1.4, 0.25, 8, true},
    {"loss", "Acoustic loss", {}, 0.018, 0.006, 0.06, true},
    {"level", "Output", {}, 0.12, 0, 0.35, false},
    {"heater", "Heater", c::off_on, 1, 0, 1, false},
    {"speed", "Playback speed", {}, 1, 0.00048828125, 1, true},
}};

// The speed row has the same range as the tube's, but sits in the middle here, with the two
// choices after it: values must be found by each table's own order. Coupling cannot reach 0, its
// lowest value being 0.4, while the DC drive starts there.
inline constexpr std::array<ParamSpec, 9> ring{{
    {"rate", "Field rate", {}, 1000, 20, 2400, true},
    {"threshold", "Firing threshold", {}, 0.035, 0.005, 0.14, false},
    {"recovery", "Recovery rate", {}, 0.8, 0.25, 2.5, true},
    {"coupling", "Neighbor coupling", {}, 1.8, 0.4, 4, true},
    {"drive", "DC drive", {}, 0, 0, 1, false},
    {"level", "Output", {}, 0.16, 0, 0.35, false},
    {"speed", "Playback speed", {}, 1, 0.00048828125, 1, true},
    {"pattern", "Starting pattern", c::ring_pattern, 0, 0, 2, false},
    {"pickup", "Pickup", c::ring_pickup, 0, 0, 2, false},
}};

// The starting arrangement is number 1, so an untouched patch begins with an overtaking pair and
// not with the first name in the list. The next pulse's height may go slightly above 1, to 1.05.
// Loss starts at 0 and nonlinearity can be taken down to 0.
inline constexpr std::array<ParamSpec, 8> racetrack{{
    {"rate", "Travel rate", {}, 100, 5, 600, true},
    {"height", "Next pulse height", {}, 0.82, 0.25, 1.05, false},
    {"beta", "Nonlinearity", {}, 1, 0, 1.8, false},
    {"loss", "Loss", {}, 0, 0, 1, false},
    {"level", "Output", {}, 0.14, 0, 0.35, false},
    {"speed", "Playback speed", {}, 1, 0.00048828125, 1, true},
    {"pattern", "Starting arrangement", c::race_pattern, 1, 0, 2, false},
    {"pickup", "Pickup", c::race_pickup, 0, 0, 2, false},
}};

// The first five rows have the order and the starting values of the fields of omni::Tone. At the
// starting cutoff and resonance the spectrum skips its low-pass altogether; a cutoff of at least
// 80 keeps the division by it finite. Pulse width ends at 0.5 because a width of 0.6 has the same
// harmonic strengths as 0.4. Any sub octave above 0 halves the table's fundamental, which makes
// the table about twice as long before whole periods are divided out.
inline constexpr std::array<ParamSpec, 10> omni{{
    {"pulse", "Pulse width", {}, 0.5, 0.1, 0.5, false},
    {"body", "Omni body", {}, 1.0, 0.0, 1.0, false},
    {"cutoff", "Filter cutoff", {}, 16000.0, 80.0, 16000.0, true},
    {"resonance", "Resonance", {}, 0.0, 0.0, 1.0, false},
    {"sub", "Sub octave", {}, 0.0, 0.0, 1.0, false},
    {"attack", "Attack", {}, 0.01, 0.005, 2.0, true},
    {"decay", "Decay", {}, 0.15, 0.01, 3.0, true},
    {"sustain", "Sustain", {}, 1.0, 0.0, 1.0, false},
    {"release", "Release", {}, 0.18, 0.02, 4.0, true},
    {"volume", "Volume", {}, 0.7, 0.0, 1.0, false},
}};

// Every row runs from 0 to 1 with no choices, so a range check cannot tell two swapped rows apart;
// only the order does. Quantum scale is the one value that starts at 0.
inline constexpr std::array<ParamSpec, 8> piano{{
    {"hammer", "Hammer hardness", {}, 0.5, 0.0, 1.0, false},
    {"stiffness", "String stiffness", {}, 0.25, 0.0, 1.0, false},
    {"coupling", "Energy exchange", {}, 0.42, 0.0, 1.0, false},
    {"decay", "Ring time", {}, 0.54, 0.0, 1.0, false},
    {"memory", "Material memory", {}, 0.38, 0.0, 1.0, false},
    {"quantum", "Quantum scale", {}, 0.0, 0.0, 1.0, false},
    {"room", "Room", {}, 0.18, 0.0, 1.0, false},
    {"volume", "Volume", {}, 0.68, 0.0, 1.0, false},
}};

// The first fifteen rows are fractions from 0 to 1; the note, on a scale of 24 to 84, and the
// choices follow. Auto-feed and drone start on and freeze starts off.
inline constexpr std::array<ParamSpec, 20> ember{{
    {"heat", "Heat", {}, 0.62, 0, 1, false},
    {"air", "Air / oxygen", {}, 0.6, 0, 1, false},
    {"water", "Moisture", {}, 0.32, 0, 1, false},
    {"resin", "Volatiles", {}, 0.55, 0, 1, false},
    {"strength", "Strength", {}, 0.55, 0, 1, false},
    {"spread", "Heat spread", {}, 0.45, 0, 1, false},
    {"evolution", "Evolution", {}, 0.4, 0, 1, false},
    {"crackle", "Crackle", {}, 0.72, 0, 1, false},
    {"hiss", "Hiss", {}, 0.42, 0, 1, false},
    {"roar", "Roar", {}, 0.65, 0, 1, false},
    {"body", "Pitched body", {}, 0.3, 0, 1, false},
    {"ring", "Body decay", {}, 0.38, 0, 1, false},
    {"tone", "Brightness", {}, 0.65, 0, 1, false},
    {"space", "Space", {}, 0.22, 0, 1, false},
    {"level", "Output", {}, 0.55, 0, 1, false},
    {"note", "Note", {}, 48.0, 24.0, 84.0, false},
    {"material", "Resonator", c::ember_material, 0.0, 0, 2, false},
    {"feed", "Auto-feed", c::off_on, 1.0, 0, 1, false},
    {"drone", "Drone", c::off_on, 1.0, 0, 1, false},
    {"freeze", "Freeze", c::off_on, 0.0, 0, 1, false},
}};

// Frequency is given in hertz here, not as a note number. Training speed can be 0, which is
// separate from the learning switch: both are on at the start, at 1. Curiosity, color coupling,
// self-listening and the three stereo rows start at 0, so those begin without effect on their
// scales.
inline constexpr std::array<ParamSpec, 16> learning{{
    {"pitch", "Frequency", {}, 440.0, 25.0, 4000.0, true},
    {"tension", "Tension", {}, 0.45, 0.0, 1.0, false},
    {"momentum", "Momentum", {}, 0.35, 0.0, 1.0, false},
    {"curiosity", "Curiosity", {}, 0.0, 0.0, 1.0, false},
    {"color", "Color coupling", {}, 0.0, 0.0, 1.0, false},
    {"feedback", "Self-listening", {}, 0.0, 0.0, 1.0, false},
    {"speed", "Training speed", {}, 1.0, 0.0, 16.0, false},
    {"lag", "Initial reluctance", {}, 5.0, 0.1, 12.0, false},
    {"mode", "Color transform", c::learning_mode, 0.0, 0.0, 3.0, false},
    {"width", "Stereo divergence", {}, 0.0, 0.0, 1.0, false},
    {"detune", "L/R detune", {}, 0.0, 0.0, 35.0, false},
    {"phase", "Right phase", {}, 0.0, 0.0, 1.0, false},
    {"level", "Output dB", {}, -18.0, -48.0, -6.0, false},
    {"learn", "Learning", c::off_on, 1.0, 0.0, 1.0, false},
    {"explore", "Explore", c::off_on, 0.0, 0.0, 1.0, false},
    {"freeze", "Freeze timbre", c::off_on, 0.0, 0.0, 1.0, false},
}};

// The drone starts off here, while it starts on in the ember, garden, prism and loom tables; code
// that applies one common starting state to them would change this one. The level is a fraction,
// not decibels.
inline constexpr std::array<ParamSpec, 13> contact{{
    {"depth", "Plug depth", {}, 0.72, 0.0, 1.0, false},
    {"pressure", "Pressure", {}, 0.62, 0.0, 1.0, false},
    {"wear", "Wear", {}, 0.28, 0.0, 1.0, false},
    {"voltage", "Voltage", {}, 0.56, 0.0, 1.0, false},
    {"resonance", "Resonance", {}, 0.48, 0.0, 1.0, false},
    {"motion", "Motion", {}, 0.08, 0.0, 1.0, false},
    {"rate", "Motion rate", {}, 0.33, 0.0, 1.0, false},
    {"tone", "Brightness", {}, 0.66, 0.0, 1.0, false},
    {"release", "Release", {}, 0.34, 0.0, 1.0, false},
    {"space", "Space", {}, 0.22, 0.0, 1.0, false},
    {"level", "Level", {}, 0.65, 0.0, 1.0, false},
    {"material", "Contact material", c::contact_material, 0.0, 0.0, 2.0, false},
    {"drone", "Drone", c::off_on, 0.0, 0.0, 1.0, false},
}};

// The highest frequency is 2400, above the 2000 of prism and loom, and the detune goes to 40 where
// theirs stops at 35. A value valid here can therefore be out of range in those tables despite the
// same names.
inline constexpr std::array<ParamSpec, 14> garden{{
    {"pitch", "Frequency", {}, 110.0, 25.0, 2400.0, true},
    {"spread", "Spread", {}, 0.42, 0.0, 1.0, false},
    {"memory", "Memory", {}, 0.6, 0.0, 1.0, false},
    {"coupling", "Exchange", {}, 0.24, 0.0, 1.0, false},
    {"select", "Selection", {}, 0.25, 0.0, 1.0, false},
    {"color", "Color", {}, 0.32, 0.0, 1.0, false},
    {"motion", "Motion", {}, 0.22, 0.0, 1.0, false},
    {"width", "Stereo", {}, 0.7, 0.0, 1.0, false},
    {"detune", "L/R detune", {}, 9.0, 0.0, 40.0, false},
    {"phase", "Right phase", {}, 0.13, 0.0, 1.0, false},
    {"level", "Output dB", {}, -18.0, -48.0, -6.0, false},
    {"drone", "Drone", c::off_on, 1.0, 0.0, 1.0, false},
    {"evolve", "Evolve", c::off_on, 1.0, 0.0, 1.0, false},
    {"mode", "Color readout", c::garden_mode, 0.0, 0.0, 3.0, false},
}};

// The four heads are separate switches in rows 12 to 15, counted from 0, so head i is value 12 +
// i; a row added before them would break that sum. All four start on. The mode row borrows the
// garden's list of names, so a change to that list shows up in both engines.
inline constexpr std::array<ParamSpec, 20> prism{{
    {"pitch", "Frequency", {}, 110.0, 25.0, 2000.0, true},
    {"context", "Context", {}, 0.65, 0.0, 1.0, false},
    {"focus", "Focus", {}, 0.55, 0.0, 1.0, false},
    {"depth", "Attention", {}, 0.62, 0.0, 1.0, false},
    {"feedback", "Recursion", {}, 0.58, 0.0, 1.0, false},
    {"color", "Color", {}, 0.38, 0.0, 1.0, false},
    {"motion", "Drift", {}, 0.24, 0.0, 1.0, false},
    {"width", "Stereo", {}, 0.8, 0.0, 1.0, false},
    {"detune", "L/R detune", {}, 8.0, 0.0, 35.0, false},
    {"phase", "Right phase", {}, 0.17, 0.0, 1.0, false},
    {"decay", "Tail", {}, 0.55, 0.0, 1.0, false},
    {"level", "Output dB", {}, -18.0, -48.0, -6.0, false},
    {"head0", "Phase head", c::off_on, 1.0, 0.0, 1.0, false},
    {"head1", "Contour head", c::off_on, 1.0, 0.0, 1.0, false},
    {"head2", "Distance head", c::off_on, 1.0, 0.0, 1.0, false},
    {"head3", "Contrast head", c::off_on, 1.0, 0.0, 1.0, false},
    {"hold", "Hold memory", c::off_on, 0.0, 0.0, 1.0, false},
    {"evolve", "Evolve", c::off_on, 1.0, 0.0, 1.0, false},
    {"drone", "Drone", c::off_on, 1.0, 0.0, 1.0, false},
    {"mode", "Color transform", c::garden_mode, 0.0, 0.0, 3.0, false},
}};

// The bottleneck starts at 4, which is the second name in its list and not the fifth, because its
// range begins at 3. Reading a name by the bare value would run past the four names. The overall
// skip and the fine, middle and coarse skips are separate values, and all four can be 0.
inline constexpr std::array<ParamSpec, 19> loom{{
    {"pitch", "Frequency", {}, 110.0, 25.0, 2000.0, true},
    {"bottleneck", "Bottleneck", c::loom_bottleneck, 4.0, 3.0, 6.0, false},
    {"skip", "Skip", {}, 0.65, 0.0, 1.0, false},
    {"color", "Color", {}, 0.38, 0.0, 1.0, false},
    {"feedback", "Recursion", {}, 0.64, 0.0, 1.0, false},
    {"rate", "Rebuild rate", {}, 0.68, 0.0, 1.0, false},
    {"fine", "Fine skips", {}, 0.8, 0.0, 1.0, false},
    {"middle", "Middle skips", {}, 0.65, 0.0, 1.0, false},
    {"coarse", "Coarse skips", {}, 0.7, 0.0, 1.0, false},
    {"detail", "Seed detail", {}, 0.22, 0.0, 1.0, false},
    {"motion", "Drift", {}, 0.2, 0.0, 1.0, false},
    {"width", "Stereo", {}, 0.8, 0.0, 1.0, false},
    {"detune", "L/R detune", {}, 8.0, 0.0, 35.0, false},
    {"phase", "Right phase", {}, 0.13, 0.0, 1.0, false},
    {"decay", "Tail", {}, 0.6, 0.0, 1.0, false},
    {"level", "Output dB", {}, -18.0, -48.0, -6.0, false},
    {"mode", "Color transform", c::loom_mode, 0.0, 0.0, 3.0, false},
    {"freeze", "Freeze", c::off_on, 0.0, 0.0, 1.0, false},
    {"drone", "Drone", c::off_on, 1.0, 0.0, 1.0, false},
}};

// The starting rate is the equal-tempered frequency of C3 with A at 440 Hz, which agrees with the
// label. It differs a little from the Omni divider chain, where note 48 comes to about 130.71 Hz.
// The pitch offset reaches 24 either way and starts at 0.
inline constexpr std::array<ParamSpec, 8> percolation{{
    {"rate", "Circuit rate at C3", {}, 130.8127826503, 0.25, 2000.0, true},
    {"density", "Centre density", {}, 0.6, 0.0, 1.0, false},
    {"gradient", "Density gradient", {}, 0.4, 0.0, 1.0, false},
    {"fresh", "New forest each cycle", c::percolation_fresh, 1.0, 0.0, 1.0, false},
    {"channel", "Binary readout", c::percolation_channel, 0.0, 0.0, 3.0, false},
    {"smooth", "Edge softness", {}, 0.15, 0.0, 1.0, false},
    {"volume", "Output level", {}, 0.45, 0.0, 1.0, false},
    {"pitch_offset", "Pitch offset", {}, 0.0, -24.0, 24.0, false},
}};

// Each row limits only its own value. Floor and ceiling ranges overlap from 11 to 18000, so a
// floor of 5000 with a ceiling of 1000 fits both rows; code reading the pair cannot take their
// order from this table.
inline constexpr std::array<ParamSpec, 9> ubiquitin{{
    {"modes", "Active modes", c::ubiquitin_modes, 2.0, 0.0, 3.0, false},
    {"band", "Molecular band", c::ubiquitin_band, 0.0, 0.0, 1.0, false},
    {"mapping", "Frequency mapping", c::ubiquitin_mapping, 0.0, 0.0, 1.0, false},
    {"low", "Mapped floor", {}, 40.0, 10.0, 18000.0, true},
    {"high", "Mapped ceiling", {}, 14000.0, 11.0, 22000.0, true},
    {"excitation", "Excitation", c::ubiquitin_excitation, 0.0, 0.0, 1.0, false},
    {"axis", "Field direction", c::ubiquitin_axis, 0.0, 0.0, 2.0, false},
    {"level", "Output level", {}, 0.65, 0.0, 1.0, false},
    {"release", "Release", {}, 0.35, 0.03, 8.0, true},
}};

} // namespace spec_rows

// Spec tables of engines 1 to 18 by engine index; entry 0 is empty because
// engine 0 keeps its rows in `MEMORY`.
inline constexpr std::array<std::span<const ParamSpec>, Engine::count> ENGINE_SPECS{{
    {},
    spec_rows::kick,
    spec_rows::chain,
    spec_rows::air,
    spec_rows::egress,
    spec_rows::snow,
    spec_rows::tube,
    spec_rows::ring,
    spec_rows::racetrack,
    spec_rows::omni,
    spec_rows::piano,
    spec_rows::ember,
    spec_rows::learning,
    spec_rows::contact,
    spec_rows::garden,
    spec_rows::prism,
    spec_rows::loom,
    spec_rows::percolation,
    spec_rows::ubiquitin,
}};

} // namespace sarnet::dsp
