/*
 * Tests the firmware's byte configuration, its colour operations and the graph that routes colours
 * through four modules. A configuration decides whether the firmware is bypassed as factory wiring
 * or runs its graph. Each process_graph call evaluates the modules in order and keeps their
 * colours, so a later call or feedback_color can read them one sample late. While bypassed,
 * record_bypassed stores the signals that seed this history once the wiring changes. Most expected
 * colours are written as bytes over 255 so that they can be compared exactly.
 */
#include "modules/quorl-dsp/firmware.hpp"
#include "modules/quorl-dsp/tests/test_colors.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quorl;
using namespace quorl::firmware;
using quorl::test_colors::pair_of;

namespace {
// Four modules of three bytes each (operation and two sources) come first, then the left and right
// output sources, the loop source, and seven knob bytes. The knobs 0 to 6 are the identity
// mapping.
constexpr ConfigBytes kFactoryBytes = {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1,
                                       0, 0, 1, 0, 0, 1, 2, 3, 4, 5, 6};
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(FirmwareConfig, FactoryBytesAreTheDefaultAndNotBent) {
    const FirmwareConfig c = FirmwareConfig::from_bytes(kFactoryBytes);
    EXPECT_EQ(c, FirmwareConfig{});
    EXPECT_EQ(FirmwareConfig{}.to_bytes(), kFactoryBytes);
    EXPECT_FALSE(c.is_bent());
    EXPECT_TRUE(c.has_factory_wiring());
    EXPECT_TRUE(Firmware{}.factory);
}

TEST(FirmwareConfig, KnobOnlyChangeIsBentButStaysBypassed) {
    ConfigBytes bytes = kFactoryBytes;
    bytes[15] = 2; // circuit rate driven by the colour control
    const FirmwareConfig c = FirmwareConfig::from_bytes(bytes);
    EXPECT_TRUE(c.is_bent());
    Firmware fw;
    // Bent and bypassed are separate questions: is_bent looks at the knobs too, while the factory
    // flag depends on the wiring alone, so a remapped knob leaves the graph bypassed.
    fw.set_config(c);
    EXPECT_TRUE(fw.factory);
    EXPECT_EQ(fw.config, c);
}

TEST(FirmwareConfig, WiringChangesAreBent) {
    // Bytes 0 to 14 are the wiring; the knobs after them are left out because they do not end the
    // bypass. The replacement is chosen to differ from the factory byte while staying within its
    // limits.
    for (std::size_t i = 0; i < 15; ++i) {
        ConfigBytes bytes = kFactoryBytes;
        bytes[i] = static_cast<std::uint8_t>(bytes[i] == 2 ? 3 : 2);
        const FirmwareConfig c = FirmwareConfig::from_bytes(bytes);
        EXPECT_TRUE(c.is_bent()) << i;
        EXPECT_FALSE(Firmware(c).factory) << i;
    }
}

TEST(FirmwareConfig, ValidatedLimitsEveryByte) {
    ConfigBytes bytes{};
    bytes.fill(255);
    const ConfigBytes v = FirmwareConfig::from_bytes(bytes).validated().to_bytes();
    // The limits follow the byte layout: 8 for an operation, 9 for a source, 8 for the loop source
    // and 6 for a knob. Constructing a Firmware applies the same limits, as the last check shows.
    const ConfigBytes expected = {8, 9, 9, 8, 9, 9, 8, 9, 9, 8, 9, 9, 9, 9, 8, 6, 6, 6, 6, 6, 6, 6};
    EXPECT_EQ(v, expected);
    EXPECT_EQ(Firmware(FirmwareConfig::from_bytes(bytes)).config.to_bytes(), expected);
}

TEST(FirmwareConfig, KnobByteNineReadsAsSix) {
    ConfigBytes bytes = kFactoryBytes;
    bytes[21] = 9; // the output target's knob
    const FirmwareConfig c = FirmwareConfig::from_bytes(bytes);
    EXPECT_EQ(c.validated().knobs[6], 6);
    EXPECT_FALSE(c.is_bent()); // 9 counts as 6, the identity
    bytes[15] = 9;             // circuit rate from control 6
    // The bytes are mapped without calling validated() first, so map_normalized itself has to
    // limit the knob 9 to 6 or it would index past the seven controls.
    const Controls mapped =
        FirmwareConfig::from_bytes(bytes).map_normalized({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
    EXPECT_EQ(mapped[0], 0.7);
    EXPECT_EQ(mapped[6], 0.7);
    EXPECT_EQ(mapped[1], 0.2);
}

TEST(FirmwareConfig, MapNormalizedClampsAndZeroesNonFinite) {
    ConfigBytes bytes = kFactoryBytes;
    bytes[16] = 0;
    bytes[17] = 3;
    // Targets 0 and 1 both read control 0, where 1.5 is clamped to 1. Targets 2 and 3 both read
    // control 3, whose NaN becomes 0.
    const Controls mapped =
        FirmwareConfig::from_bytes(bytes).map_normalized({1.5, kNan, -2.0, kNan, 0.5, 0.25, 0.0});
    const Controls expected = {1.0, 1.0, 0.0, 0.0, 0.5, 0.25, 0.0};
    EXPECT_EQ(mapped, expected);
}

TEST(FirmwareOps, OperationsOnColours) {
    const Color a = {1.0, 0.5, 0.0}, b = {0.5, 0.5, 1.0};
    struct Case {
        std::uint8_t op;
        const char* name;
        Color out;
    };
    // Average and Multiply work on the fractions: 0.75 is 191.25 / 255, which no byte can hold.
    // The wrapping operations and the fold go through bytes first, where 0.5 rounds to 128.
    const Case cases[] = {
        {0, "Pass", a},
        {1, "Invert", {0.0, 0.5, 1.0}},
        {2, "Average", {0.75, 0.5, 0.5}},
        {3, "Add wrap", {127 / 255.0, 0.0, 1.0}},            // 255 + 128, 128 + 128, 0 + 255
        {4, "Subtract wrap", {127 / 255.0, 0.0, 1 / 255.0}}, // 255 - 128, 0, 0 - 255
        {5, "Multiply", {0.5, 0.25, 0.0}},
        {6, "Swap R/B", {0.0, 0.5, 1.0}},
        {7, "Rotate RGB", {0.5, 0.0, 1.0}},
        {8, "Icosik fold", {165 / 255.0, 80 / 255.0, 0.0}}, // 0xFF, 0x80
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply(c.op, a, b), c.out) << c.name;
        EXPECT_EQ(kOpNames[c.op], c.name);
    }
}

TEST(FirmwareOps, WrapAroundAtTheEnds) {
    const Color white = {1.0, 1.0, 1.0}, black = {0.0, 0.0, 0.0},
                step = {1 / 255.0, 1 / 255.0, 1 / 255.0};
    EXPECT_EQ(apply(3, white, step), black);
    EXPECT_EQ(apply(4, black, step), white);
    // The fold's results here equal ten times the high hex digit plus the low one: 0x99 gives 9 *
    // 10 + 9 = 99, and 0xFF above gives 15 * 10 + 15 = 165.
    EXPECT_EQ(apply(8, {0x99 / 255.0, 0, 0}, black)[0], 99 / 255.0);
}

TEST(FirmwareSignals, InputSamplesBecomeTheirCodeColours) {
    // Silence is the middle of the 24-bit code range, 0x800000, with red as the top byte, hence
    // (128, 0, 0). NaN is treated as silence.
    EXPECT_EQ(sample_color(0.0), bytes_color({128, 0, 0}));
    EXPECT_EQ(sample_color(1.0), bytes_color({255, 255, 255}));
    EXPECT_EQ(sample_color(-1.0), bytes_color({0, 0, 0}));
    EXPECT_EQ(sample_color(kNan), bytes_color({128, 0, 0}));
}

namespace {
// Module 2 passes Circuit A; modules 1 and 3 pass Module 2; outputs L =
// module 1, R = module 3.
FirmwareConfig order_probe() {
    FirmwareConfig c;
    c.modules[1] = {0, kCircuitA, 0};
    c.modules[0] = {0, kModule1 + 1, 0};
    c.modules[2] = {0, kModule1 + 1, 0};
    c.output_l = kModule1;
    c.output_r = kModule1 + 2;
    return c;
}
} // namespace

TEST(FirmwareGraph, LaterModulesSeeThisSampleEarlierOnesThePrevious) {
    Firmware fw(order_probe());
    ASSERT_FALSE(fw.factory);
    const ColorPair first = pair_of({10, 20, 30}, {0, 0, 0});
    const ColorPair second = pair_of({40, 50, 60}, {0, 0, 0});
    const ColorPair out1 = fw.process_graph(first, {0.0f, 0.0f});
    EXPECT_EQ(test_colors::first(out1),
              (Color{0.0, 0.0, 0.0})); // module 2 of the sample before: none yet
    EXPECT_EQ(test_colors::second(out1), test_colors::first(first));
    // On the second call module 1 still runs before module 2 and so picks up the colour of the
    // first call, while module 3 runs after it and gets the current one. The left output thus lags
    // the right by one sample.
    const ColorPair out2 = fw.process_graph(second, {0.0f, 0.0f});
    EXPECT_EQ(test_colors::first(out2), test_colors::first(first));
    EXPECT_EQ(test_colors::second(out2), test_colors::first(second));
    EXPECT_TRUE(fw.has_run);
}

TEST(FirmwareGraph, CircuitOutputsPassTheClampedHeadColours) {
    FirmwareConfig c;
    c.modules[0] = {1, kCircuitA, 0};
    c.modules[3] = {5, kInputL, kPreviousOutR};
    Firmware fw(c);
    ASSERT_FALSE(fw.factory);
    EXPECT_TRUE(fw.outputs_are_circuits());
    // The modules are rewired but the outputs still point at the two circuits, so the colours skip
    // the modules. They are still limited to 0 to 1, and NaN becomes 0.
    const ColorPair out = fw.process_graph({1.5, kNan, 0.25, -1.0, 0.5, 2.0}, {0.5f, -0.5f});
    EXPECT_EQ(out, (ColorPair{1.0, 0.0, 0.25, 0.0, 0.5, 1.0}));
}

TEST(FirmwareGraph, LoopSourceIsOneSampleOld) {
    FirmwareConfig c;
    c.modules[0] = {1, kCircuitA, 0};
    c.output_l = kModule1;
    c.loop_source = 3; // "Out L"
    Firmware fw(c);
    EXPECT_EQ(kLoopSourceNames[3], "Out L");
    // Before any run the stored output is black, and that is what the loop reads. After one run it
    // holds the inverse of (255, 0, 255), which is green.
    EXPECT_EQ(fw.feedback_color(), (Color{0.0, 0.0, 0.0}));
    fw.process_graph(pair_of({255, 0, 255}, {0, 0, 0}), {0.0f, 0.0f});
    EXPECT_EQ(fw.feedback_color(), (Color{0.0, 1.0, 0.0}));
    EXPECT_FALSE(Firmware{}.feedback_color().has_value()); // "Native"
}

TEST(FirmwareGraph, LoopSourcesReadTheStoredSignals) {
    FirmwareConfig c;
    c.modules = {{{1, kCircuitA, 0}, {0, kCircuitB, 0}, {6, kCircuitA, 0}, {7, kCircuitB, 0}}};
    c.output_r = kInputR;
    Firmware fw(c);
    const ColorPair in = pair_of({255, 128, 0}, {10, 20, 30});
    fw.process_graph(in, {0.0f, 1.0f});
    const Color expected[] = {
        sample_color(0.0),             // 1 Input L
        sample_color(1.0),             // 2 Input R
        test_colors::first(in),        // 3 Out L (Circuit A)
        sample_color(1.0),             // 4 Out R
        {0.0, 1.0 - 128 / 255.0, 1.0}, // 5 Module 1: Invert A
        test_colors::second(in),       // 6 Module 2: Pass B
        {0.0, 128 / 255.0, 1.0},       // 7 Module 3: Swap R/B of A
        bytes_color({20, 30, 10}),     // 8 Module 4: Rotate B
    };
    for (std::uint8_t s = 1; s <= 8; ++s) {
        // The field is set directly, without set_config or another run, so all eight reads see the
        // signals that the single process_graph call stored.
        fw.config.loop_source = s;
        EXPECT_EQ(fw.feedback_color(), expected[s - 1]) << kLoopSourceNames[s];
    }
}

TEST(FirmwareGraph, LeavingBypassSeedsTheHistoryFromTheRecording) {
    Firmware fw;
    const ColorPair head = pair_of({10, 20, 30}, {40, 50, 60});
    const ColorPair out = head;
    fw.record_bypassed(head, {0.5f, -1.0f});
    EXPECT_EQ(out, head);
    EXPECT_TRUE(fw.recorded);
    FirmwareConfig c;
    c.loop_source = 5; // "Module 1"
    // A new loop source counts as wiring, so this call ends the bypass and uses up the recording.
    // The modules are filled as the factory wiring would have left them: 1 and 3 pass the first
    // colour, 2 and 4 the second. Without this the loop would start from black.
    fw.set_config(c);
    EXPECT_FALSE(fw.factory);
    EXPECT_FALSE(fw.recorded);
    EXPECT_EQ(fw.modules[0], test_colors::first(head));
    EXPECT_EQ(fw.modules[1], test_colors::second(head));
    EXPECT_EQ(fw.modules[2], test_colors::first(head));
    EXPECT_EQ(fw.modules[3], test_colors::second(head));
    EXPECT_EQ(fw.inputs[0], sample_color(0.5));
    EXPECT_EQ(fw.inputs[1], sample_color(-1.0));
    EXPECT_EQ(fw.feedback_color(), test_colors::first(head));
}

TEST(FirmwareGraph, ResetKeepsTheConfigAndClearsColours) {
    Firmware fw(order_probe());
    fw.process_graph(pair_of({10, 20, 30}, {1, 2, 3}), {0.1f, 0.2f});
    // The run above left (10, 20, 30) in module 2, so the black expected there shows that reset
    // really clears the history while the wiring stays.
    fw.reset();
    EXPECT_EQ(fw.config, order_probe());
    EXPECT_FALSE(fw.has_run);
    EXPECT_EQ(fw.modules[1], (Color{0.0, 0.0, 0.0}));
    EXPECT_EQ(fw.previous_out[0], (Color{0.0, 0.0, 0.0}));
}
