// The slot's filters: the pair's routing and sums, the SVF morph, limits,
// the comb's delay and feedback.

#include "modules/ferrant-dsp/zephyl_filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace ferrant {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

FilterSettings settings(FilterMode mode, float cutoff, float resonance, bool enabled) {
    return {cutoff, resonance, mode, enabled};
}

// Dyadic values, so every order of summing gives the same bits.
const std::array<StereoFrame, 3> kOscillators = {
    StereoFrame{0.25f, -0.5f}, StereoFrame{0.125f, 0.375f}, StereoFrame{-0.0625f, 0.75f}};

StereoFrame plain_sum() {
    StereoFrame s{};
    for (const auto& o : kOscillators)
        for (std::size_t ch = 0; ch < 2; ++ch) s[ch] += o[ch];
    return s;
}

TEST(FilterPair, DisabledAndFadedOutGivesTheExactSumForEveryRouting) {
    const FilterSettings on = settings(FilterMode::LowPass, 300.0f, 0.7f, true);
    const FilterSettings off = settings(FilterMode::LowPass, 300.0f, 0.7f, false);
    for (std::uint8_t connection = 0; connection < 3; ++connection)
        for (std::uint8_t ra = 0; ra < 3; ++ra)
            for (std::uint8_t rb = 0; rb < 3; ++rb)
                for (std::uint8_t rc = 0; rc < 3; ++rc) {
                    const std::uint32_t word = routing_word(ra, rb, rc, connection);
                    FilterPair pair(kRate);
                    EXPECT_EQ(pair.process(kOscillators, word, off, off), plain_sum());
                    // After a filter has run and faded out again.
                    for (int n = 0; n < 200; ++n) pair.process(kOscillators, word, on, on);
                    for (int n = 0; n < 960; ++n) pair.process(kOscillators, word, off, off);
                    EXPECT_EQ(pair.process(kOscillators, word, off, off), plain_sum())
                        << int(ra) << int(rb) << int(rc) << " connection " << int(connection);
                }
}

TEST(FilterPair, AToBWithOnlyOscillatorCOnFilterBFiltersItThroughBAlone) {
    FilterPair pair(kRate);
    StereoFilter alone(kRate);
    const FilterSettings a = settings(FilterMode::HighPass, 5000.0f, 0.9f, true);
    const FilterSettings b = settings(FilterMode::LowPass, 400.0f, 0.5f, true);
    const std::uint32_t word = routing_word(0, 0, 2, 1);
    for (int n = 0; n < 4000; ++n) {
        const float x = std::sin(0.05f * static_cast<float>(n));
        const std::array<StereoFrame, 3> in = {StereoFrame{0.25f * x, 0.0f},
                                               StereoFrame{0.0f, 0.5f * x}, StereoFrame{x, -x}};
        const StereoFrame filtered = alone.process(in[2], b);
        const StereoFrame expected = {filtered[0] + 0.25f * x, filtered[1] + 0.5f * x};
        ASSERT_EQ(pair.process(in, word, a, b), expected) << "frame " << n;
    }
}

TEST(StereoFilter, CutoffIsHeldInsideItsLimits) {
    struct Case {
        float rate;
        FilterMode mode;
        float cutoff, expected;
    };
    const Case cases[] = {
        {48000.0f, FilterMode::LowPass, 30000.0f, 21600.0f},
        {48000.0f, FilterMode::Notch, 5.0f, 10.0f},
        {48000.0f, FilterMode::Comb, 5.0f, 20.0f},
        {48000.0f, FilterMode::BandPass, kNaN, 1000.0f},
        {1000.0f, FilterMode::LowPass, 30000.0f, 3600.0f}, // the rate held at 8 kHz
    };
    for (const Case& k : cases) {
        StereoFilter f(k.rate);
        f.process({0.0f, 0.0f}, settings(k.mode, k.cutoff, 0.0f, true));
        EXPECT_EQ(f.cutoff(), k.expected) << k.cutoff << " Hz at " << k.rate;
    }
}

TEST(StereoFilter, CombRingCoversTwentyHertz) {
    EXPECT_EQ(StereoFilter(48000.0f).comb_capacity(), 2402u);
    EXPECT_EQ(StereoFilter(kNaN).comb_capacity(), 2402u);
    EXPECT_EQ(StereoFilter(1.0e7f).comb_capacity(), 38402u);
}

TEST(StereoFilter, CombAtOneHundredHertzDelaysFourHundredEightySamples) {
    StereoFilter f(kRate);
    const FilterSettings comb = settings(FilterMode::Comb, 100.0f, 1.0f, true);
    f.process({0.0f, 0.0f}, comb);
    EXPECT_EQ(f.comb_delay(), 480.0f);
    EXPECT_FLOAT_EQ(f.comb_feedback(), 0.95f);
    for (int n = 0; n < 9600; ++n) f.process({0.0f, 0.0f}, comb);
    ASSERT_EQ(f.comb_weight(), 1.0f);
    ASSERT_EQ(f.enable_fade(), 1.0f);
    // An impulse comes back 480 samples later, scaled by the feedback.
    const float first = f.process({1.0f, 1.0f}, comb)[0];
    int peak_at = 0;
    float peak = 0.0f;
    for (int n = 1; n < 1000; ++n) {
        const float y = std::fabs(f.process({0.0f, 0.0f}, comb)[0]);
        if (y > peak) peak = y, peak_at = n;
    }
    EXPECT_EQ(peak_at, 480);
    EXPECT_NEAR(peak, 0.95f * first, 1e-6f);
}

TEST(StereoFilter, ModeChangeMorphsOverFiveMilliseconds) {
    StereoFilter f(kRate);
    for (int n = 0; n < 4800; ++n)
        f.process({0.0f, 0.0f}, settings(FilterMode::LowPass, 1000.0f, 0.0f, true));
    ASSERT_EQ(f.mode_weights()[0], 1.0f);
    const FilterSettings high = settings(FilterMode::HighPass, 1000.0f, 0.0f, true);
    int n = 0;
    while (f.mode_weights()[1] < 1.0f - std::exp(-1.0f) && n < 4800) {
        f.process({0.0f, 0.0f}, high);
        ++n;
    }
    // One time constant of 5 ms (240 frames) after the next 16-frame update.
    EXPECT_GE(n, 240);
    EXPECT_LE(n, 240 + 17);
    for (int k = 0; k < 4800; ++k) f.process({0.0f, 0.0f}, high);
    EXPECT_EQ(f.mode_weights()[1], 1.0f);
    EXPECT_EQ(f.mode_weights()[0], 0.0f);
}

TEST(StereoFilter, EnableFadesOverTwentyMilliseconds) {
    StereoFilter f(kRate);
    const FilterSettings on = settings(FilterMode::LowPass, 500.0f, 0.2f, true);
    int n = 0;
    while (f.enable_fade() < 1.0f && n < 2000) {
        f.process({0.1f, 0.1f}, on);
        ++n;
    }
    EXPECT_NEAR(n, 960, 1);
}

TEST(StereoFilter, OutputStaysFiniteWhateverComesIn) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const FilterMode mode : {FilterMode::LowPass, FilterMode::Notch, FilterMode::Comb}) {
        StereoFilter f(kRate);
        for (int n = 0; n < 3000; ++n) {
            const float x = n % 7 == 0 ? kNaN : (n % 11 == 0 ? inf : 1.0e30f);
            const float cutoff = n % 5 == 0 ? kNaN : 20000.0f;
            const StereoFrame y = f.process({x, -x}, settings(mode, cutoff, kNaN, true));
            ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1])) << "frame " << n;
        }
    }
}

// The filter as it steps every frame with no work saved: the coefficients
// made again and every weight glided each frame. The filter must give its
// bits exactly.
struct EveryFrameFilter {
    float rate;
    std::vector<StereoFrame> ring;
    std::size_t write = 0, fill = 0;
    float smoothing, fade_step;
    float delay = 0.0f, feedback = 0.0f;
    std::array<std::array<float, 2>, 2> state{};
    std::array<float, 4> weights{};
    float comb_weight = 0.0f, g = 0.0f, k = 0.0f, g_target = 0.0f, k_target = 0.0f;
    float cutoff = 2.0f, resonance = -1.0f, fade = 0.0f;
    int mode = -1;
    std::uint8_t counter = 0;

    explicit EveryFrameFilter(float r)
        : rate(filter_rate(r)), ring(static_cast<std::size_t>(std::ceil(rate / 20.0f)) + 2),
          smoothing(static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * rate)))),
          fade_step(1.0f / (0.02f * rate)) {}
    static float flushed(float x) { return std::isfinite(x) && std::fabs(x) >= 1e-20f ? x : 0.0f; }
    static float finite(float x) { return std::isfinite(x) ? x : 0.0f; }
    static float smooth(float v, float t, float c) { return v + (t - v) * c; }
    float weight(float v, float t) const {
        const float next = smooth(v, t, smoothing);
        return (next == v || std::fabs(t - next) < 1e-6f) ? t : next;
    }
    StereoFrame process(const StereoFrame& in, const FilterSettings& s) {
        const StereoFrame x = {finite(in[0]), finite(in[1])};
        if (counter == 0 || mode < 0) {
            const bool first = mode < 0;
            mode = static_cast<int>(std::min(s.mode, FilterMode::Comb));
            const float low = mode == 4 ? 20.0f : 10.0f;
            const float c =
                std::isfinite(s.cutoff) ? std::clamp(s.cutoff, low, 0.45f * rate) : 1000.0f;
            const float q = std::isfinite(s.resonance) ? std::clamp(s.resonance, 0.0f, 1.0f) : 0.0f;
            if (c != cutoff) {
                cutoff = c;
                g_target =
                    static_cast<float>(std::tan(std::numbers::pi * static_cast<double>(c) / rate));
            }
            if (q != resonance) {
                resonance = q;
                k_target = 1.0f / (19.5f * q * q + 0.5f);
            }
            if (first) g = g_target, k = k_target;
        }
        counter = static_cast<std::uint8_t>((counter + 1) & 15);
        const bool comb = mode == 4;
        if (!comb)
            for (int i = 0; i < 4; ++i) weights[i] = weight(weights[i], i == mode ? 1.0f : 0.0f);
        comb_weight = weight(comb_weight, comb ? 1.0f : 0.0f);
        g = smooth(g, g_target, smoothing);
        k = smooth(k, k_target, smoothing);
        const float target = s.enabled ? 1.0f : 0.0f;
        fade = fade < target ? std::min(target, fade + fade_step)
                             : (fade > target ? std::max(target, fade - fade_step) : fade);
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1;
        const float a3 = g * a2;
        StereoFrame svf{};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            float& s1 = state[ch][0];
            float& s2 = state[ch][1];
            const float t = x[ch] - s2;
            const float band = a1 * s1 + a2 * t;
            const float lowpass = s2 + a2 * s1 + a3 * t;
            s1 = flushed(2.0f * band - s1);
            s2 = flushed(2.0f * lowpass - s2);
            const float high = x[ch] - k * band - lowpass;
            svf[ch] = weights[0] * lowpass + weights[1] * high + weights[2] * band +
                      weights[3] * (lowpass + high);
        }
        StereoFrame wet = svf;
        if (comb_weight != 0.0f) {
            const float d_target = rate / std::max(cutoff, 20.0f);
            const float f_target = 0.35f + 0.6f * resonance;
            delay = fill == 0 ? d_target : smooth(delay, d_target, smoothing);
            feedback = fill == 0 ? f_target : smooth(feedback, f_target, smoothing);
            const std::size_t n = ring.size();
            const float whole = std::floor(delay);
            const auto d = std::clamp<std::size_t>(static_cast<std::size_t>(whole), 1, n - 2);
            const StereoFrame& near = ring[(write + n - d) % n];
            const StereoFrame& far = ring[(write + n - d - 1) % n];
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const float delayed = near[ch] + (far[ch] - near[ch]) * (delay - whole);
                wet[ch] = flushed((1.0f - feedback) * x[ch] + feedback * delayed);
            }
            ring[write] = wet;
            write = (write + 1) % n;
            fill = std::min(fill + 1, n);
        } else if (fill != 0) {
            std::fill(ring.begin(), ring.end(), StereoFrame{});
            write = fill = 0;
        }
        StereoFrame out{};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const float y = svf[ch] + (wet[ch] - svf[ch]) * comb_weight;
            out[ch] = finite(x[ch] + (y - x[ch]) * fade);
        }
        return out;
    }
};

// Held and moving settings (long holds on one setting, cutoff and resonance
// glides, every mode and the comb in turn, the filter switched off and on,
// settings not finite), at three rates: the filter and its every-frame
// reference give the same bits, frame by frame.
TEST(StereoFilter, SavedWorkKeepsTheEveryFrameBits) {
    struct Case {
        float rate;
        int hold;           // frames between setting changes
        float sweep;        // cutoff change per frame, relative
        bool toggles;       // the filter switched off and on
        float level = 1.0f; // of the input: near the flush to 0, near overflow
    };
    const Case cases[] = {
        {48000.0f, 3000, 0.0f, false},        {44100.0f, 700, 2e-4f, true},
        {96000.0f, 5000, 0.0f, true},         {48000.0f, 250, 1e-3f, false},
        {48000.0f, 900, 1e-4f, true, 4e-20f}, {48000.0f, 600, 0.0f, false, 3.4e38f}};
    for (const Case& c : cases) {
        StereoFilter filter(c.rate);
        EveryFrameFilter reference(c.rate);
        std::uint32_t noise = 0x2545f491u;
        FilterSettings s = settings(FilterMode::LowPass, 800.0f, 0.3f, true);
        for (int n = 0; n < 40000; ++n) {
            if (n % c.hold == 0) {
                const int step = n / c.hold;
                s.mode = static_cast<FilterMode>(step % 5);
                s.cutoff = step % 7 == 6 ? kNaN : 100.0f * static_cast<float>(1 + step % 9);
                s.resonance = step % 6 == 5 ? kNaN : 0.15f * static_cast<float>(step % 7);
                if (c.toggles) s.enabled = step % 3 != 2;
            }
            if (std::isfinite(s.cutoff)) s.cutoff *= 1.0f + c.sweep;
            noise = noise * 1664525u + 1013904223u;
            const float x = c.level * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
            const StereoFrame in{x, n % 1000 == 999 ? kNaN : -0.5f * x};
            const StereoFrame y = filter.process(in, s);
            const StereoFrame r = reference.process(in, s);
            for (std::size_t ch = 0; ch < 2; ++ch)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(y[ch]), std::bit_cast<std::uint32_t>(r[ch]))
                    << "rate " << c.rate << " frame " << n << " channel " << ch;
        }
    }
}

// Silence (+0, -0 and values that are not finite) between stretches of
// sound, the filter on and off, in every mode and after the comb, at three
// rates: the filter that skips its arithmetic while at rest in silence and
// its every-frame reference give the same bits, frame by frame, and keep
// them once the sound comes back.
TEST(StereoFilter, SilenceAtRestKeepsTheEveryFrameBits) {
    struct Case {
        float rate;
        FilterMode mode;
        bool enabled;
        int sound;   // frames of sound before each silence
        int silence; // frames of silence
        float zero;  // the silence's left value (+0, -0 or NaN); its right is -0
    };
    const Case cases[] = {
        {48000.0f, FilterMode::LowPass, false, 300, 9000, 0.0f},
        {44100.0f, FilterMode::HighPass, true, 1000, 6000, -0.0f},
        {96000.0f, FilterMode::BandPass, false, 50, 20000, kNaN},
        {48000.0f, FilterMode::Notch, true, 2000, 5000, 0.0f},
        {48000.0f, FilterMode::Comb, true, 800, 12000, -0.0f},
        {8000.0f, FilterMode::Comb, false, 400, 3000, 0.0f},
        {48000.0f, FilterMode::LowPass, true, 0, 4000, 0.0f},
    };
    for (const Case& c : cases) {
        StereoFilter filter(c.rate);
        EveryFrameFilter reference(c.rate);
        std::uint32_t noise = 0x9e3779b9u;
        FilterSettings s = settings(c.mode, 700.0f, 0.6f, c.enabled);
        int frame = 0;
        for (int round = 0; round < 4; ++round) {
            // Between rounds the mode and switch move (the comb comes and
            // goes, the fade and weights glide through the silence).
            if (round == 2) {
                s.mode = c.mode == FilterMode::Comb ? FilterMode::LowPass : FilterMode::Comb;
                s.enabled = !s.enabled;
            }
            for (int n = 0; n < c.sound + c.silence; ++n, ++frame) {
                noise = noise * 1664525u + 1013904223u;
                const float x = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                const StereoFrame in =
                    n < c.sound ? StereoFrame{x, 0.5f * x} : StereoFrame{c.zero, -0.0f};
                const StereoFrame y = filter.process(in, s);
                const StereoFrame r = reference.process(in, s);
                for (std::size_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(y[ch]),
                              std::bit_cast<std::uint32_t>(r[ch]))
                        << "rate " << c.rate << " frame " << frame << " channel " << ch;
            }
        }
    }
}

// A caller may leave the cutoff, resonance and mode as they were on the
// frames the filter says it does not take them: a filter handed nonsense
// there (only `enabled` right) gives the bits of one handed the settings
// every frame, through mode changes, the comb, switching and a reset. The
// settings are taken on the first frame and every 16th after.
TEST(StereoFilter, SettingsAreTakenOnlyOnTheFramesItSays) {
    StereoFilter every(kRate), told(kRate);
    const FilterSettings nonsense = settings(FilterMode::Comb, kNaN, kNaN, false);
    int since = 0;
    for (int n = 0; n < 20000; ++n) {
        if (n == 9000) {
            every.reset();
            told.reset();
            since = 0;
        }
        const auto mode = static_cast<FilterMode>((n / 1100) % 5);
        const float cutoff = 300.0f * (1.0f + 0.9f * std::sin(0.003f * static_cast<float>(n)));
        const FilterSettings s =
            settings(mode, cutoff, 0.5f + 0.5f * std::sin(0.001f * static_cast<float>(n)),
                     (n / 1700) % 4 != 3);
        ASSERT_EQ(told.reads_settings(), since % 16 == 0) << "frame " << n;
        FilterSettings given = nonsense;
        given.enabled = s.enabled;
        if (told.reads_settings()) given = s;
        const float x = 0.5f * std::sin(0.05f * static_cast<float>(n));
        const StereoFrame a = every.process({x, -x}, s);
        const StereoFrame b = told.process({x, -x}, given);
        ++since;
        for (std::size_t ch = 0; ch < 2; ++ch)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a[ch]), std::bit_cast<std::uint32_t>(b[ch]))
                << "frame " << n << " channel " << ch;
    }
}

} // namespace
} // namespace ferrant
