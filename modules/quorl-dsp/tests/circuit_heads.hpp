#pragma once
// One face for the two circuit processors, so that the behaviours they share
// are tested once for both: a Quorl head and an SU(3) processor, each with
// its parameters, driven frame by frame.

#include "modules/quorl-dsp/quorl_circuit.hpp"
#include "modules/quorl-dsp/su3_processor.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace quorl::test_heads {

inline constexpr double kRate = 48000.0;

// A configuration touching every stage of the colour chain.
inline void configure_every_stage(head_stages::HeadStages& s) {
    s.set_color_order(2);
    s.set_dyn_mode(3);
    s.set_lab_mode(9);
    s.reset_lab_clip({12.0, -25.0, 30.0, true});
    s.set_moth_mode(2);
    s.reset_moth();
    firmware::FirmwareConfig bent;
    bent.modules[0] = {3, firmware::kCircuitA, firmware::kInputL};
    bent.modules[1] = {8, firmware::kModule1, firmware::kCircuitB};
    bent.output_l = firmware::kModule1 + 1;
    bent.loop_source = 5;
    s.set_firmware(bent);
    s.set_subhex_amount(0.4f);
    s.set_palette21_amount(0.5f);
    s.set_anna_amount(0.7);
    s.set_icosik(true);
}

struct QuorlHead {
    static constexpr double kShapedLimit = 0.98;
    static constexpr std::array<double, 6> kInitialColors = {1, 0, 0, 0, 1, 0};
    static constexpr std::array<double, 8> kInitialAmplitudes = {0, 0, 0, 0, 1, 0, 0, 0};

    ProcessorParams params{};
    Processor p;

    explicit QuorlHead(double rate = kRate) : p(Processor::new_with_params(rate, params)) {}

    // Wet and the output level at once, without a glide.
    void set_shape(double wet, double level) {
        params.wet = wet;
        params.output = level;
        p = Processor::new_with_params(p.sample_rate(), params);
    }
    Frame frame(float l, float r, bool unshaped = false) {
        return unshaped ? p.process_sample_unshaped(params, l, r) : p.process_sample(params, l, r);
    }
    void randomize(std::mt19937_64& g) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        params.feedback = u(g);
        params.rate = 2.0 + 8000.0 * u(g) * u(g); // also beyond the limit
        params.wet = u(g);
        params.output = 0.4 * u(g);
        params.input_mode = static_cast<std::uint8_t>(g() % 4);
        if (g() % 4 == 0) params.cnot = !params.cnot;
    }
    void reset() { p.reset(); }
    head_stages::HeadStages& stages() { return p.stages(); }
    std::uint64_t updates() const { return p.engine().sample_counter; }
    ProcessorSnapshot snapshot() const { return p.peek_snapshot(); }
};

struct Su3Head {
    static constexpr double kShapedLimit = 0.85;
    static constexpr std::array<double, 6> kInitialColors = {1, 0, 1, 1, 0, 1};
    static constexpr std::array<double, 8> kInitialAmplitudes = {1, 0, 0, 0, 0, 0, 0, 0};

    su3::Su3Params params{};
    double fm = 0.0;
    su3::Processor p;

    explicit Su3Head(double rate = kRate) : p(params, rate) {}

    void set_shape(double wet, double level) {
        params.wet = wet;
        params.level = level;
        p.reset(params);
    }
    Frame frame(float l, float r, bool unshaped = false) {
        return p.frame_inner(params, unshaped, l, r, fm);
    }
    void randomize(std::mt19937_64& g) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        params.rate = 2.0 + 2500.0 * u(g) * u(g);
        params.mix = u(g);
        params.twist = 2.0 * u(g) - 1.0;
        params.feedback = u(g);
        params.drive = u(g);
        params.wet = u(g);
        params.level = 0.35 * u(g);
        params.input_mode = static_cast<std::uint8_t>(g() % 4);
        fm = 3000.0 * (u(g) - 0.5);
    }
    void reset() { p.reset(params); }
    head_stages::HeadStages& stages() { return p.stages(); }
    std::uint64_t updates() const { return p.qutrit().sample_counter; }
    ProcessorSnapshot snapshot() const { return p.snapshot(); }
};

// The squared norm of a snapshot's amplitudes.
inline double norm2(const ProcessorSnapshot& s) {
    double n = 0.0;
    for (double x : s.amplitudes) n += x * x;
    return n;
}

// A test signal with an occasional sample that is not finite.
inline float signal(std::mt19937_64& g) {
    switch (g() % 512) {
    case 0:
        return NAN;
    case 1:
        return INFINITY;
    case 2:
        return -INFINITY;
    default:
        return static_cast<float>(std::uniform_real_distribution<double>(-1.2, 1.2)(g));
    }
}

// The same bits, or both not a number: which of two NaN operands an
// operation passes on is the compiler's choice in either build.
inline bool same(double x, double y) {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) ||
           (std::isnan(x) && std::isnan(y));
}
template <typename Array> bool same_all(const Array& x, const Array& y) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
    return true;
}

// Every state the next samples depend on or the editor shows.
// What two colour chains keep of the samples they made.
inline std::string stage_differences(const head_stages::HeadStages& tx,
                                     const head_stages::HeadStages& ty) {
    std::string d;
    if (!same_all(tx.output().dyn_colors, ty.output().dyn_colors) ||
        !same_all(tx.output().dyn_samples, ty.output().dyn_samples))
        d += " stage colours";
    if (!same_all(tx.firmware().previous_out[0], ty.firmware().previous_out[0]) ||
        !same_all(tx.firmware().previous_out[1], ty.firmware().previous_out[1]) ||
        tx.firmware().has_run != ty.firmware().has_run ||
        tx.firmware().recorded != ty.firmware().recorded ||
        tx.firmware().last_input != ty.firmware().last_input)
        d += " firmware";
    return d;
}

inline std::string differences(const Processor& x, const Processor& y) {
    std::string d;
    const Engine& ex = x.engine();
    const Engine& ey = y.engine();
    for (std::size_t i = 0; i < 4; ++i)
        if (!same(ex.amplitudes[i].re, ey.amplitudes[i].re) ||
            !same(ex.amplitudes[i].im, ey.amplitudes[i].im))
            d += " amplitude" + std::to_string(i);
    if (!same_all(ex.read_a, ey.read_a) || !same_all(ex.read_b, ey.read_b)) d += " colours";
    if (ex.step != ey.step || !same(ex.step_phase, ey.step_phase)) d += " step";
    if (ex.sample_counter != ey.sample_counter) d += " counter";
    if (!same(x.output_level(), y.output_level())) d += " level";
    const ProcessorSnapshot sx = x.peek_snapshot(), sy = y.peek_snapshot();
    if (!same_all(sx.colors, sy.colors)) d += " display";
    if (!same(sx.peak, sy.peak) || sx.samples_processed != sy.samples_processed ||
        sx.last_code != sy.last_code)
        d += " snapshot";
    return d + stage_differences(x.stages(), y.stages());
}

} // namespace quorl::test_heads
