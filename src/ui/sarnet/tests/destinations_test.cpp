// The names the Sarnet editor gives modulation sources and destinations,
// the destination list of a matrix row, the depth a drop starts with, and
// the status of a route under every rule, as tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/destinations.hpp"

namespace quillory::ui::sarnet {
namespace {

using E = ::sarnet::dsp::Engine;

// Checks by tables how modulation routes are numbered, named, listed and judged. A module
// destination is a small number with 0 as Off; an engine destination packs oscillator, engine and
// parameter into 1 + 2048·o + 32·e + k, which leaves 0 free. Destination carries either kind, the
// drop-down list is compared with its labels, and route_status turns a route and a ModuleView into
// a word, a message and a kind. output_of scans the 24 values of k for an engine's output level,
// for tests that need an amplitude; if it finds none it records a failure and returns 0.
std::uint32_t output_of(E engine) {
    for (std::uint32_t k = 0; k < 24; ++k) {
        if (sz::engine_target_is_output(engine.index(), k)) return k;
    }
    ADD_FAILURE() << "no output level on " << engine.name();
    return 0;
}

TEST(SarnetDestinations, LabelsOfModuleAndEngineDestinations) {
    struct Case {
        bool engine;
        std::uint64_t number;
        const char* label;
    };
    // 1 + 2048 + 32 + 3 is oscillator 1 (B), engine 1, parameter 3, while 6145 = 1 + 3 · 2048
    // would need a fourth oscillator. A parameter must also exist on its engine: Memory Material
    // ends at 7 and Kick Foundry at 22, so 1 + 8 and 1 + 32 + 23 fail. The low 32 bits of 2^40 are
    // all zero, so a number narrowed before its range check would read as "Off".
    const Case cases[] = {
        {false, 0, "Off"},
        {false, 1, "Osc A mix level"},
        {false, 2, "Osc A pan"},
        {false, 5, "Osc C mix level"},
        {false, 6, "Osc C pan"},
        {false, 7, "Filter A Cutoff"},
        {false, 10, "Filter B Resonance"},
        {false, 11, "Rack master level"},
        {false, 12, "FM A \u2192 B"},
        {false, 23, "Ring C \u2192 B"},
        {false, 27, "LFO 4 Rate"},
        {false, 28, "Unavailable"},
        {false, std::uint64_t{1} << 40, "Unavailable"},
        {true, 1, "Osc A \u00b7 Memory Material \u00b7 Sustain"},
        {true, 1 + 2048 + 32 + 3, "Osc B \u00b7 Kick Foundry \u00b7 Fine tuning"},
        {true, 0, "Unavailable engine control"},
        {true, 6145, "Unavailable engine control"},
        {true, 1 + 8, "Unavailable engine control"},       // Memory Material has 8
        {true, 1 + 19 * 32, "Unavailable engine control"}, // no engine 19
        {true, 1 + 32 + 24, "Unavailable engine control"}, // k beyond 23
        {true, 1 + 32 + 23, "Unavailable engine control"}, // Kick Foundry has 23
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Destination::label(c.engine, c.number), c.label) << c.engine << " " << c.number;
    }
    // Every valid engine destination decodes back to what made it.
    for (std::size_t o = 0; o < 3; ++o) {
        for (unsigned e = 0; e < E::count; ++e) {
            const E engine = *E::from_index(e);
            // Bounded by the engine's own parameter count and not by the 32 slots the numbering
            // reserves, because the slots past that count must not decode.
            for (std::size_t k = 0; k < engine_parameter_count(engine); ++k) {
                const auto d = decode_engine_destination(engine_destination(o, engine, k));
                // Asserted before d is dereferenced, as reading through an empty optional is
                // undefined.
                ASSERT_TRUE(d) << o << " " << e << " " << k;
                EXPECT_EQ(d->oscillator, o);
                EXPECT_EQ(d->engine, engine);
                EXPECT_EQ(d->parameter, k);
            }
        }
    }
}

TEST(SarnetDestinations, TuningParametersAndSourceNames) {
    struct Case {
        E engine;
        std::size_t k;
        const char* name;
    };
    const Case cases[] = {
        {E::MemoryMaterial, 1, "Rate"},
        {E::KickFoundry, 3, "Fine tuning"},
        {E::Airtrace, 2, "Root note"},
        {E::Egress, 4, "Pitch"},
        {E::ThermoacousticTube, 8, "Playback speed"},
        {E::ExcitableRing, 6, "Playback speed"},
        {E::SolitonRacetrack, 5, "Playback speed"},
        {E::LearningOscillator, 0, "Frequency"},
    };
    std::size_t with = 0;
    // Counting over all engines catches a tuning parameter on an engine that the table lacks,
    // which the loop over the cases could not notice.
    for (unsigned e = 0; e < E::count; ++e) with += tuning_parameter(*E::from_index(e)) ? 1 : 0;
    EXPECT_EQ(with, std::size(cases));
    for (const Case& c : cases) {
        // Compares an optional with a plain index, so an engine that reports no tuning parameter
        // fails here as well.
        ASSERT_EQ(tuning_parameter(c.engine), c.k) << c.engine.name();
        EXPECT_EQ(::sarnet::dsp::spec_table(c.engine)[c.k].name, c.name);
    }
    EXPECT_EQ(source_name(0), "Off");
    EXPECT_EQ(source_name(1), "Envelope 1");
    EXPECT_EQ(source_name(8), "LFO 4");
    // Sources run from 1 to 8, and the first number past the end reads "Off" just like 0.
    EXPECT_EQ(source_name(9), "Off");
    // The short names count from 0, one below the source number: index 2 is source 3 and index 7
    // is source 8.
    EXPECT_EQ(kSourceShortNames[2], "Env 3");
    EXPECT_EQ(kSourceShortNames[7], "LFO 4");
}

TEST(SarnetDestinations, TheListHasOffEachOscillatorsEngineAndTheRackControls) {
    ModuleView view;
    // Oscillator B is off on purpose: its parameters stay in the list, and the heading is what
    // says "Disabled".
    view.enabled = {true, false, true};
    view.engines = {E::MemoryMaterial, E::KickFoundry, E::LearningOscillator};
    const std::vector<DestinationEntry> list = destination_entries(view);
    using Kind = DestinationEntry::Kind;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].text, "Off");
    EXPECT_EQ(list[0].destination, (Destination{false, 0}));
    std::vector<std::string> headings;
    std::size_t separators = 0;
    for (const DestinationEntry& d : list) {
        if (d.kind == Kind::Heading) headings.push_back(d.text);
        separators += d.kind == Kind::Separator ? 1 : 0;
    }
    // One separator for each of the four headings.
    EXPECT_EQ(separators, 4u);
    EXPECT_EQ(headings, (std::vector<std::string>{
                            "Oscillator A \u00b7 Memory Material",
                            "Oscillator B \u00b7 Kick Foundry \u00b7 Disabled",
                            "Oscillator C \u00b7 Learning Oscillator", "Rack controls"}));
    // All eight of Memory Material, "Sustain" first; "Rate" is its tuning.
    EXPECT_EQ(list[3].text, "    Sustain");
    EXPECT_EQ(list[3].destination, (Destination{true, 1}));
    EXPECT_EQ(list[4].text, "    Rate \u00b7 Free mode");
    EXPECT_EQ(list[10].text, "    Level");
    EXPECT_EQ(list[11].kind, Kind::Separator);
    // Returns a copy. After a miss it records a failure and gives a blank entry, so the comparison
    // that follows still has something to read.
    const auto find = [&](const std::string& text) {
        for (const DestinationEntry& d : list) {
            if (d.text == text) return d;
        }
        ADD_FAILURE() << text;
        return DestinationEntry{};
    };
    EXPECT_EQ(find("    Fine tuning \u00b7 Free mode").destination,
              (Destination{true, 1 + 2048 + 32 + 3}));
    // The rack controls 1..27, the mix levels with their hover text.
    const std::size_t rack = list.size() - 27;
    EXPECT_EQ(list[rack - 1].text, "Rack controls");
    for (std::size_t v = 1; v <= 27; ++v) {
        const DestinationEntry& d = list[rack + v - 1];
        EXPECT_EQ(d.destination, (Destination{false, v}));
        EXPECT_EQ(d.text, Destination::label(false, v));
        EXPECT_EQ(d.hover != nullptr, v == 1 || v == 3 || v == 5) << v;
    }
}

TEST(SarnetDestinations, ADropStartsAtFullDepthOnlyForAnEnvelopeOnAnAmplitude) {
    const std::uint64_t kick_out = engine_destination(0, E::KickFoundry, output_of(E::KickFoundry));
    struct Case {
        std::uint64_t source;
        Destination destination;
        float depth;
    };
    // Sources 1 to 4 are envelopes and 5 to 8 are LFOs. Full depth needs an envelope and an
    // amplitude together: a mix level, the master (11) or an engine's output. Envelope 1 on a pan
    // and LFO 1 on a mix level each miss one half, so they start at 0.25.
    const Case cases[] = {
        {1, {false, 1}, 1.0f},       {4, {false, 5}, 1.0f},
        {2, {false, 11}, 1.0f},      {5, {false, 1}, 0.25f},
        {1, {false, 2}, 0.25f},      {6, {false, 7}, 0.25f},
        {1, {true, kick_out}, 1.0f}, {5, {true, kick_out}, 0.25f},
        {1, {true, 1}, 0.25f}, // Memory Material's sustain switch
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_depth(c.source, c.destination), c.depth)
            << c.source << " " << c.destination.label();
    }
}

TEST(SarnetRouteStatus, EveryRuleInItsOrder) {
    ModuleView base;
    base.enabled = {true, true, true};
    // The engines are picked for their rules: Kick Foundry on B has a tuning control and an
    // envelope for each note, while Percolation on C mixes its voices first, so Envelope 1 on its
    // output gets other words.
    base.engines = {E::MemoryMaterial, E::KickFoundry, E::PercolationOscillator};
    // Parameter 3 is Kick Foundry's tuning, which takes part only while running[1] is true. In the
    // base view it is false, so this route pauses although B is enabled.
    const std::uint64_t kick_fine = engine_destination(1, E::KickFoundry, 3);
    const std::uint64_t kick_out = engine_destination(1, E::KickFoundry, output_of(E::KickFoundry));
    const std::uint64_t perc_out =
        engine_destination(2, E::PercolationOscillator, output_of(E::PercolationOscillator));
    // Fills the engine number and leaves the module number at 0, since a module number would win,
    // as the last row shows. The cast to 32 bits loses nothing: valid numbers stay below 6145.
    const auto engine = [](std::int32_t source, std::uint64_t number, float amount) {
        return RouteValues{source, 0, static_cast<std::int32_t>(number), amount};
    };
    const char* kActive = "This route applies modulation when the source is running.";
    const char* kChoose = "Choose a source and a destination.";
    const char* kBypass = "Turn off Sarnet Zephyl bypass to resume this route.";
    const char* kDepth = "Increase or invert the depth to apply modulation.";
    const char* kLoad = "Load Kick Foundry on Oscillator B to resume this route.";
    const char* kFree = "Switch this oscillator to Rate: Free to use its manual tuning control.";
    struct Case {
        const char* what;
        RouteValues route;
        std::function<void(ModuleView&)> change;
        const char* word;
        const char* message;
        StatusKind kind;
    };
    // A change that does nothing and not an empty std::function: the loop calls change for each
    // row, and calling an empty one throws.
    const auto none = [](ModuleView&) {};
    // Rows with two causes at once fix the order of the rules. An unknown destination is reported
    // ahead of bypass, bypass ahead of a depth of 0, and a depth of 0 ahead of the envelope
    // wording. Moving a rule changes the message of such a row even if each rule still works
    // alone.
    const Case cases[] = {
        {"LFO 1 on A's mix level", {5, 1, 0, 0.3f}, none, "Active", kActive, StatusKind::Active},
        {"A off",
         {5, 1, 0, 0.3f},
         [](ModuleView& m) { m.enabled[0] = false; },
         "Paused",
         "Enable Oscillator A to resume this route.",
         StatusKind::Paused},
        {"no source", {0, 1, 0, 0.3f}, none, "Off", kChoose, StatusKind::Off},
        {"no destination", {5, 0, 0, 0.3f}, none, "Off", kChoose, StatusKind::Off},
        {"filter B off",
         {5, 10, 0, 0.3f},
         none,
         "Paused",
         "Enable Filter B to resume this route.",
         StatusKind::Paused},
        {"filter A on",
         {5, 7, 0, 0.3f},
         [](ModuleView& m) { m.filter_enabled[0] = true; },
         "Active",
         kActive,
         StatusKind::Active},
        {"FM B → C, C off",
         {5, 15, 0, 0.3f},
         [](ModuleView& m) { m.enabled[2] = false; },
         "Paused",
         "Enable Oscillator C to resume this route.",
         StatusKind::Paused},
        {"Ring C → A, both off",
         {5, 22, 0, 0.3f},
         [](ModuleView& m) {
             // Both ends of Ring C → A are off, and the message has to name C, the end the
             // modulation comes from.
             m.enabled = {false, true, false};
         },
         "Paused",
         "Enable Oscillator C to resume this route.",
         StatusKind::Paused},
        {"master",
         {5, 11, 0, 0.3f},
         [](ModuleView& m) {
             // The master level depends on no oscillator, so this route stays active with all
             // three off.
             m.enabled = {false, false, false};
         },
         "Active",
         kActive,
         StatusKind::Active},
        {"beyond 27",
         {5, 28, 0, 0.3f},
         none,
         "Paused",
         "Choose an available destination.",
         StatusKind::Paused},
        {"bypass, depth 0",
         {5, 1, 0, 0.0f},
         [](ModuleView& m) { m.bypass = true; },
         "Paused",
         kBypass,
         StatusKind::Paused},
        {"bypass, invalid keeps its own",
         {5, 28, 0, 0.3f},
         [](ModuleView& m) { m.bypass = true; },
         "Paused",
         "Choose an available destination.",
         StatusKind::Paused},
        {"depth -0.0", {5, 1, 0, -0.0f}, none, "Off", kDepth, StatusKind::Off},
        {"invalid engine control", engine(5, 6145, 0.3f), none, "Paused",
         "Choose an available engine control.", StatusKind::Paused},
        {"Kick on B running Chain", engine(5, kick_fine, 0.3f),
         [](ModuleView& m) { m.engines[1] = E::Chain; }, "Paused", kLoad, StatusKind::Paused},
        {"Kick tuning on Rate: MIDI", engine(5, kick_fine, 0.3f), none, "Paused", kFree,
         StatusKind::Paused},
        {"Kick tuning on Rate: Free", engine(5, kick_fine, 0.3f),
         [](ModuleView& m) { m.running[1] = true; }, "Active", kActive, StatusKind::Active},
        {"Kick B off", engine(5, kick_fine, 0.3f), [](ModuleView& m) { m.enabled[1] = false; },
         "Paused", "Enable Oscillator B to resume this route.", StatusKind::Paused},
        {"Env 1 on Percolation's output", engine(1, perc_out, 0.5f), none, "Shared amp envelope",
         "This engine mixes its voices internally; the envelope shapes their combined output.",
         StatusKind::Active},
        {"Env 1 on Kick's output, MIDI", engine(1, kick_out, 0.5f), none, "Per-note amp envelope",
         "This envelope shapes each MIDI note before the notes are mixed.", StatusKind::Active},
        {"Env 1 on Kick's output, Free", engine(1, kick_out, 0.5f),
         [](ModuleView& m) { m.running[1] = true; }, "Active",
         "In Free mode, this envelope is shared across the engine output.", StatusKind::Active},
        {"LFO 1 on Kick's output", engine(5, kick_out, 0.5f), none, "Active", kActive,
         StatusKind::Active},
        {"Env 1 on Kick's output at depth 0", engine(1, kick_out, 0.0f), none, "Off", kDepth,
         StatusKind::Off},
        {"module destination wins over an engine one",
         {5, 1, 3, 0.3f},
         none,
         "Active",
         kActive,
         StatusKind::Active},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so one row's change cannot reach the next.
        ModuleView view = base;
        c.change(view);
        const RouteStatus s = route_status(c.route, view);
        EXPECT_EQ(s.word, c.word) << c.what;
        EXPECT_EQ(s.message, c.message) << c.what;
        EXPECT_EQ(s.kind, c.kind) << c.what;
    }
    // Differs from both fixed colours, so the last check proves that Off hands back the caller's
    // own colour.
    const ImU32 weak = IM_COL32(1, 2, 3, 4);
    EXPECT_EQ(status_colour(StatusKind::Active, weak), IM_COL32(144, 238, 144, 255));
    EXPECT_EQ(status_colour(StatusKind::Paused, weak), IM_COL32(255, 255, 224, 255));
    EXPECT_EQ(status_colour(StatusKind::Off, weak), weak);
}

TEST(SarnetRouteStatus, AFreeRowHasNothingSetEvenANegativeZeroDepth) {
    // −0.0f equals 0.0f in a float comparison; a test on the bits would take this row for a used
    // one.
    EXPECT_TRUE((RouteValues{0, 0, 0, -0.0f}).free());
    EXPECT_FALSE((RouteValues{0, 0, 0, 0.01f}).free());
    EXPECT_FALSE((RouteValues{1, 0, 0, 0.0f}).free());
    EXPECT_FALSE((RouteValues{0, 0, 5, 0.0f}).free());
    // A module number of 0 hands over to the engine number, here 5. In the next line the module
    // number 2 hides that same 5.
    EXPECT_EQ((RouteValues{1, 0, 5, 0.0f}).destination(), (Destination{true, 5}));
    EXPECT_EQ((RouteValues{1, 2, 5, 0.0f}).destination(), (Destination{false, 2}));
}

} // namespace
} // namespace quillory::ui::sarnet
