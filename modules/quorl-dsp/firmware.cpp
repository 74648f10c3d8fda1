/*
 * Carries out a small colour graph sample by sample and converts its configuration to and from
 * bytes. A configuration is limited to its ranges before it is stored, and each sample then runs
 * the modules in index order, with every operand fetched by selector and passed to one operation.
 * A module sees earlier modules' results at once and its own or later ones a sample late, so
 * feedback needs no ordering. The module, input and output colours kept after each run are the
 * next sample's history and the loop source's supply.
 */
#include "modules/quorl-dsp/firmware.hpp"

#include <algorithm>

namespace quorl::firmware {
namespace {

Color clamped(const Color& c) noexcept {
    return {unit_or_zero(c[0]), unit_or_zero(c[1]), unit_or_zero(c[2])};
}

// `at` is 0 or 3, the first channel of either colour in the six-number pair.
Color pair_color(const ColorPair& pair, std::size_t at) noexcept {
    return clamped({pair[at], pair[at + 1], pair[at + 2]});
}

int byte_of(double x) noexcept {
    return channel_byte(unit_or_zero(x));
}

} // namespace

FirmwareConfig FirmwareConfig::from_bytes(const ConfigBytes& b) noexcept {
    FirmwareConfig c;
    // Module m fills bytes 3m to 3m + 2, so the last one ends at byte 11, just before the outputs.
    // Nothing is limited here; `validated` does that.
    for (std::size_t m = 0; m < kModuleCount; ++m)
        c.modules[m] = {b[3 * m], b[3 * m + 1], b[3 * m + 2]};
    c.output_l = b[12];
    c.output_r = b[13];
    c.loop_source = b[14];
    for (std::size_t t = 0; t < kControlCount; ++t) c.knobs[t] = b[15 + t];
    return c;
}

// Must keep the same byte positions as `from_bytes`, or saved configurations would load
// differently.
ConfigBytes FirmwareConfig::to_bytes() const noexcept {
    ConfigBytes b{};
    for (std::size_t m = 0; m < kModuleCount; ++m) {
        b[3 * m] = modules[m].op;
        b[3 * m + 1] = modules[m].a;
        b[3 * m + 2] = modules[m].b;
    }
    b[12] = output_l;
    b[13] = output_r;
    b[14] = loop_source;
    for (std::size_t t = 0; t < kControlCount; ++t) b[15 + t] = knobs[t];
    return b;
}

FirmwareConfig FirmwareConfig::validated() const noexcept {
    FirmwareConfig c = *this;
    for (auto& n : c.modules) {
        n.op = std::min(n.op, kMaxOp);
        n.a = std::min(n.a, kMaxSignal);
        n.b = std::min(n.b, kMaxSignal);
    }
    c.output_l = std::min(c.output_l, kMaxSignal);
    c.output_r = std::min(c.output_r, kMaxSignal);
    c.loop_source = std::min(c.loop_source, kMaxLoopSource);
    for (auto& k : c.knobs) k = std::min(k, kMaxKnob);
    return c;
}

// Compares stored bytes, not effect: another `b` on a Pass module counts as a change although Pass
// ignores it.
bool FirmwareConfig::has_factory_wiring() const noexcept {
    const FirmwareConfig f{};
    return modules == f.modules && output_l == f.output_l && output_r == f.output_r &&
           loop_source == f.loop_source;
}

bool FirmwareConfig::knobs_are_identity() const noexcept {
    for (std::size_t t = 0; t < kControlCount; ++t) {
        if (std::min(knobs[t], kMaxKnob) != t) return false;
    }
    return true;
}

bool FirmwareConfig::is_bent() const noexcept {
    return !has_factory_wiring() || !knobs_are_identity();
}

// Several targets may share one control, and a control may drive none.
Controls FirmwareConfig::map_normalized(const Controls& controls) const noexcept {
    Controls out{};
    for (std::size_t t = 0; t < kControlCount; ++t)
        out[t] = unit_or_zero(controls[std::min(knobs[t], kMaxKnob)]);
    return out;
}

Color source(std::uint8_t selector, std::size_t index, const Signals& s) noexcept {
    switch (std::min(selector, kMaxSignal)) {
    case kCircuitA:
        return clamped(s.circuit_a);
    case kCircuitB:
        return clamped(s.circuit_b);
    case kInputL:
        return clamped(s.input_l);
    case kInputR:
        return clamped(s.input_r);
    case kPreviousOutL:
        return clamped(s.previous_out[0]);
    case kPreviousOutR:
        return clamped(s.previous_out[1]);
    default: {
        // Selector 8 gives m = 2: module index 3 reads this sample's value, index 2 reads its own
        // last one. Outputs pass index 4, so every module is current for them.
        const std::size_t m = std::size_t{std::min(selector, kMaxSignal)} - kModule1;
        return clamped(m < index ? s.current[m] : s.previous[m]);
    }
    }
}

Color apply(std::uint8_t op, const Color& a, const Color& b) noexcept {
    Color out{};
    switch (std::min(op, kMaxOp)) {
    case 0:
        return a;
    case 1:
        return {1.0 - a[0], 1.0 - a[1], 1.0 - a[2]};
    case 2:
        for (std::size_t i = 0; i < 3; ++i) out[i] = (a[i] + b[i]) / 2.0;
        return out;
    case 3:
        // Wraps in whole bytes: 200 + 100 = 300 becomes 44, giving 44 / 255.
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = ((byte_of(a[i]) + byte_of(b[i])) % 256) / 255.0;
        return out;
    case 4:
        // The 256 keeps the dividend from going negative, since % keeps its sign: 10 - 20 + 256 =
        // 246.
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = ((byte_of(a[i]) - byte_of(b[i]) + 256) % 256) / 255.0;
        return out;
    case 5:
        for (std::size_t i = 0; i < 3; ++i) out[i] = a[i] * b[i];
        return out;
    case 6:
        return {a[2], a[1], a[0]};
    case 7:
        return {a[1], a[2], a[0]};
    default:
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = nibble_decimal(static_cast<std::uint8_t>(byte_of(a[i]))) / 255.0;
        return out;
    }
}

// `factory` reads the stored `config`, so `config` must stay declared before it.
Firmware::Firmware(const FirmwareConfig& c) noexcept
    : config(c.validated()), factory(config.has_factory_wiring()) {}

// Drops all history and flags but keeps the configuration.
void Firmware::reset() noexcept {
    *this = Firmware(config);
}

void Firmware::set_config(const FirmwareConfig& c) noexcept {
    // Compared as it would be stored: bytes out of range taken again change
    // nothing (a running graph never records, so nothing is seeded again).
    const FirmwareConfig v = c.validated();
    if (v == config) return;
    config = v;
    factory = config.has_factory_wiring();
    // A knob-only change under factory wiring ends here, keeping what the bypass recorded.
    if (factory) return;
    if (recorded) {
        inputs = {sample_color(last_input[0]), sample_color(last_input[1])};
        // Modules 1 and 3 pass circuit A and modules 2 and 4 circuit B in the factory wiring, so
        // these are the values they would have held.
        modules = {previous_out[0], previous_out[1], previous_out[0], previous_out[1]};
    }
    // Later changes while the graph runs then keep its own history instead of seeding it again.
    recorded = false;
}

ColorPair Firmware::process_graph(const ColorPair& colors, const InputPair& input) noexcept {
    Signals s;
    s.circuit_a = pair_color(colors, 0);
    s.circuit_b = pair_color(colors, 3);
    s.input_l = sample_color(input[0]);
    s.input_r = sample_color(input[1]);
    s.previous_out = previous_out;
    s.previous = modules;
    for (std::size_t m = 0; m < kModuleCount; ++m) {
        const Node& n = config.modules[m];
        // Stored before the next module runs, which may read it.
        s.current[m] = apply(n.op, source(n.a, m, s), source(n.b, m, s));
    }
    // Both outputs are picked before `previous_out` is replaced, so a previous-output selector
    // gives the last sample's colour.
    const Color left = source(config.output_l, kModuleCount, s);
    const Color right = source(config.output_r, kModuleCount, s);
    inputs = {s.input_l, s.input_r};
    modules = s.current;
    previous_out = {left, right};
    has_run = true;
    return {left[0], left[1], left[2], right[0], right[1], right[2]};
}

std::optional<Color> Firmware::feedback_color() const noexcept {
    switch (config.loop_source) {
    case 0:
        return std::nullopt;
    case 1:
        return clamped(inputs[0]);
    case 2:
        return clamped(inputs[1]);
    case 3:
        return clamped(previous_out[0]);
    case 4:
        return clamped(previous_out[1]);
    default:
        // Sources 5 to 8 map to modules 0 to 3; the limit keeps a larger value inside the array.
        return clamped(modules[std::min<std::size_t>(config.loop_source - 5u, kModuleCount - 1)]);
    }
}

} // namespace quorl::firmware
