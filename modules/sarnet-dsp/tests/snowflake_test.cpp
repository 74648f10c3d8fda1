#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/snowflake.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <regex>
#include <vector>

namespace sarnet::dsp::snow {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Patch default_patch() {
    return Patch::for_engine(Engine::Snowflake);
}

Patch with_seed(std::uint32_t w0) {
    Patch p = default_patch();
    p.set_seed_words({w0, 0x9E3779B9u, 0x7F4A7C15u, 0x1234ABCDu});
    return p;
}

void play(Snow& s, const Patch& p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s.sample(p);
}

bool is_single(double x) {
    return x == static_cast<double>(static_cast<float>(x));
}

TEST(SnowflakeShape, CrystalIsSixFoldReproducibleAndFitsTheUnitCircle) {
    for (const Patch& p : {default_patch(), with_seed(1), with_seed(0xDEADBEEFu)}) {
        const std::vector<Segment> a = geometry(p.seed);
        const std::vector<Segment> b = geometry(p.seed);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a.size() % 6, 0u);
        EXPECT_LE(a.size(), max_segments);
        ASSERT_EQ(a.size(), b.size());
        double extent = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].x0, b[k].x0);
            EXPECT_EQ(a[k].y1, b[k].y1);
            const double reach =
                std::max(std::hypot(a[k].x0, a[k].y0), std::hypot(a[k].x1, a[k].y1)) +
                a[k].width / 2.0;
            EXPECT_LE(reach, 1.0 + 1e-12);
            extent = std::max(extent, reach);
        }
        EXPECT_NEAR(extent, 1.0, 1e-12);
        // The first arm points down (-90 degrees): its spoke is the first segment.
        EXPECT_NEAR(a[0].x1, 0.0, 1e-12);
        EXPECT_LT(a[0].y1, -0.9);
    }
    EXPECT_NE(geometry(with_seed(1).seed).size() + geometry(with_seed(2).seed).size(),
              2 * geometry(with_seed(1).seed).size());
}

TEST(SnowflakeShape, ZeroAndThirtyDegreesReadMirrorSymmetricColumns) {
    struct Case {
        unsigned reading;
        double sign; // edges are the derivative: mirrored with the sign turned
    };
    const std::vector<Segment> crystal = geometry(with_seed(77).seed);
    LineRaster canvas(bitmap_size, bitmap_size);
    for (double angle : {0.0, 30.0}) {
        for (const Case c :
             {Case{branches_reading, 1.0}, Case{outline_reading, 1.0}, Case{edges_reading, -1.0}}) {
            SCOPED_TRACE(angle);
            SCOPED_TRACE(c.reading);
            const Cycle v = projection(crystal, c.reading, angle, canvas);
            double peak = 0.0;
            for (std::size_t i = 0; i < cycle_length; ++i) {
                EXPECT_NEAR(v[i], c.sign * v[511 - i], 1e-9) << i;
                peak = std::max(peak, std::fabs(v[i]));
            }
            EXPECT_DOUBLE_EQ(peak, 1.0);
        }
    }
    // Any other angle turns the crystal: the cycle changes.
    const Cycle upright = projection(crystal, branches_reading, 0.0, canvas);
    const Cycle turned = projection(crystal, branches_reading, 17.0, canvas);
    double change = 0.0;
    for (std::size_t i = 0; i < cycle_length; ++i)
        change = std::max(change, std::fabs(upright[i] - turned[i]));
    EXPECT_GT(change, 0.1);
}

TEST(SnowflakeShape, ReadingsOfAnEmptyPictureStayZero) {
    LineRaster canvas(bitmap_size, bitmap_size);
    for (unsigned reading : {branches_reading, outline_reading, edges_reading}) {
        for (double v : read_columns(canvas, reading)) EXPECT_EQ(v, 0.0) << reading;
    }
}

TEST(SnowflakeShape, OutlineMeasuresExtentWhereBranchesMeasureInk) {
    // Two short strokes far apart in the same columns, one thick stroke elsewhere.
    LineRaster canvas(bitmap_size, bitmap_size);
    canvas.stroke(100.0, 50.0, 140.0, 50.0, 2.0);
    canvas.stroke(100.0, 450.0, 140.0, 450.0, 2.0);
    canvas.stroke(300.0, 200.0, 340.0, 200.0, 30.0);
    const Cycle branches = read_columns(canvas, branches_reading);
    const Cycle outline = read_columns(canvas, outline_reading);
    EXPECT_GT(outline[120], outline[320]);
    EXPECT_LT(branches[120], branches[320]);
    // Columns without ink sit at the common floor of both readings.
    EXPECT_EQ(outline[10], outline[500]);
    EXPECT_EQ(branches[10], branches[500]);
}

TEST(SnowflakeShape, FourierFindsCosineAndSineTermsInSinglePrecision) {
    Cycle x{};
    for (std::size_t i = 0; i < cycle_length; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / 512.0;
        x[i] = 0.5 * std::cos(3.0 * a) - 0.25 * std::sin(7.0 * a);
    }
    const Harmonics h = fourier(x);
    EXPECT_EQ(h[0].cos, 0.0);
    for (std::size_t k = 1; k <= harmonic_count; ++k) {
        EXPECT_TRUE(is_single(h[k].cos) && is_single(h[k].sin));
        EXPECT_NEAR(h[k].cos, k == 3 ? 0.5 : 0.0, 1e-6) << k;
        EXPECT_NEAR(h[k].sin, k == 7 ? -0.25 : 0.0, 1e-6) << k;
    }
}

TEST(SnowflakeShape, MeltRollsOffHarmonicsAndScalesTheWaveToItsPeak) {
    const Harmonics h = fourier(projection(geometry(default_patch().seed), branches_reading, 17.0));
    for (double melt : {0.0, 18.0, 60.0, 100.0}) {
        SCOPED_TRACE(melt);
        const Softened s = soften(h, melt);
        const double e = 1.0 - melt / 100.0;
        const double sigma = e * e * 94.0 + 2.2;
        const auto roll = [&](double k) { return std::exp(-0.5 * (k / sigma) * (k / sigma)); };
        for (std::size_t k : {2u, 5u, 9u}) {
            EXPECT_NEAR(s.pairs[k].cos / s.pairs[1].cos, h[k].cos / h[1].cos * roll(k) / roll(1),
                        1e-4)
                << k;
        }
        double peak = 0.0;
        for (double w : s.wave) {
            EXPECT_TRUE(is_single(w));
            peak = std::max(peak, std::fabs(w));
        }
        EXPECT_NEAR(peak, 0.95, 1e-6);
    }
}

TEST(SnowflakeEngine, ViewShowsTheCrystalAndTheSeedInHex) {
    Snow s(48000.0);
    View v;
    s.view(v, nullptr);
    EXPECT_EQ(v.primary.size(), cycle_length);
    EXPECT_EQ(v.segments.size(), s.segments().size());
    EXPECT_TRUE(std::regex_match(
        v.text, std::regex("[0-9]+ crystal segments \u00B7 0 voices \u00B7 shape [0-9a-f]{32}")))
        << v.text;
    EXPECT_EQ(v.text.substr(v.text.size() - 32), "c1a17e26839105ac195327ae89abcdef");
    s.apply_patch(with_seed(0xABCu));
    s.view(v, nullptr);
    EXPECT_EQ(v.text.substr(v.text.size() - 32), "00000abc9e3779b97f4a7c151234abcd");
}

TEST(SnowflakeEngine, ASeventhNoteFadesTheOldestUnstolenVoiceIn20ms) {
    const double rate = 48000.0;
    Snow s(rate);
    const Patch p = default_patch();
    for (std::uint8_t n = 60; n < 66; ++n) s.action(EngineAction::note_on(n, 1.0), p);
    play(s, p, 2400);
    s.action(EngineAction::note_on(66, 1.0), p);
    ASSERT_EQ(s.voice_count(), 7u);
    EXPECT_TRUE(s.voice(0).stolen);
    EXPECT_EQ(s.voice(0).stage, Voice::Stage::releasing);
    EXPECT_EQ(s.voice(0).release_time, 0.02);
    for (std::size_t k = 1; k < 7; ++k) EXPECT_FALSE(s.voice(k).stolen) << k;
    // Stolen voices do not count: the next note steals note 61, not 60 again.
    s.action(EngineAction::note_on(67, 1.0), p);
    EXPECT_EQ(s.voice(1).note, 61);
    EXPECT_TRUE(s.voice(1).stolen);
    play(s, p, static_cast<std::size_t>(0.02 * rate) + 1);
    EXPECT_EQ(s.voice(0).level, 0.0);
    play(s, p, static_cast<std::size_t>(0.02 * rate) + 1);
    EXPECT_EQ(s.voice_count(), 6u);
    EXPECT_EQ(s.voice(0).note, 62);
}

TEST(SnowflakeEngine, TriggerPlaysTheLastNoteAndReleasesItself) {
    struct Case {
        double attack;
        double hold;
    };
    const double rate = 16000.0;
    for (const Case c : {Case{0.02, 0.85}, Case{1.0, 1.15}, Case{0.7, 0.85}}) {
        SCOPED_TRACE(c.attack);
        Snow s(rate);
        Patch p = default_patch();
        p.values[value::attack] = c.attack;
        s.action(EngineAction::with_f64(op::trigger, 1.0), p);
        ASSERT_EQ(s.voice_count(), 1u);
        EXPECT_EQ(s.voice(0).note, 48);
        EXPECT_TRUE(s.voice(0).one_shot);
        std::size_t n = 0;
        while (s.voice(0).stage == Voice::Stage::held && n < 40000) {
            s.sample(p);
            ++n;
        }
        EXPECT_NEAR(s.voice(0).release_start, c.hold, 1.0 / rate + 1e-9);
        EXPECT_EQ(s.voice(0).release_time, 0.65);
    }
}

TEST(SnowflakeEngine, HoldRetunesTheHeldVoiceAndReleasesOnSwitchingOff) {
    Snow s(48000.0);
    const Patch p = default_patch();
    s.action(EngineAction::note_on(55, 1.0), p);
    s.action(EngineAction::note_off(55), p);
    EXPECT_EQ(s.voice(0).stage, Voice::Stage::releasing);
    s.action(EngineAction::simple(op::sustain, 1), p);
    ASSERT_EQ(s.voice_count(), 2u);
    EXPECT_EQ(s.voice(1).note, 55); // a held voice at the last note
    s.action(EngineAction::note_on(62, 1.0), p);
    EXPECT_EQ(s.voice_count(), 2u);
    EXPECT_EQ(s.voice(1).note, 62);
    s.action(EngineAction::note_off(62), p);
    EXPECT_EQ(s.voice(1).stage, Voice::Stage::held);
    s.action(EngineAction::simple(op::sustain, 0), p);
    EXPECT_EQ(s.voice(1).stage, Voice::Stage::releasing);
    EXPECT_EQ(s.last_note(), 62);
    s.action(EngineAction::simple(op::reset), p);
    EXPECT_EQ(s.voice_count(), 0u);
}

TEST(SnowflakeEngine, MeltOnlyChangesResoftenAndMorphHeldVoices) {
    const double rate = 44100.0;
    Snow s(rate);
    Patch p = default_patch();
    s.action(EngineAction::note_on(50, 1.0), p);
    s.action(EngineAction::note_on(52, 1.0), p);
    s.action(EngineAction::note_off(52), p);
    const Harmonics before = s.softened();
    const auto built = s.rebuilds();

    p.values[value::melt] = 70.0;
    s.apply_patch(p);
    EXPECT_EQ(s.rebuilds().grown, built.grown);
    EXPECT_EQ(s.rebuilds().projected, built.projected);
    EXPECT_EQ(s.rebuilds().softened, built.softened + 1);
    const Voice& held = s.voice(0);
    EXPECT_EQ(held.morph, 1984u); // floor(0.045 x 44,100)
    EXPECT_EQ(held.from[3].cos, before[3].cos);
    EXPECT_EQ(held.to[3].cos, s.softened()[3].cos);
    EXPECT_EQ(s.voice(1).to[3].cos, before[3].cos); // releasing: keeps its harmonics
    EXPECT_EQ(s.voice(1).morph, 0u);
    play(s, p, 1984);
    EXPECT_EQ(s.voice(0).morph, 0u);

    p.values[value::angle] = 5.0;
    s.apply_patch(p);
    EXPECT_EQ(s.rebuilds().grown, built.grown);
    EXPECT_EQ(s.rebuilds().projected, built.projected + 1);
    s.apply_patch(with_seed(3));
    EXPECT_EQ(s.rebuilds().grown, built.grown + 1);

    // Reading indices outside 0..2, or not numbers, read "Branches".
    Patch branches = with_seed(3);
    s.apply_patch(branches);
    const Harmonics reference = s.harmonics();
    for (double mode : {7.0, -1.0, nan, 0.9}) {
        Patch q = branches;
        q.values[value::mode] = mode;
        s.apply_patch(q);
        EXPECT_EQ(s.harmonics()[4].sin, reference[4].sin) << mode;
    }
}

TEST(SnowflakeEngine, OutputIsMonoAndFiniteForAnyPatch) {
    std::vector<Patch> patches{default_patch()};
    for (std::size_t k = 0; k < 7; ++k) {
        for (double x : {nan, inf, -inf, -5.0, 1e9}) {
            Patch p = default_patch();
            p.values[k] = x;
            patches.push_back(p);
        }
    }
    for (const Patch& p : patches) {
        Rack rack(48000.0);
        rack.configure(Engine::Snowflake, p, true);
        rack.action(EngineAction::simple(op::trigger));
        rack.action(EngineAction::note_on(100, 1.0));
        rack.action(EngineAction::note_on(30, 1.0));
        std::vector<Frame> out(6000);
        rack.render(out);
        EXPECT_FALSE(rack.muted);
        double energy = 0.0;
        for (const Frame& f : out) {
            ASSERT_TRUE(std::isfinite(f.left));
            ASSERT_EQ(f.left, f.right);
            ASSERT_LE(std::fabs(f.left), 1.0f);
            energy += f.left * f.left;
        }
        if (p.values[value::volume] == 64.0) {
            EXPECT_GT(energy, 0.0);
        }
    }
}

TEST(SnowflakeEngine, StaysFiniteAtAnyHostRate) {
    for (double rate : {4000.0, 8000.0, 22050.0, 192000.0}) {
        Snow s(rate);
        const Patch p = default_patch();
        for (std::uint8_t n : {36, 60, 96}) s.action(EngineAction::note_on(n, 1.0), p);
        double peak = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const Pair x = s.sample(p);
            ASSERT_TRUE(std::isfinite(x.left)) << rate << " " << i;
            peak = std::max(peak, std::fabs(x.left));
        }
        EXPECT_LT(peak, 1.0) << rate;
        EXPECT_GT(peak, 0.0) << rate;
    }
}

} // namespace
} // namespace sarnet::dsp::snow

namespace sarnet::dsp::snow {
namespace {

// The reading as first written: down each column in turn, then smoothed,
// differenced for the edges, centred and normalised.
Cycle read_down_columns(const LineRaster& canvas, unsigned reading) {
    constexpr std::size_t n = cycle_length;
    Cycle raw{};
    for (std::size_t x = 0; x < n; ++x) {
        double sum = 0.0;
        std::size_t first = canvas.height();
        std::size_t last = 0;
        for (std::size_t y = 0; y < canvas.height(); ++y) {
            const double a = static_cast<double>(canvas.alpha(x, y)) / 255.0;
            sum += a;
            if (a > 0.06) {
                first = std::min(first, y);
                last = y;
            }
        }
        const double extent = first < canvas.height() ? static_cast<double>(last - first + 1) : 0.0;
        raw[x] = reading == outline_reading ? extent : sum;
    }
    Cycle v{};
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = (raw[(i + n - 2) % n] + 4.0 * raw[(i + n - 1) % n] + 6.0 * raw[i] +
                4.0 * raw[(i + 1) % n] + raw[(i + 2) % n]) /
               16.0;
    }
    Cycle d = v;
    if (reading == edges_reading) {
        for (std::size_t i = 0; i < n; ++i) d[i] = (v[(i + 1) % n] - v[(i + n - 1) % n]) / 2.0;
    }
    double mean = 0.0;
    for (double x : d) mean += x;
    mean /= static_cast<double>(n);
    double peak = 1e-9;
    for (double& x : d) {
        x -= mean;
        peak = std::max(peak, std::fabs(x));
    }
    for (double& x : d) x /= peak;
    return d;
}

// Reading the plane row by row gives the bits of reading it column by
// column, for every reading.
TEST(SnowflakeShape, ColumnsReadRowByRowKeepTheirBits) {
    const std::vector<Segment> crystal = geometry(Patch::for_engine(Engine::Snowflake).seed);
    LineRaster canvas(bitmap_size, bitmap_size);
    for (const unsigned reading : {branches_reading, outline_reading, edges_reading}) {
        for (const double angle : {0.0, 11.5, 29.0}) {
            (void)projection(crystal, reading, angle, canvas);
            EXPECT_EQ(read_columns(canvas, reading), read_down_columns(canvas, reading))
                << reading << " " << angle;
        }
    }
}

// Voices of one patch under modulation of the angle and melt at every
// block: each engine holds the shape computed anew for its values, whether
// the thread analysed it before or not.
TEST(SnowflakeEngine, ShapesSharedByEnginesOnOneThreadAreTheShapesMadeAnew) {
    std::vector<std::unique_ptr<Snow>> engines;
    for (int k = 0; k < 3; ++k) engines.push_back(std::make_unique<Snow>(48000.0));
    Patch p = Patch::for_engine(Engine::Snowflake);
    const std::vector<Segment> crystal = geometry(p.seed);
    for (int block = 0; block < 12; ++block) {
        p.values[value::angle] = 1.7 * block;
        p.values[value::melt] = 5.0 * (block % 5);
        p.values[value::mode] = static_cast<double>(block % 3);
        if (block == 7) p.set_seed_words({11, 22, 33, 44});
        for (auto& e : engines) {
            e->apply_patch(p);
            const Harmonics h = fourier(projection(geometry(p.seed), block % 3, 1.7 * block));
            ASSERT_EQ(e->harmonics(), h) << block;
            const Softened s = soften(h, 5.0 * (block % 5));
            ASSERT_EQ(e->softened(), s.pairs) << block;
            ASSERT_EQ(e->wave(), s.wave) << block;
        }
    }
}

} // namespace
} // namespace sarnet::dsp::snow

namespace sarnet::dsp::snow {
namespace {

// The shape the values of `p` give, drawn anew.
Softened fresh_shape(const Patch& p) {
    const Harmonics h = fourier(projection(geometry(p.seed), 0, p.values[value::angle]));
    return soften(h, p.values[value::melt]);
}

// The angle and the melt moved at every 64-frame block for two seconds: the
// shape is drawn at most once per interval, each time from the values of
// the block it is drawn in; once the values stop, the shape is the one the
// final values give, as an engine given them at once holds it.
// Voices crossfading into modulated shapes play the same bits on AVX2
// registers and on the plain build's.
TEST(SnowflakeEngine, WideAndPlainVoicesPlayTheSameBits) {
    for (const double rate : {44100.0, 96000.0}) {
        Snow wide(rate), plain(rate);
        plain.use_wide_vectors(false);
        Patch p = default_patch();
        for (Snow* s : {&wide, &plain}) {
            for (std::uint8_t note : {40, 47, 52, 59, 64, 71, 76})
                s->action(EngineAction::note_on(note, 0.8), p);
        }
        const std::size_t blocks = static_cast<std::size_t>(0.5 * rate) / 64;
        for (std::size_t b = 0; b < blocks; ++b) {
            p.values[value::angle] = 15.0 + 14.0 * std::sin(0.05 * static_cast<double>(b));
            p.values[value::melt] = static_cast<double>((b * 37) % 100);
            wide.apply_patch(p);
            plain.apply_patch(p);
            for (std::size_t i = 0; i < 64; ++i) {
                const Pair a = wide.sample(p), c = plain.sample(p);
                ASSERT_EQ(a.left, c.left) << rate << " " << b << " " << i;
                ASSERT_EQ(a.right, c.right) << rate << " " << b << " " << i;
            }
        }
    }
}

TEST(SnowflakeEngine, ModulatedShapeIsRedrawnOncePerIntervalAndEndsOnTheFinalValues) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Snow s(rate);
        Patch p = default_patch();
        s.action(EngineAction::note_on(45, 1.0), p);
        s.action(EngineAction::note_on(57, 1.0), p);
        const std::uint32_t interval = s.redraw_interval();
        ASSERT_EQ(interval, static_cast<std::uint32_t>(std::round(redraw_interval_s * rate)));
        const std::uint64_t start = s.rebuilds().projected;
        std::uint64_t last_count = start;
        std::size_t last_at = 0;
        std::size_t redraws = 0;
        const std::size_t blocks = static_cast<std::size_t>(2.0 * rate) / 64;
        for (std::size_t b = 0; b < blocks; ++b) {
            p.values[value::angle] = 15.0 + 14.0 * std::sin(0.05 * static_cast<double>(b));
            p.values[value::melt] = static_cast<double>((b * 37) % 100);
            s.apply_patch(p);
            for (std::size_t i = 0; i < 64; ++i) {
                s.sample(p);
                if (s.rebuilds().projected == last_count) continue;
                const std::size_t at = b * 64 + i;
                ASSERT_EQ(s.rebuilds().projected, last_count + 1);
                if (redraws > 0) {
                    ASSERT_GE(at - last_at, interval) << rate << " block " << b;
                }
                last_count = s.rebuilds().projected;
                last_at = at;
                ++redraws;
                const Softened want = fresh_shape(p);
                ASSERT_EQ(s.softened(), want.pairs) << rate << " block " << b;
                ASSERT_EQ(s.voice(0).to, want.pairs);
            }
            if (s.rebuilds().projected != last_count) {
                // Drawn at once in `apply_patch` (the first change).
                ASSERT_EQ(s.rebuilds().projected, last_count + 1);
                if (redraws > 0) {
                    ASSERT_GE(b * 64 - last_at, interval);
                }
                last_count = s.rebuilds().projected;
                last_at = b * 64;
                ++redraws;
            }
        }
        // The picture follows: about one redraw per interval, never more.
        const std::size_t span = blocks * 64;
        EXPECT_LE(redraws, span / interval + 1) << rate;
        EXPECT_GE(redraws, span / (interval + 64)) << rate;

        // Modulation stops: within one interval the final values are drawn.
        play(s, p, interval);
        EXPECT_FALSE(s.redraw_pending());
        Snow at_once(rate);
        at_once.apply_patch(p);
        const Softened want = fresh_shape(p);
        EXPECT_EQ(s.harmonics(), at_once.harmonics()) << rate;
        EXPECT_EQ(s.softened(), want.pairs) << rate;
        EXPECT_EQ(s.softened(), at_once.softened()) << rate;
        EXPECT_EQ(s.wave(), want.wave) << rate;
        EXPECT_EQ(s.voice(0).to, want.pairs) << rate;
        EXPECT_EQ(s.voice(1).to, want.pairs) << rate;
    }
}

// A new seed or reading is drawn at once, even inside the interval, and
// carries the newest angle and melt with it.
TEST(SnowflakeEngine, NewSeedOrReadingIsDrawnAtOnceInsideTheInterval) {
    Snow s(48000.0);
    Patch p = default_patch();
    p.values[value::angle] = 4.0;
    s.apply_patch(p); // after a quiet spell: at once
    EXPECT_FALSE(s.redraw_pending());
    EXPECT_EQ(s.softened(), fresh_shape(p).pairs);
    play(s, p, 10);
    p.values[value::angle] = 9.0;
    p.values[value::melt] = 60.0;
    s.apply_patch(p);
    EXPECT_TRUE(s.redraw_pending());
    EXPECT_NE(s.softened(), fresh_shape(p).pairs); // the last shape plays on
    p.set_seed_words({5, 6, 7, 8});
    s.apply_patch(p);
    EXPECT_FALSE(s.redraw_pending());
    EXPECT_EQ(s.softened(), fresh_shape(p).pairs);

    // Back to the drawn values inside the interval: nothing waits.
    play(s, p, 10);
    Patch q = p;
    q.values[value::angle] = 20.0;
    s.apply_patch(q);
    EXPECT_TRUE(s.redraw_pending());
    s.apply_patch(p);
    EXPECT_FALSE(s.redraw_pending());
    play(s, p, s.redraw_interval());
    EXPECT_EQ(s.softened(), fresh_shape(p).pairs);
}

} // namespace
} // namespace sarnet::dsp::snow

namespace sarnet::dsp::snow {
namespace {

// The angle and the melt at block `b` of a moving shape.
void move_shape(Patch& p, std::size_t b) {
    p.values[value::angle] = 15.0 + 14.0 * std::sin(0.05 * static_cast<double>(b));
    p.values[value::melt] = static_cast<double>((b * 37) % 100);
}

// Through a modulated shape, high notes and a glide across the partials'
// limit, every pair the oscillator reads is the full crossfade's.
TEST(SnowflakeEngine, CrossfadedPairsThatSoundAreTheFullCrossfade) {
    for (const double rate : {44100.0, 96000.0}) {
        for (const bool wide : {true, false}) {
            Snow s(rate);
            s.use_wide_vectors(wide);
            s.fade_in_sum(false);
            Patch p = default_patch();
            for (std::uint8_t note : {60, 84, 100}) s.action(EngineAction::note_on(note, 0.8), p);
            std::size_t checked = 0;
            for (std::size_t b = 0; b < 200; ++b) {
                if (b == 100) s.action(EngineAction::note_on(30, 0.8), p);
                move_shape(p, b);
                s.apply_patch(p);
                for (std::size_t i = 0; i < 64; ++i) {
                    s.sample(p);
                    for (std::size_t k = 0; k < s.voice_count(); ++k) {
                        const Voice& v = s.voice(k);
                        if (v.settled) continue;
                        // The sample's crossfade position, before its count went down.
                        const double a = 1.0 - static_cast<double>(v.morph + 1) / (0.045 * rate);
                        const std::size_t sounding =
                            audible_partials(v.frequency, 0.5 * rate, harmonic_count);
                        for (std::size_t h = 1; h <= sounding; ++h) {
                            ASSERT_EQ(v.mixed[h].a, v.from[h].cos * (1.0 - a) + v.to[h].cos * a);
                            ASSERT_EQ(v.mixed[h].b, v.from[h].sin * (1.0 - a) + v.to[h].sin * a);
                        }
                        ++checked;
                    }
                }
            }
            EXPECT_GT(checked, 1000u);
        }
    }
}

// A crossfade mixed as the oscillator's sum reads the pairs plays the bits
// of one mixed into the voice's pairs first: voices struck and stolen under
// a moving shape, a glide, wide and plain, at two rates.
TEST(SnowflakeEngine, PairsFadedInTheSumPlayAsPairsMixedFirst) {
    for (const double rate : {44100.0, 96000.0}) {
        for (const bool wide : {true, false}) {
            Snow in_sum(rate), first(rate);
            first.fade_in_sum(false);
            Patch p = default_patch();
            for (Snow* s : {&in_sum, &first}) {
                s->use_wide_vectors(wide);
                for (std::uint8_t note : {40, 52, 64, 76, 88, 100, 112})
                    s->action(EngineAction::note_on(note, 0.8), p);
            }
            for (std::size_t b = 0; b < 300; ++b) {
                if (b == 150) {
                    for (Snow* s : {&in_sum, &first}) s->action(EngineAction::note_on(30, 0.8), p);
                }
                move_shape(p, b);
                in_sum.apply_patch(p);
                first.apply_patch(p);
                for (std::size_t i = 0; i < 64; ++i) {
                    const Pair x = in_sum.sample(p), y = first.sample(p);
                    ASSERT_EQ(x.left, y.left) << rate << " " << wide << " " << b << " " << i;
                }
            }
        }
    }
}

// Voices working out four samples side by side play the bits of voices
// worked out one sample at a time: shapes redrawn, notes struck, stolen and
// released and a held voice retuned at sample positions that fall inside
// the four (runs of uneven length), settled and crossfading voices, partials
// cut off by the Nyquist frequency, wide and plain, at two rates.
TEST(SnowflakeEngine, VoicesWorkedOutFourAtATimePlayTheBitsOfOneAtATime) {
    for (const double rate : {44100.0, 96000.0}) {
        for (const bool wide : {true, false}) {
            Snow ahead(rate), single(rate);
            single.use_lookahead(false);
            Patch p = default_patch();
            for (Snow* s : {&ahead, &single}) {
                s->use_wide_vectors(wide);
                for (std::uint8_t note : {40, 52, 64, 100, 112})
                    s->action(EngineAction::note_on(note, 0.8), p);
            }
            const auto both = [&](const EngineAction& a) {
                ahead.action(a, p);
                single.action(a, p);
            };
            for (std::size_t run = 0; run < 400; ++run) {
                if (run % 50 == 13)
                    both(EngineAction::note_on(static_cast<std::uint8_t>(30 + run % 40), 0.7));
                if (run % 70 == 29) both(EngineAction::note_off(52));
                if (run == 200) both(EngineAction::simple(op::sustain, 1));
                if (run > 200 && run % 30 == 7)
                    both(EngineAction::note_on(static_cast<std::uint8_t>(45 + run % 12), 0.7));
                // Still stretches let the voices settle between the moves.
                if (run % 90 < 60) {
                    move_shape(p, run);
                    ahead.apply_patch(p);
                    single.apply_patch(p);
                }
                const std::size_t length = 1 + (run * 29) % 61;
                for (std::size_t i = 0; i < length; ++i) {
                    const Pair x = ahead.sample(p), y = single.sample(p);
                    ASSERT_EQ(x.left, y.left) << rate << " " << wide << " " << run << " " << i;
                }
            }
        }
    }
}

// The engine as a host plays it (runs of samples, on AVX2 registers with
// four samples worked out at once) against the plain build asked for one
// sample at a time: sixteen notes struck (voices stolen), a one-shot
// trigger, every continuous row moved at every block, releases and the
// pedal, runs of 64 and 37 frames, at three rates.
TEST(SnowflakeEngine, ModulatedRunPlaysTheBitsOfThePlainBuildOneSampleAtATime) {
    const auto table = spec_table(Engine::Snowflake);
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const std::size_t block : {64u, 37u}) {
            Snow fast(rate), plain(rate);
            plain.use_wide_vectors(false);
            plain.use_lookahead(false);
            Patch p = default_patch();
            const auto both = [&](const EngineAction& a) {
                fast.action(a, p);
                plain.action(a, p);
            };
            std::vector<Pair> a(block), b(block);
            const std::size_t blocks = static_cast<std::size_t>(0.6 * rate) / block;
            for (std::size_t k = 0; k < blocks; ++k) {
                if (k % 8 == 0 && k < 16 * 8)
                    both(EngineAction::note_on(static_cast<std::uint8_t>(36 + 3 * (k / 8)), 0.8));
                if (k % 13 == 5 && k > 40)
                    both(EngineAction::note_off(static_cast<std::uint8_t>(36 + 3 * (k % 15))));
                if (k == 140) both(EngineAction::simple(op::trigger));
                if (k == blocks / 2) both(EngineAction::simple(op::sustain, 1));
                if (k == blocks * 3 / 4) both(EngineAction::simple(op::sustain, 0));
                for (std::size_t row = 0; row < table.size() && row < Patch::value_count; ++row) {
                    if (!table[row].choices.empty()) continue;
                    const double x = 0.5 + 0.45 * std::sin(0.07 * static_cast<double>(k + 5 * row));
                    p.values[row] = table[row].min + (table[row].max - table[row].min) * x;
                }
                fast.apply_patch(p);
                plain.apply_patch(p);
                fast.sample_run(p, a);
                for (Pair& x : b) x = plain.sample(p);
                for (std::size_t i = 0; i < block; ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i].left),
                              std::bit_cast<std::uint64_t>(b[i].left))
                        << rate << " Hz, block " << k << ", frame " << i;
                }
            }
            EXPECT_GT(fast.rebuilds().softened, 10u) << rate;
        }
    }
}

// A changed volume or space acts at the next sample, also inside a run of
// samples with the same patch before and after.
TEST(SnowflakeEngine, AChangedVolumeOrSpaceActsAtTheNextSample) {
    for (const std::size_t row : {value::volume, value::space}) {
        Snow same(48000.0), changed(48000.0);
        Patch p = default_patch();
        for (Snow* s : {&same, &changed}) s->action(EngineAction::note_on(57, 0.8), p);
        Patch q = p;
        q.values[row] = 90.0;
        for (std::size_t i = 0; i < 20000; ++i) {
            const Pair a = same.sample(p), b = changed.sample(p);
            ASSERT_EQ(a.left, b.left) << row << " " << i;
        }
        EXPECT_NE(same.sample(p).left, changed.sample(q).left) << row;
    }
}

// The limiter as written out from its curve: the level in dB against the
// knee, the reduction following it, the gain worked out at every sample.
struct ReferenceLimiter {
    double attack_coeff, release_coeff;
    double reduction_db = 0.0;

    double process(double x) {
        const double over = 20.0 * std::log10(std::max(std::fabs(x), 1e-12)) + 3.0;
        double target = 0.0;
        if (1.5 > std::fabs(over)) {
            target = (over + 1.5) * (over + 1.5) * (1.0 / 12.0 - 1.0) / 6.0;
        } else if (over > 0.0) {
            target = over * (1.0 / 12.0 - 1.0);
        }
        const double coeff = target < reduction_db ? attack_coeff : release_coeff;
        reduction_db = coeff * reduction_db + (1.0 - coeff) * target;
        return x * std::pow(10.0, reduction_db / 20.0);
    }
};

// Quiet stretches, the knee, loud bursts and their release, not-a-number
// and infinite input: the limiter gives the curve's bits.
TEST(SnowflakeEngine, LimiterFollowsItsCurveBitForBit) {
    for (const double rate : {44100.0, 96000.0}) {
        const auto made = [rate] {
            Limiter l;
            l.attack_coeff = std::exp(-1.0 / (0.002 * rate));
            l.release_coeff = std::exp(-1.0 / (0.12 * rate));
            return l;
        };
        Limiter fast = made();
        ReferenceLimiter slow{fast.attack_coeff, fast.release_coeff};
        std::uint32_t x = 77u;
        for (int n = 0; n < 40000; ++n) {
            x = x * 1664525u + 1013904223u;
            const double u = static_cast<double>(x >> 8) * 0x1p-24 - 0.5;
            // Sections of 0.1, 0.6 (the knee), 0.49..0.51 and 3 peak.
            const double peak[] = {0.2, 1.2, 1.02, 6.0, 0.2};
            double in = peak[(n / 5000) % 5] * u;
            if (n == 33333) in = nan;
            if (n == 33334) in = inf;
            const double a = fast.process(in), b = slow.process(in);
            if (std::isnan(b)) {
                ASSERT_TRUE(std::isnan(a)) << n;
                // A broken input leaves a broken reduction in both: start again.
                fast = made();
                slow.reduction_db = 0.0;
            } else {
                ASSERT_EQ(a, b) << rate << " " << n << " " << in;
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp::snow
