#pragma once
// The firmware: a small patchable colour graph at the end of a circuit head.
// Four modules each apply one operation to one or two colour signals, two
// selectors pick the outputs, a loop source feeds a colour back into the
// circuit, and seven knob assignments let any front control drive any
// circuit target. The whole configuration is 22 bytes. With the factory
// wiring the graph is bypassed and only records what passes through.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorl::firmware {

inline constexpr std::size_t kConfigBytes = 22;
inline constexpr std::size_t kModuleCount = 4;
inline constexpr std::size_t kControlCount = 7;
inline constexpr std::uint8_t kMaxOp = 8;
inline constexpr std::uint8_t kMaxSignal = 9;
inline constexpr std::uint8_t kMaxLoopSource = 8;
inline constexpr std::uint8_t kMaxKnob = 6;

inline constexpr std::array<std::string_view, 9> kOpNames = {
    "Pass",     "Invert",   "Average",    "Add wrap",   "Subtract wrap",
    "Multiply", "Swap R/B", "Rotate RGB", "Icosik fold"};
inline constexpr std::array<std::string_view, 10> kSignalNames = {
    "Circuit A",      "Circuit B", "Input L",  "Input R",  "Previous out L",
    "Previous out R", "Module 1",  "Module 2", "Module 3", "Module 4"};
inline constexpr std::array<std::string_view, 9> kLoopSourceNames = {
    "Native",   "Input L",  "Input R",  "Out L",   "Out R",
    "Module 1", "Module 2", "Module 3", "Module 4"};
// Front controls and circuit targets share this numbering.
inline constexpr std::array<std::string_view, kControlCount> kControlNames = {
    "Circuit rate", "Feedback", "Colour", "Phase twist", "Input influence", "Dry/wet", "Output"};

enum Signal : std::uint8_t {
    kCircuitA = 0,
    kCircuitB = 1,
    kInputL = 2,
    kInputR = 3,
    kPreviousOutL = 4,
    kPreviousOutR = 5,
    kModule1 = 6,
};

// One module: an operation on signals a and b.
struct Node {
    std::uint8_t op = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(const Node&, const Node&) = default;
};

using ConfigBytes = std::array<std::uint8_t, kConfigBytes>;
using Controls = std::array<double, kControlCount>;

// The 22-byte configuration; a default one is the factory configuration
// 00 00 01 00 01 00 00 00 01 00 01 00 00 01 00 00 01 02 03 04 05 06.
struct FirmwareConfig {
    std::array<Node, kModuleCount> modules = {{{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}}};
    std::uint8_t output_l = kCircuitA;
    std::uint8_t output_r = kCircuitB;
    std::uint8_t loop_source = 0; // 0 "Native"
    std::array<std::uint8_t, kControlCount> knobs = {0, 1, 2, 3,
                                                     4, 5, 6}; // target t <- control knobs[t]

    friend constexpr bool operator==(const FirmwareConfig&, const FirmwareConfig&) = default;

    static FirmwareConfig from_bytes(const ConfigBytes& bytes) noexcept;
    ConfigBytes to_bytes() const noexcept;

    // Every byte limited to its range: ops and the loop source to 8,
    // signals and outputs to 9, knobs to 6.
    FirmwareConfig validated() const noexcept;
    // Module wiring, outputs and loop source as in the factory
    // configuration (knob assignments do not count).
    bool has_factory_wiring() const noexcept;
    // Each knob, limited to 6, assigned to its own target.
    bool knobs_are_identity() const noexcept;
    // The wiring differs from the factory or the knobs are not the identity
    // ("● BENT" rather than "● NORMAL").
    bool is_bent() const noexcept;
    // Target t takes control min(knob t, 6), clamped to 0..1 (not finite: 0).
    Controls map_normalized(const Controls& controls) const noexcept;
};

// The signals a module or an output can read while the graph runs.
struct Signals {
    Color circuit_a{}, circuit_b{};
    Color input_l{}, input_r{};
    std::array<Color, 2> previous_out{};
    std::array<Color, kModuleCount> current{};  // this sample's module outputs so far
    std::array<Color, kModuleCount> previous{}; // the module outputs of the last sample
};

// The colour of a signal as seen by module `index` (0..3; 4 for the
// outputs): a module earlier in the order gives this sample's output, any
// other the previous sample's. Every stored colour is clamped to 0..1.
Color source(std::uint8_t selector, std::size_t index, const Signals& signals) noexcept;

// One operation on colours A and B (B unused by Pass, Invert, Swap R/B,
// Rotate RGB and Icosik fold). Ops above 8 count as 8.
Color apply(std::uint8_t op, const Color& a, const Color& b) noexcept;

using InputPair = std::array<float, 2>;

struct Firmware {
    std::array<Color, kModuleCount> modules{}; // module outputs of the last graph run
    std::array<Color, 2> inputs{};             // input colours of the last graph run
    std::array<Color, 2> previous_out{};       // output colours of the last sample
    bool recorded = false;  // the bypassed path recorded since the configuration changed
    InputPair last_input{}; // the input recorded by the bypassed path
    FirmwareConfig config{};
    bool factory = true; // bypassed: the wiring is the factory's
    bool has_run = false;

    Firmware() noexcept = default;
    explicit Firmware(const FirmwareConfig& c) noexcept;

    // Rebuilds from the stored configuration.
    void reset() noexcept;
    // Takes a new configuration; the first change from bypassed to running
    // seeds the graph's history from what the bypassed path recorded.
    void set_config(const FirmwareConfig& c) noexcept;
    // The bypassed path: records the head's colours and the input.
    void record_bypassed(const ColorPair& colors, const InputPair& input) noexcept {
        record_bypassed(Color{colors[0], colors[1], colors[2]},
                        Color{colors[3], colors[4], colors[5]}, input);
    }
    // The same for colour 1 `a` and colour 2 `b`.
    void record_bypassed(const Color& a, const Color& b, const InputPair& input) noexcept {
        previous_out = {a, b};
        last_input = input;
        recorded = true;
        has_run = true;
    }
    // Runs the graph: the two output colours.
    ColorPair process_graph(const ColorPair& colors, const InputPair& input) noexcept;
    // The loop-source colour, one sample old; none for "Native".
    std::optional<Color> feedback_color() const noexcept;
    // The output selectors are (Circuit A, Circuit B): the head keeps its
    // own samples.
    bool outputs_are_circuits() const noexcept {
        return config.output_l == kCircuitA && config.output_r == kCircuitB;
    }
};

} // namespace quorl::firmware
