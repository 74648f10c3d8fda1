/*
 * Holds the factory sounds as compact tables and writes a chosen one into a fresh parameter tree.
 * A sound's list gives three oscillator lanes, filters, envelopes, LFOs, cross-modulation depths
 * and modulation routes. Building goes lane by lane, engine first, because parameter ids are
 * looked up in the rows of the engine the instance currently runs. The first three modulation rows
 * connect envelopes 1 to 3 to the oscillators' output levels, and a sound's own routes follow.
 * Unknown ids are skipped without an error during building, so a separate check goes through the
 * tables and reports them as text.
 */
#include "src/sarnet/zephyl_factory_sounds.hpp"

#include "framework/params/param_ptr.hpp"
#include "modules/sarnet-dsp/engines/param_rows.hpp"

#include <cmath>
#include <limits>

namespace sarnet::zephyl::zephyl_presets {

namespace fw = quillory::framework;
namespace dsp = sarnet::dsp;

// The position is the sound's identity: `configured_factory` takes it as its index, `kLists` holds
// the matching list at the same place, and `list_problems` takes the name from here. Moving or
// inserting an entry means doing the same in `kLists` and adjusting the index 6 that
// `configured_factory` tests for.
const std::array<FactorySound, kFactoryCount> kFactorySounds{{
    {"Initialize", "Init", "Learning Oscillator",
     "A pure sine from the Learning Oscillator on oscillator A."},
    {"Felt and Air", "Keys", "Material Piano \u00b7 Learning Oscillator \u00b7 Airtrace",
     "Soft mallets, a swelling Learning Oscillator and a breath layer; the strike opens the "
     "filter while the sustain drifts."},
    {"Forest Chimes", "Plucks", "State Garden \u00b7 Airtrace \u00b7 Prism Attention",
     "Garden chimes excite a whispering Airtrace overtone and Prism reflection with stepped "
     "selection and resonant movement."},
    {"Magnetic Glass", "Textures",
     "Prism Attention \u00b7 Soliton Racetrack \u00b7 Learning Oscillator",
     "Prism glass struck by a brief Learning modulator; Soliton adds a metallic edge as the ring "
     "depth swells."},
    {"Winter Canopy", "Pads", "Snowflake \u00b7 Color Loom \u00b7 State Garden",
     "Snowflake, Color Loom and distant Garden bells drift through a slow, moving canopy of "
     "filters and stereo motion."},
    {"After the Ember", "Textures", "EMBER \u00b7 CONTACT \u00b7 Learning Oscillator",
     "Pitched EMBER, resonating contacts and a smoky Learning voice pulse through separate "
     "filters."},
    {"Memory Material Init", "Init", "Memory Material",
     "The original Sarnet Zephyl starting patch with Memory Material."},
    {"Velvet Bass", "Bass", "Learning Oscillator \u00b7 Kick Foundry \u00b7 State Garden",
     "A mono Learning bass with a palm-strike transient and a resonant Garden edge; the filter "
     "snaps then breathes."},
    {"Prism Pluck", "Plucks", "Prism Attention \u00b7 Learning Oscillator \u00b7 Kick Foundry",
     "A bright Prism pluck with a delayed high-passed Learning answer and a short glass-body pick "
     "that phase-modulates the attack."},
    {"Glass Keys", "Keys", "Material Piano \u00b7 State Garden \u00b7 Color Loom",
     "Material Piano and Garden glass keys, struck by a short Color Loom modulator with a moving "
     "band-pass shimmer."},
    {"Neon Drift", "Pads", "Color Loom \u00b7 Learning Oscillator \u00b7 State Garden",
     "Three swelling layers: Loom, Learning and Garden, with opposing filter movement, stereo "
     "drift and rising cross-modulation."},
    {"Feral Circuit", "Leads",
     "Learning Oscillator \u00b7 Prism Attention \u00b7 Soliton Racetrack",
     "A mono Learning lead snarls through Prism and Soliton cross-modulation, with an "
     "envelope-driven flutter and stepped ring depth."},
}};

// In alphabetical order. Every type used in the table above appears here once.
const std::array<std::string_view, 7> kSoundTypes{"Bass", "Init",   "Keys",    "Leads",
                                                  "Pads", "Plucks", "Textures"};

namespace {

// ------------------------------------------------------------ list form

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

// One oscillator: its engine, its place in the mixer and its engine settings. The ids in `params`
// have a meaning only together with `engine`, since engines share names such as "level" and
// "color" but not their rows.
struct Lane {
    std::int32_t engine;
    // Index into `kOscillatorRoutes`.
    std::int32_t route;
    // A fraction from 0 to 1; `pan` runs from -1 to 1.
    float level;
    float pan;
    // Written to the instance's voices parameter; sounds 7 and 11 use 1, the ones described as
    // mono.
    std::int32_t voices;
    // A view of one of the arrays below, which live as long as the program. Parameters left out
    // keep the value the new tree gave them.
    std::span<const EngineSetting> params;
};

// One filter's settings. There is no on/off field because `build` switches both filters on for
// every listed sound.
struct Filter {
    float cutoff;
    float resonance;
    // Index into `kFilterKinds`; the default 0 is "Low pass", so low-pass entries leave it out.
    std::int32_t kind = 0;
};

// Attack, decay and release are in seconds, sustain is a fraction from 0 to 1.
struct Envelope {
    float attack, decay, sustain, release;
};

// One LFO. Entries that run free stop after `retrigger` and take the defaults for the rest.
struct Lfo {
    float hz;
    std::int32_t shape;
    bool retrigger;
    bool sync = false;
    // NaN stands for "not given", and `build` then leaves the tree's default of 1 beat per cycle.
    // Each synced entry below gives a number.
    float beats = kUnset;
};

// A fixed depth for one ordered oscillator pair; `pair` indexes `cross_fm` or `ring`, which share
// the same order.
struct PairDepth {
    std::size_t pair;
    float depth;
};

// A modulation row from row 4 on: a module destination, or (oscillator
// set) a parameter of that oscillator's engine.
struct Route {
    // Index into `kModSources`, where 1 to 4 are the envelopes and 5 to 8 the LFOs.
    std::int32_t source;
    // Index into `kModDestinations`; 0 and not read when `oscillator` is set.
    std::int32_t destination;
    // 0 to 2 for oscillators A to C, or -1 for a module destination. `build` and `list_problems`
    // both tell the two kinds apart by the sign.
    int oscillator;
    // Looked up in the rows of the oscillator's engine when the sound is built; empty for a module
    // destination.
    std::string_view param;
    float amount;
};

// Everything `build` writes for one sound. The arrays have a fixed size and are written in full,
// while the spans may be shorter or empty and leave the remaining parameters at their defaults.
struct SoundList {
    std::array<Lane, kOscillatorCount> lanes;
    float master;
    std::array<Filter, kFilterCount> filters;
    std::array<Envelope, kEnvelopeCount> envelopes;
    // LFOs beyond the end of the list keep the tree's defaults; entries after the fourth would be
    // ignored.
    std::span<const Lfo> lfos;
    std::span<const PairDepth> fm;
    std::span<const PairDepth> ring;
    // Three of the 16 modulation rows are taken by the voice envelopes, so 13 routes fit. The
    // longest lists below have 8.
    std::span<const Route> routes;
};

// Positions in `kOscillatorRoutes`, so the numbers must follow any change of order there.
constexpr std::int32_t kDirect = 0, kFilterA = 1, kFilterB = 2;
// Positions in `kLfoShapes`; 2 and 3, saw and square, are not used by these sounds.
constexpr std::int32_t kSine = 0, kTriangle = 1, kSampleHold = 4;
// Positions in `kFilterKinds`.
constexpr std::int32_t kHighPass = 1, kBandPass = 2;
// Positions in the order A → B, A → C, B → A, B → C, C → A, C → B, with the modulating oscillator
// first. CA = 4 therefore means C modulates A.
constexpr std::size_t AB = 0, BA = 2, BC = 3, CA = 4, CB = 5;

// Runs at compile time only. A name that is not in the list reaches the throw, which is not a
// constant expression, so a misspelled source or destination stops the build instead of producing
// a wrong index. The match is exact, including the arrow characters in names such as "FM B → A".
template <std::size_t N>
consteval std::int32_t index_of(const std::array<std::string_view, N>& list,
                                std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (list[i] == text) return static_cast<std::int32_t>(i);
    }
    throw "no such entry";
}

consteval std::int32_t source(std::string_view text) {
    return index_of(kModSources, text);
}

// A row to a module destination.
consteval Route to(std::string_view from, std::string_view destination, float amount) {
    // The -1 marks a module destination and the parameter id stays empty.
    return Route{source(from), index_of(kModDestinations, destination), -1, {}, amount};
}

// A row to parameter `param` of oscillator `osc`'s engine ('A' to 'C').
consteval Route at(std::string_view from, char osc, std::string_view param, float amount) {
    // 'B' - 'A' is 1, the index of oscillator B. The source name is checked by the compiler, but
    // the parameter id is not, because the matching engine is known only to the sound's lane;
    // `list_problems` checks it.
    return Route{source(from), 0, osc - 'A', param, amount};
}

// Sound 1, Felt and Air.
constexpr EngineSetting kFeltA[] = {{"hammer", 0.22f}, {"stiffness", 0.32f}, {"coupling", 0.61f},
                                    {"decay", 0.76f},  {"memory", 0.38f},    {"quantum", 0.17f},
                                    {"room", 0.14f},   {"volume", 0.38f}};
// Values are in the parameter's own units, not normalized: "speed" 4.8 and "level" -20 are
// converted by `put`. The order of the entries has no effect, since each is found by its id.
constexpr EngineSetting kFeltB[] = {{"tension", 0.32f}, {"momentum", 0.58f}, {"curiosity", 0.31f},
                                    {"color", 0.19f},   {"feedback", 0.35f}, {"speed", 4.8f},
                                    {"lag", 0.25f},     {"mode", 1},         {"width", 0.58f},
                                    {"detune", 6},      {"level", -20}};
constexpr EngineSetting kFeltC[] = {{"tune", 0.81f}, {"near", 0.26f},    {"sweep", 0.14f},
                                    {"hold", 0.72f}, {"traffic", 0.19f}, {"level", 0.36f},
                                    {"mode", 2}};
constexpr Lfo kFeltLfos[] = {{0.19f, kSine, false}, {0.27f, kTriangle, false}};
// Five routes, which land in modulation rows 4 to 8. Each refers to its LFO by name, so LFO 1 and
// LFO 2 here are the two entries of `kFeltLfos` in order.
constexpr Route kFeltRoutes[] = {
    to("Envelope 4", "Filter A Cutoff", 0.39f), to("LFO 1", "Oscillator B Pan", 0.29f),
    at("LFO 2", 'B', "color", 0.12f),           to("Envelope 2", "FM B \u2192 A", 0.28f),
    at("Envelope 4", 'A', "quantum", 0.18f),
};

// Sound 2, Forest Chimes.
constexpr EngineSetting kChimesA[] = {
    {"spread", 0.72f}, {"memory", 0.79f}, {"coupling", 0.14f}, {"select", 0.28f}, {"color", 0.43f},
    {"motion", 0.08f}, {"width", 0.48f},  {"detune", 4.2f},    {"mode", 1},       {"level", -17}};
constexpr EngineSetting kChimesB[] = {{"tune", 0.72f}, {"near", 0.35f},    {"sweep", 0.12f},
                                      {"hold", 0.15f}, {"traffic", 0.26f}, {"level", 0.22f},
                                      {"mode", 1}};
constexpr EngineSetting kChimesC[] = {{"context", 0.24f},  {"focus", 0.86f}, {"depth", 0.59f},
                                      {"feedback", 0.32f}, {"color", 0.57f}, {"motion", 0.14f},
                                      {"width", 0.6f},     {"detune", 12},   {"head1", 0},
                                      {"head3", 0},        {"mode", 2},      {"level", -19}};
// The first LFO is synced at half a beat per cycle, yet its 0.32 Hz is written to the rate
// parameter all the same. The third entry is needed because a route below uses LFO 3.
constexpr Lfo kChimesLfos[] = {
    {0.32f, kSampleHold, true, true, 0.5f}, {0.17f, kSine, false}, {0.23f, kTriangle, false}};
// Seven routes for rows 4 to 10. Envelope 4 appears twice, as a source may feed several rows.
constexpr Route kChimesRoutes[] = {
    at("LFO 1", 'A', "select", 0.23f),          to("LFO 2", "Filter A Cutoff", 0.17f),
    to("LFO 3", "Oscillator C Pan", 0.4f),      to("Envelope 4", "FM B \u2192 A", 0.09f),
    to("Envelope 4", "Filter B Cutoff", 0.45f), at("LFO 2", 'C', "color", -0.13f),
    to("Envelope 1", "Ring C \u2192 A", 0.13f),
};

// Sound 3, Magnetic Glass.
constexpr EngineSetting kGlassA[] = {{"context", 0.78f},  {"focus", 0.44f}, {"depth", 0.83f},
                                     {"feedback", 0.74f}, {"color", 0.73f}, {"motion", 0.05f},
                                     {"width", 0.3f},     {"detune", 3.4f}, {"head0", 0},
                                     {"mode", 3},         {"level", -20}};
constexpr EngineSetting kGlassB[] = {{"height", 0.82f}, {"beta", 0.26f}, {"loss", 0.12f},
                                     {"level", 0.19f},  {"pattern", 2},  {"pickup", 1}};
constexpr EngineSetting kGlassC[] = {{"tension", 0.78f}, {"momentum", 0.18f}, {"curiosity", 0.67f},
                                     {"color", 0.73f},   {"feedback", 0.25f}, {"speed", 9.8f},
                                     {"lag", 0.14f},     {"mode", 2},         {"width", 0.2f},
                                     {"level", -10}};
constexpr Lfo kGlassLfos[] = {{0.43f, kSine, false}, {0.22f, kTriangle, false}};
// This fixed C → A depth of 0.16 is also the destination of the first route below, where Envelope
// 3 works on it with 0.37.
constexpr PairDepth kGlassFm[] = {{CA, 0.16f}};
// The ring list of this sound is empty, so the B → A ring depth named here starts from the default
// of 0.
constexpr Route kGlassRoutes[] = {
    to("Envelope 3", "FM C \u2192 A", 0.37f),   to("Envelope 4", "Ring B \u2192 A", 0.43f),
    to("Envelope 1", "Filter A Cutoff", 0.34f), to("LFO 1", "Filter B Cutoff", 0.28f),
    at("LFO 2", 'A', "focus", 0.22f),           to("LFO 2", "Oscillator B Pan", 0.35f),
};

// Sound 4, Winter Canopy.
constexpr EngineSetting kCanopyA[] = {{"mode", 1},       {"angle", 7.5f},   {"melt", 37},
                                      {"attack", 0.12f}, {"release", 2.9f}, {"space", 8},
                                      {"volume", 46}};
constexpr EngineSetting kCanopyB[] = {
    {"bottleneck", 6}, {"skip", 0.77f},   {"color", 0.62f},  {"feedback", 0.27f}, {"rate", 0.23f},
    {"fine", 0.85f},   {"middle", 0.43f}, {"coarse", 0.16f}, {"detail", 0.47f},   {"width", 0.8f},
    {"detune", 8.5f},  {"mode", 1},       {"level", -20}};
constexpr EngineSetting kCanopyC[] = {{"spread", 0.52f}, {"memory", 0.83f}, {"coupling", 0.62f},
                                      {"select", 0.77f}, {"color", 0.22f},  {"motion", 0.04f},
                                      {"width", 0.4f},   {"level", -23}};
constexpr Lfo kCanopyLfos[] = {
    {0.11f, kSine, false}, {0.073f, kTriangle, false}, {0.29f, kSine, false}};
// LFO 2 pans oscillators A and B with 0.32 and -0.32, so the two move in opposite directions.
constexpr Route kCanopyRoutes[] = {
    to("LFO 1", "Filter A Cutoff", 0.24f),   to("LFO 2", "Oscillator A Pan", 0.32f),
    to("LFO 2", "Oscillator B Pan", -0.32f), to("Envelope 4", "Filter B Cutoff", 0.29f),
    at("LFO 3", 'B', "color", 0.15f),        to("Envelope 4", "Ring C \u2192 A", 0.16f),
    to("LFO 1", "FM B \u2192 C", 0.028f),
};

// Sound 5, After the Ember.
constexpr EngineSetting kEmberA[] = {
    {"heat", 0.72f},    {"air", 0.36f},   {"water", 0.61f}, {"resin", 0.18f}, {"strength", 0.4f},
    {"crackle", 0.17f}, {"hiss", 0.22f},  {"roar", 0.19f},  {"body", 0.82f},  {"ring", 0.77f},
    {"tone", 0.38f},    {"space", 0.08f}, {"level", 0.36f}, {"material", 2}};
constexpr EngineSetting kEmberB[] = {{"depth", 0.85f},   {"pressure", 0.3f},   {"wear", 0.46f},
                                     {"voltage", 0.38f}, {"resonance", 0.79f}, {"motion", 0.02f},
                                     {"tone", 0.23f},    {"release", 0.72f},   {"space", 0.05f},
                                     {"level", 0.28f},   {"material", 2},      {"drone", 1}};
constexpr EngineSetting kEmberC[] = {{"tension", 0.24f}, {"momentum", 0.63f}, {"curiosity", 0.49f},
                                     {"color", 0.34f},   {"feedback", 0.27f}, {"speed", 5.7f},
                                     {"lag", 0.4f},      {"mode", 3},         {"width", 0.35f},
                                     {"level", -19}};
// Both LFOs are synced, one cycle in 4 beats and one in 1 beat, and neither restarts on a MIDI
// note.
constexpr Lfo kEmberLfos[] = {{0.31f, kTriangle, false, true, 4.0f},
                              {0.17f, kSampleHold, false, true, 1.0f}};
// The FM and ring depths named here have no fixed part in this sound, because both of its depth
// lists are empty.
constexpr Route kEmberRoutes[] = {
    to("LFO 1", "Filter A Cutoff", 0.29f), at("LFO 2", 'A', "air", 0.18f),
    at("LFO 1", 'B', "pressure", 0.2f),    to("Envelope 4", "FM C \u2192 A", 0.11f),
    to("LFO 1", "Ring B \u2192 C", 0.18f), to("LFO 2", "Oscillator C Pan", 0.27f),
};

// Sound 7, Velvet Bass.
constexpr EngineSetting kVelvetA[] = {{"tension", 0.57f}, {"momentum", 0.62f}, {"curiosity", 0.56f},
                                      {"color", 0.51f},   {"feedback", 0.37f}, {"speed", 7.4f},
                                      {"lag", 0.12f},     {"mode", 2},         {"width", 0.04f},
                                      {"level", -13}};
constexpr EngineSetting kVelvetB[] = {
    {"body", 1},      {"beater", 4},    {"size", 1.3f}, {"decay", 0.17f}, {"damp", 0.82f},
    {"shape", 0.43f}, {"low", 0.81f},   {"air", 0.03f}, {"hard", 0.21f},  {"impact", 0.42f},
    {"drop", 7},      {"fall", 0.018f}, {"tone", 0.3f}, {"level", -19}};
constexpr EngineSetting kVelvetC[] = {
    {"spread", 0.23f}, {"memory", 0.43f}, {"coupling", 0.73f}, {"select", 0.31f}, {"color", 0.57f},
    {"motion", 0.01f}, {"width", 0.1f},   {"detune", 0},       {"mode", 3},       {"level", -14}};
// The first LFO is synced at half a beat and retriggered; its rate parameter is also the
// destination of the last route below.
constexpr Lfo kVelvetLfos[] = {{1.0f, kTriangle, true, true, 0.5f}, {0.31f, kSine, false}};
constexpr PairDepth kVelvetFm[] = {{CA, 0.28f}};
// Filter A's cutoff is the destination of two rows, Envelope 4 with 0.6 and LFO 1 with 0.09.
// Nothing requires a destination to be used once.
constexpr Route kVelvetRoutes[] = {
    to("Envelope 4", "Filter A Cutoff", 0.6f),  to("Envelope 4", "FM C \u2192 A", 0.57f),
    to("Envelope 3", "Filter B Cutoff", 0.47f), to("LFO 1", "Filter A Cutoff", 0.09f),
    at("LFO 2", 'A', "color", 0.11f),           to("Envelope 4", "LFO 1 Rate", 0.34f),
};

// Sound 8, Prism Pluck.
constexpr EngineSetting kPluckA[] = {{"context", 0.18f},  {"focus", 0.88f}, {"depth", 0.71f},
                                     {"feedback", 0.37f}, {"color", 0.61f}, {"motion", 0.05f},
                                     {"width", 0.41f},    {"detune", 2.4f}, {"head2", 0},
                                     {"head3", 0},        {"mode", 2},      {"level", -16}};
constexpr EngineSetting kPluckB[] = {{"tension", 0.83f}, {"momentum", 0.29f}, {"curiosity", 0.78f},
                                     {"color", 0.69f},   {"feedback", 0.15f}, {"speed", 11.7f},
                                     {"lag", 0.12f},     {"mode", 2},         {"width", 0.66f},
                                     {"detune", 6},      {"level", -18}};
constexpr EngineSetting kPluckC[] = {{"body", 3},       {"beater", 2},   {"size", 0.63f},
                                     {"decay", 0.17f},  {"damp", 0.74f}, {"hard", 0.61f},
                                     {"impact", 0.35f}, {"drop", 2},     {"fall", 0.014f},
                                     {"tone", 0.88f},   {"level", -19}};
constexpr Lfo kPluckLfos[] = {{0.65f, kSine, false, true, 1.5f}, {0.28f, kTriangle, false}};
// Six routes for rows 4 to 9. Depths may be very small, such as the 0.045 from Envelope 2 to the B
// → A FM depth.
constexpr Route kPluckRoutes[] = {
    to("Envelope 1", "Filter A Cutoff", 0.66f), to("Envelope 4", "FM C \u2192 A", 0.23f),
    to("Envelope 2", "FM B \u2192 A", 0.045f),  to("LFO 1", "Oscillator B Pan", 0.32f),
    at("LFO 2", 'A', "context", 0.13f),         to("Envelope 2", "Ring B \u2192 A", 0.13f),
};

// Sound 9, Glass Keys.
constexpr EngineSetting kKeysA[] = {{"hammer", 0.61f}, {"stiffness", 0.77f}, {"coupling", 0.33f},
                                    {"decay", 0.44f},  {"memory", 0.27f},    {"quantum", 0.41f},
                                    {"room", 0.12f},   {"volume", 0.38f}};
constexpr EngineSetting kKeysB[] = {
    {"spread", 0.67f}, {"memory", 0.79f}, {"coupling", 0.12f}, {"select", 0.59f}, {"color", 0.65f},
    {"motion", 0.03f}, {"width", 0.38f},  {"detune", 3.2f},    {"mode", 2},       {"level", -16}};
constexpr EngineSetting kKeysC[] = {{"bottleneck", 3},   {"skip", 0.28f},   {"color", 0.72f},
                                    {"feedback", 0.17f}, {"rate", 0.42f},   {"fine", 0.89f},
                                    {"middle", 0.41f},   {"coarse", 0.19f}, {"detail", 0.73f},
                                    {"width", 0.35f},    {"level", -15}};
constexpr Lfo kKeysLfos[] = {{0.15f, kSine, false}, {0.28f, kTriangle, false}};
// A fixed C → B depth of 0.07, which Envelope 3 modulates through the first route below.
constexpr PairDepth kKeysFm[] = {{CB, 0.07f}};
constexpr Route kKeysRoutes[] = {
    to("Envelope 3", "FM C \u2192 B", 0.2f), to("Envelope 4", "Filter B Cutoff", 0.36f),
    at("LFO 1", 'B', "select", 0.16f),       to("LFO 2", "Oscillator B Pan", 0.24f),
    at("Envelope 4", 'A', "quantum", 0.24f), to("Envelope 4", "Ring C \u2192 A", 0.11f),
};

// Sound 10, Neon Drift.
constexpr EngineSetting kNeonA[] = {
    {"bottleneck", 5}, {"skip", 0.78f},   {"color", 0.53f},  {"feedback", 0.61f}, {"rate", 0.29f},
    {"fine", 0.71f},   {"middle", 0.33f}, {"coarse", 0.84f}, {"detail", 0.42f},   {"motion", 0.06f},
    {"width", 0.8f},   {"detune", 11},    {"mode", 3},       {"level", -21}};
constexpr EngineSetting kNeonB[] = {{"tension", 0.26f}, {"momentum", 0.71f}, {"curiosity", 0.64f},
                                    {"color", 0.46f},   {"feedback", 0.57f}, {"speed", 4.3f},
                                    {"lag", 0.16f},     {"mode", 3},         {"width", 0.68f},
                                    {"detune", 8},      {"level", -18}};
constexpr EngineSetting kNeonC[] = {
    {"spread", 0.81f}, {"memory", 0.68f}, {"coupling", 0.69f}, {"select", 0.71f}, {"color", 0.27f},
    {"motion", 0.08f}, {"width", 0.5f},   {"detune", 17},      {"mode", 1},       {"level", -21}};
// Only the third LFO is synced, at 4 beats per cycle; the first two run at their rates in Hz.
constexpr Lfo kNeonLfos[] = {
    {0.13f, kSine, false}, {0.19f, kTriangle, false}, {0.31f, kSine, false, true, 4.0f}};
// Eight routes for rows 4 to 11. Filters A and B get opposite signs from LFO 1 and LFO 2, and LFO
// 3 pans A and B in opposite directions.
constexpr Route kNeonRoutes[] = {
    to("LFO 1", "Filter A Cutoff", 0.31f),    to("LFO 2", "Filter B Cutoff", -0.25f),
    to("LFO 3", "Oscillator A Pan", 0.32f),   to("LFO 3", "Oscillator B Pan", -0.32f),
    at("LFO 2", 'A', "skip", 0.16f),          at("LFO 1", 'B', "curiosity", 0.14f),
    to("Envelope 4", "FM B \u2192 A", 0.13f), to("LFO 2", "Ring C \u2192 A", 0.11f),
};

// Sound 11, Feral Circuit.
constexpr EngineSetting kFeralA[] = {{"tension", 0.41f}, {"momentum", 0.73f}, {"curiosity", 0.84f},
                                     {"color", 0.72f},   {"feedback", 0.53f}, {"speed", 13.2f},
                                     {"lag", 0.11f},     {"mode", 3},         {"width", 0.28f},
                                     {"detune", 3},      {"level", -15},      {"explore", 1}};
constexpr EngineSetting kFeralB[] = {{"context", 0.42f}, {"focus", 0.76f}, {"depth", 0.88f},
                                     {"feedback", 0.6f}, {"color", 0.87f}, {"width", 0.34f},
                                     {"detune", 4},      {"mode", 3},      {"level", -14}};
constexpr EngineSetting kFeralC[] = {{"height", 1.02f}, {"beta", 0.78f}, {"loss", 0.035f},
                                     {"pattern", 1},    {"pickup", 1},   {"level", 0.16f}};
constexpr Lfo kFeralLfos[] = {{1.0f, kTriangle, true, true, 0.5f},
                              {0.31f, kSampleHold, true, true, 0.25f},
                              {0.8f, kSine, false}};
// B modulates A by a fixed 0.17, and the first route below works on the same depth through
// Envelope 4.
constexpr PairDepth kFeralFm[] = {{BA, 0.17f}};
// The one sound with a fixed ring depth; the other lists leave theirs empty.
constexpr PairDepth kFeralRing[] = {{CA, 0.13f}};
// Eight routes for rows 4 to 11, two of them on filter A's cutoff. The C → B FM depth starts from
// 0, as `kFeralFm` sets only B → A.
constexpr Route kFeralRoutes[] = {
    to("Envelope 4", "FM B \u2192 A", 0.45f), to("Envelope 4", "Filter A Cutoff", 0.46f),
    to("Envelope 3", "FM C \u2192 B", 0.23f), to("LFO 1", "Filter A Cutoff", 0.18f),
    to("LFO 2", "Ring C \u2192 A", 0.32f),    at("LFO 2", 'B', "focus", 0.19f),
    to("Envelope 4", "LFO 1 Rate", 0.73f),    to("LFO 3", "Oscillator B Pan", 0.21f),
};

// The lists of sounds 1 to 11 (entry 5, sound 6, is the defaults with A on
// Memory Material and has no list).
const std::array<std::optional<SoundList>, kFactoryCount> kLists{{
    std::nullopt,
    SoundList{{{{10, kFilterA, 0.7f, -0.08f, 8, kFeltA},
                {12, kFilterA, 0.38f, 0.19f, 8, kFeltB},
                {3, kFilterB, 0.11f, -0.35f, 6, kFeltC}}},
              1.5f,
              {{{2850, 0.16f}, {1050, 0.28f, kHighPass}}},
              {{{0.004f, 0.85f, 0.25f, 0.62f},
                {0.22f, 0.8f, 0.69f, 1.15f},
                {0.07f, 0.35f, 0, 0.18f},
                {0.005f, 0.62f, 0.18f, 0.4f}}},
              kFeltLfos,
              {},
              {},
              kFeltRoutes},
    SoundList{{{{14, kFilterA, 0.62f, -0.25f, 8, kChimesA},
                {3, kFilterB, 0.2f, 0.35f, 6, kChimesB},
                {15, kFilterA, 0.3f, 0.05f, 8, kChimesC}}},
              1.7f,
              {{{5400, 0.2f}, {1100, 0.45f, kBandPass}}},
              {{{0.003f, 1.2f, 0.02f, 1.4f},
                {0.12f, 0.48f, 0, 0.72f},
                {0.045f, 0.9f, 0.1f, 1.3f},
                {0, 0.19f, 0, 0.1f}}},
              kChimesLfos,
              {},
              {},
              kChimesRoutes},
    SoundList{{{{15, kFilterA, 0.68f, -0.12f, 6, kGlassA},
                {8, kFilterB, 0.23f, 0.23f, 6, kGlassB},
                {12, kFilterA, 0.12f, -0.4f, 6, kGlassC}}},
              1.3f,
              {{{2700, 0.39f}, {1450, 0.31f, kBandPass}}},
              {{{0.025f, 0.75f, 0.48f, 1.1f},
                {0.002f, 0.36f, 0.1f, 0.45f},
                {0.002f, 0.42f, 0.04f, 0.35f},
                {0.3f, 0.85f, 0.32f, 0.6f}}},
              kGlassLfos,
              kGlassFm,
              {},
              kGlassRoutes},
    SoundList{{{{5, kFilterA, 0.38f, -0.42f, 4, kCanopyA},
                {16, kFilterB, 0.47f, 0.4f, 6, kCanopyB},
                {14, kFilterA, 0.22f, 0, 6, kCanopyC}}},
              1.5f,
              {{{1900, 0.26f}, {4800, 0.18f}}},
              {{{0.58f, 1.2f, 0.56f, 2.7f},
                {1.3f, 0.65f, 0.82f, 2.2f},
                {0.025f, 1.6f, 0.08f, 1.6f},
                {2.4f, 1.2f, 0.6f, 2}}},
              kCanopyLfos,
              {},
              {},
              kCanopyRoutes},
    SoundList{{{{11, kFilterA, 0.31f, 0, 6, kEmberA},
                {13, kFilterB, 0.18f, -0.24f, 6, kEmberB},
                {12, kFilterA, 0.4f, 0.18f, 6, kEmberC}}},
              1.7f,
              {{{1100, 0.23f}, {720, 0.41f, kBandPass}}},
              {{{0.075f, 1.25f, 0.3f, 1.8f},
                {0.8f, 1.4f, 0.55f, 2.2f},
                {0.34f, 0.85f, 0.65f, 1.7f},
                {0.006f, 0.7f, 0.1f, 0.5f}}},
              kEmberLfos,
              {},
              {},
              kEmberRoutes},
    std::nullopt,
    SoundList{{{{12, kFilterA, 0.83f, 0, 1, kVelvetA},
                {1, kDirect, 0.3f, 0, 1, kVelvetB},
                {14, kFilterB, 0.24f, 0, 1, kVelvetC}}},
              0.45f,
              {{{430, 0.36f}, {970, 0.43f, kBandPass}}},
              {{{0.004f, 0.26f, 0.61f, 0.16f},
                {0, 0.082f, 0, 0.035f},
                {0.014f, 0.23f, 0.05f, 0.12f},
                {0, 0.16f, 0, 0.09f}}},
              kVelvetLfos,
              kVelvetFm,
              {},
              kVelvetRoutes},
    SoundList{{{{15, kFilterA, 0.63f, -0.27f, 8, kPluckA},
                {12, kFilterB, 0.38f, 0.35f, 8, kPluckB},
                {1, kFilterA, 0.2f, 0.05f, 4, kPluckC}}},
              1.75f,
              {{{1650, 0.32f}, {3300, 0.19f, kHighPass}}},
              {{{0.001f, 0.38f, 0.02f, 0.72f},
                {0.13f, 0.64f, 0.08f, 1},
                {0, 0.044f, 0, 0.028f},
                {0, 0.12f, 0.03f, 0.15f}}},
              kPluckLfos,
              {},
              {},
              kPluckRoutes},
    SoundList{{{{10, kFilterA, 0.54f, -0.18f, 8, kKeysA},
                {14, kFilterB, 0.54f, 0.24f, 8, kKeysB},
                {16, kFilterA, 0.18f, 0, 8, kKeysC}}},
              1.75f,
              {{{6900, 0.16f}, {3100, 0.34f, kBandPass}}},
              {{{0.001f, 0.78f, 0.04f, 0.45f},
                {0.019f, 1.4f, 0.13f, 1.45f},
                {0.002f, 0.19f, 0, 0.08f},
                {0.001f, 0.44f, 0.01f, 0.18f}}},
              kKeysLfos,
              kKeysFm,
              {},
              kKeysRoutes},
    SoundList{{{{16, kFilterA, 0.44f, -0.37f, 6, kNeonA},
                {12, kFilterB, 0.48f, 0.33f, 6, kNeonB},
                {14, kFilterA, 0.28f, 0, 6, kNeonC}}},
              1.4f,
              {{{1200, 0.22f}, {2100, 0.37f}}},
              {{{0.43f, 1.6f, 0.73f, 2},
                {1.1f, 0.76f, 0.61f, 1.65f},
                {1.8f, 0.84f, 0.8f, 2.6f},
                {2.2f, 1.4f, 0.65f, 1.8f}}},
              kNeonLfos,
              {},
              {},
              kNeonRoutes},
    SoundList{{{{12, kFilterA, 0.6f, 0, 1, kFeralA},
                {15, kFilterB, 0.26f, -0.18f, 1, kFeralB},
                {8, kFilterA, 0.19f, 0.2f, 1, kFeralC}}},
              0.85f,
              {{{1200, 0.47f}, {1750, 0.36f, kBandPass}}},
              {{{0.003f, 0.55f, 0.76f, 0.26f},
                {0.001f, 0.23f, 0.12f, 0.16f},
                {0.018f, 0.31f, 0.36f, 0.23f},
                {0, 0.54f, 0.05f, 0.21f}}},
              kFeralLfos,
              kFeralFm,
              kFeralRing,
              kFeralRoutes},
}};

// ------------------------------------------------------------ writing

// Every value goes through its parameter's normalized form, as the
// module's other writes do.
void put(fw::ParamPtr param, float plain) {
    // Switches and integer choices pass through here as floats too, with 1 for on and the list
    // index for a choice.
    param.set_normalized_value(param.preview_normalized(plain));
}

std::span<const dsp::ParamSpec> rows_of(std::uint32_t engine) {
    // An index that names no engine gives no rows, so `position` and `output_parameter` find
    // nothing for it.
    const auto e = dsp::Engine::from_index(engine);
    if (!e) return {};
    return dsp::spec_table(*e);
}

// The result is the row number k that `engine_target` encodes and `put_engine_param` writes to.
// Nothing is returned when the engine has no parameter with that id.
std::optional<std::uint32_t> position(std::uint32_t engine, std::string_view id) {
    const auto rows = rows_of(engine);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k].id == id) return static_cast<std::uint32_t>(k);
    }
    return std::nullopt;
}

std::uint32_t engine_of(const ZephylControls& controls, std::size_t oscillator) {
    // Reads the engine parameter as it stands now, so a caller that wants a sound's engine has to
    // run `lane` for that oscillator first.
    return controls.instances[oscillator]->current_engine().index();
}

std::int32_t engine_target(std::size_t oscillator, std::uint32_t engine, std::uint32_t k) {
    // Oscillator B, engine 12 and parameter 3 give 1 + 2048 + 384 + 3 = 2436. The leading 1 keeps
    // 0 free for "Off". k has to stay below 32, or the value would name a parameter of the next
    // engine.
    return static_cast<std::int32_t>(1 + kOscillatorBlock * oscillator + kEngineBlock * engine + k);
}

// Writes parameter k of the oscillator's engine.
void put_engine_param(Controls& instance, std::uint32_t engine, std::uint32_t k, float value) {
    // Engine 0 keeps its parameters outside `engines`: row 0 is the sustain switch, and rows 1 to
    // 7 are the memory floats 0 to 6. A larger k writes nothing.
    if (engine == 0) {
        if (k == 0) {
            // The same threshold of 0.5 that `WorkerConfig::set_engine_values` uses.
            put(instance.sustain, value >= 0.5f ? 1.0f : 0.0f);
        } else if (k <= 7) {
            put(*instance.memory_floats()[k - 1], value);
        }
        return;
    }
    // `from_index` is dereferenced unchecked, so `engine` must be a valid index; `model` passes
    // the one the instance currently runs. k counts the spec rows, and this list is expected in
    // the same order.
    const auto params = instance.engines.params_of(*dsp::Engine::from_index(engine));
    if (k < params.size()) put(params[k], value);
}

// Expects a freshly made tree. Whatever the list leaves out is not written, so values from an
// earlier sound would remain.
void build(ZephylControls& c, const SoundList& list) {
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        const Lane& l = list.lanes[o];
        // `lane` sets the engine, and `model` then resolves the ids against it. In the other order
        // the settings would go to the engine that was selected before.
        lane(c, o, l.engine, l.route, l.level, l.pan);
        model(c, o, l.params);
    }
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        put(c.instances[o]->voices, static_cast<float>(list.lanes[o].voices));
    }
    put(c.master, list.master);
    for (std::size_t f = 0; f < kFilterCount; ++f) {
        // Filters are off in a new tree, so without this the lanes routed to them would meet a
        // disabled filter.
        put(c.filters[f].filter_enabled, 1.0f);
        put(c.filters[f].filter_cutoff, list.filters[f].cutoff);
        put(c.filters[f].filter_resonance, list.filters[f].resonance);
        put(c.filters[f].filter_kind, static_cast<float>(list.filters[f].kind));
    }
    for (std::size_t e = 0; e < kEnvelopeCount; ++e) {
        const Envelope& env = list.envelopes[e];
        put(c.envelopes[e].env_attack, env.attack);
        put(c.envelopes[e].env_decay, env.decay);
        put(c.envelopes[e].env_sustain, env.sustain);
        put(c.envelopes[e].env_release, env.release);
    }
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        // Row o connects envelope o + 1 to oscillator o: for o = 1, source 2 is "Envelope 2" and
        // drives B's output level. This needs the engines chosen in the first loop. Envelope 4 is
        // left for the sound's own routes.
        voice_envelope(c, o, static_cast<std::int32_t>(1 + o), o);
    }
    // Pairs that are not listed keep a depth of 0.
    for (const PairDepth& p : list.fm) put(c.cross_fm[p.pair].fm_depth, p.depth);
    for (const PairDepth& p : list.ring) put(c.ring[p.pair].ring_depth, p.depth);
    for (std::size_t i = 0; i < list.lfos.size() && i < kLfoCount; ++i) {
        const Lfo& lfo = list.lfos[i];
        put(c.lfos[i].lfo_hz, lfo.hz);
        put(c.lfos[i].lfo_shape, static_cast<float>(lfo.shape));
        put(c.lfos[i].lfo_retrigger, lfo.retrigger ? 1.0f : 0.0f);
        put(c.lfos[i].lfo_sync, lfo.sync ? 1.0f : 0.0f);
        // Writing the NaN of an omitted value would send it through the normalization, so the
        // parameter is skipped instead.
        if (!std::isnan(lfo.beats)) put(c.lfos[i].lfo_beats, lfo.beats);
    }
    for (std::size_t i = 0; i < list.routes.size(); ++i) {
        // Rows 0 to 2 belong to the voice envelopes, so route 0 goes to row 3, the fourth one.
        const std::size_t row = 3 + i;
        // Routes beyond row 15 would be dropped here without a message.
        if (row >= kModRouteCount) break;
        const Route& r = list.routes[i];
        // An engine route fills `mod_engine_target` and leaves `mod_target` at "Off"; a module
        // route does the reverse. On a new tree each row therefore has a single destination.
        if (r.oscillator >= 0) {
            zephyl_factory_sounds::engine_route(
                c, row, r.source, static_cast<std::size_t>(r.oscillator), r.param, r.amount);
        } else {
            put(c.modulation[row].mod_source, static_cast<float>(r.source));
            put(c.modulation[row].mod_target, static_cast<float>(r.destination));
            put(c.modulation[row].mod_amount, r.amount);
        }
    }
}

} // namespace

// Returns the first row that `engine_target_is_output` accepts, or nothing for an unknown engine
// or one without such a row. An engine with both a "volume" and a "level" that qualify would yield
// the earlier one.
std::optional<std::uint32_t> output_parameter(std::uint32_t engine) {
    const auto rows = rows_of(engine);
    for (std::uint32_t k = 0; k < rows.size(); ++k) {
        if (engine_target_is_output(engine, k)) return k;
    }
    return std::nullopt;
}

// The engine selected here decides how later calls to `model`, `voice_envelope` and `engine_route`
// resolve ids for this oscillator. The oscillator index is not checked and must be 0 to 2.
void lane(ZephylControls& controls, std::size_t oscillator, std::int32_t engine, std::int32_t route,
          float level, float pan) {
    put(controls.instances[oscillator]->engine, static_cast<float>(engine));
    OscillatorControls& osc = controls.oscillators[oscillator];
    // Oscillators B and C start switched off, so a lane has to switch its oscillator on.
    put(osc.osc_enabled, 1.0f);
    put(osc.osc_level, level);
    put(osc.osc_pan, pan);
    put(osc.osc_route, static_cast<float>(route));
}

// Ids the engine does not have are passed over and the rest are still written. If an id occurs
// twice, the later value stays.
void model(ZephylControls& controls, std::size_t oscillator, std::span<const EngineSetting> list) {
    const std::uint32_t engine = engine_of(controls, oscillator);
    for (const EngineSetting& s : list) {
        if (const auto k = position(engine, s.id)) {
            put_engine_param(*controls.instances[oscillator], engine, *k, s.value);
        }
    }
}

void voice_envelope(ZephylControls& controls, std::size_t row, std::int32_t envelope,
                    std::size_t oscillator) {
    const std::uint32_t engine = engine_of(controls, oscillator);
    const auto k = output_parameter(engine);
    // Without an output parameter the row keeps its contents, which on a new tree means the
    // envelope is connected to nothing. `list_problems` reports engines of this kind.
    if (!k) return;
    ModRoute& r = controls.modulation[row];
    put(r.mod_source, static_cast<float>(envelope));
    put(r.mod_engine_target, static_cast<float>(engine_target(oscillator, engine, *k)));
    // Full depth, so the envelope controls the whole output level.
    put(r.mod_amount, 1.0f);
}

namespace zephyl_factory_sounds {

void engine_route(ZephylControls& controls, std::size_t row, std::int32_t source,
                  std::size_t oscillator, std::string_view id, float amount) {
    const std::uint32_t engine = engine_of(controls, oscillator);
    const auto k = position(engine, id);
    // An unknown id or a row past the 24 addressable ones leaves the modulation row as it was.
    // `build` does not reuse such a row, so the later routes keep their places.
    if (!k || *k >= kEngineParamLimit) return;
    ModRoute& r = controls.modulation[row];
    put(r.mod_source, static_cast<float>(source));
    put(r.mod_engine_target, static_cast<float>(engine_target(oscillator, engine, *k)));
    put(r.mod_amount, amount);
}

} // namespace zephyl_factory_sounds

// Returns a new tree that the caller owns. Index 0 and any index past the table give the plain
// default tree, so a wrong index is not reported.
std::unique_ptr<ZephylControls> configured_factory(std::size_t index) {
    auto controls = std::make_unique<ZephylControls>();
    // Sound 6 differs from the default tree only in the engine of oscillator A, so it has an empty
    // place in `kLists` and is written here directly.
    if (index == 6) {
        put(controls->instances[0]->engine, 0.0f);
    } else if (index < kLists.size() && kLists[index]) {
        build(*controls, *kLists[index]);
    }
    return controls;
}

// Works on the tables alone and builds no tree. An empty result means that every engine parameter
// id was found, the values lie in range and each lane has an output parameter. Source and module
// destination names need no test, as the compiler has already resolved them.
std::vector<std::string> list_problems() {
    std::vector<std::string> out;
    for (std::size_t s = 0; s < kLists.size(); ++s) {
        if (!kLists[s]) continue;
        const SoundList& list = *kLists[s];
        const std::string sound(kFactorySounds[s].name);
        for (const Lane& l : list.lanes) {
            const auto rows = rows_of(static_cast<std::uint32_t>(l.engine));
            for (const EngineSetting& p : l.params) {
                const auto k = position(static_cast<std::uint32_t>(l.engine), p.id);
                if (!k) {
                    out.push_back(sound + ": factory parameter exists (" + std::string(p.id) + ")");
                    // Without a row there is no range to compare with, and `*k` below would be
                    // read from an empty optional.
                    continue;
                }
                const dsp::ParamSpec& row = rows[*k];
                // The margin absorbs the difference between float and double: 0.1f widens to about
                // 0.1000000015, which would exceed a maximum of 0.1.
                if (p.value < row.min - 0.0001 || p.value > row.max + 0.0001) {
                    out.push_back(sound + ": " + std::string(p.id) + " out of range");
                }
            }
            // `voice_envelope` would write no row for such an engine, and the lane's level would
            // not follow its envelope.
            if (!output_parameter(static_cast<std::uint32_t>(l.engine))) {
                out.push_back(sound + ": preset voice envelope needs an output destination");
            }
        }
        for (const Route& r : list.routes) {
            if (r.oscillator < 0) continue;
            // The engine comes from the sound's own lane, the same one `build` will have selected
            // by the time it writes the route.
            const auto engine = static_cast<std::uint32_t>(
                list.lanes[static_cast<std::size_t>(r.oscillator)].engine);
            const auto k = position(engine, r.param);
            // The same condition under which `engine_route` skips a route, so each route that
            // would be lost in building is listed here. The two must be changed together.
            if (!k || *k >= kEngineParamLimit) {
                out.push_back(sound + ": factory modulation destination exists (" +
                              std::string(r.param) + ")");
            }
        }
    }
    return out;
}

} // namespace sarnet::zephyl::zephyl_presets
