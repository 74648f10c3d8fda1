#include "modules/sarnet-dsp/engines/primitives.hpp"
#include "modules/sarnet-dsp/engines/stereo_state.hpp"
#include "modules/sarnet-dsp/engines/table_bank.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <tuple>
#include <vector>

namespace sarnet::dsp {
namespace {

using std::numbers::pi;

TEST(Mt, MatchesTheReferenceGenerator) {
    Mt mt(5489);
    std::mt19937 reference(5489);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(mt.next_word(), reference()) << i;
}

TEST(Mt, RealsAndIndicesStayInRange) {
    Mt mt(7);
    for (int i = 0; i < 1000; ++i) {
        const double r = mt.next();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        ASSERT_LT(mt.index(6), 6u);
        ASSERT_EQ(mt.index(1), 0u);
        ASSERT_EQ(mt.index(0), 0u);
    }
}

TEST(RateConverter, RowsAreNormalisedAndEqualRatesStepByOne) {
    RateConverter rc(48000, 48000);
    EXPECT_EQ(rc.step(), 1.0);
    for (std::size_t row : {0u, 1u, 511u, 1023u}) {
        double sum = 0.0;
        for (double h : rc.phase_row(row)) sum += h;
        EXPECT_NEAR(sum, 1.0, 1e-12) << row;
    }
}

TEST(RateConverter, ConstantInputConvergesToTheConstant) {
    struct Case {
        double native, host;
    };
    for (const Case c : {Case{48000, 48000}, Case{44100, 48000}, Case{96000, 44100}}) {
        RateConverter rc(c.native, c.host);
        auto source = [] { return Pair{0.5, -0.25}; };
        const Pair first = rc.pull(source);
        // The first output lacks the taps before the start of the stream.
        EXPECT_LT(first.left, 0.5);
        Pair out;
        for (int i = 0; i < 200; ++i) out = rc.pull(source);
        EXPECT_NEAR(out.left, 0.5, 1e-9) << c.native << " -> " << c.host;
        EXPECT_NEAR(out.right, -0.25, 1e-9);
    }
}

TEST(RateConverter, UnusableRatesPassThrough) {
    RateConverter rc(0.0, std::nan(""));
    EXPECT_EQ(rc.step(), 1.0);
}

// The shared table holds the bits of one designed for the converter alone;
// converters of one cut-off share it, converters of another do not.
TEST(RateConverter, SharedTableIsTheDesignedOneAndSharedPerCutOff) {
    struct Case {
        double native, host, cut;
    };
    for (const Case c :
         {Case{44100, 48000, 0.94}, Case{44100, 96000, 0.94}, Case{44100, 22050, 0.47},
          Case{44100, 8000, 0.94 * (8000.0 / 44100.0)}, Case{0.0, std::nan(""), 0.94}}) {
        const RateConverter a(c.native, c.host);
        const RateConverter b(c.native, c.host);
        EXPECT_EQ(a.phase_row(0).data(), b.phase_row(0).data()) << c.host;
        const std::vector<double> designed = RateConverter::design_phases(c.cut);
        ASSERT_EQ(designed.size(), RateConverter::phase_count * RateConverter::taps);
        for (std::size_t row = 0; row < RateConverter::phase_count; ++row) {
            const std::span<const double> shared = a.phase_row(row);
            for (std::size_t t = 0; t < RateConverter::taps; ++t) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(shared[t]),
                          std::bit_cast<std::uint64_t>(designed[row * RateConverter::taps + t]))
                    << c.native << " -> " << c.host << " row " << row << " tap " << t;
            }
        }
    }
    const RateConverter up(44100, 48000), down(44100, 22050);
    EXPECT_NE(up.phase_row(0).data(), down.phase_row(0).data());
}

// The side-by-side sums give the bits of the direct one, pair for pair and
// with the same native samples asked for before each output, across rate
// pairs up and down, a restart by assigning a fresh converter, and
// non-finite input, in the plain, the AVX2 (two and four outputs at a
// time) and the AVX-512 build (eight outputs at a time; where the processor
// lacks it, the AVX2 build again).
TEST(RateConverter, SideBySideSumsEqualTheDirectSumBitForBit) {
    struct Case {
        double native, host;
    };
    // Builds: 0 plain, 1 AVX2 two outputs at a time, 2 AVX-512, 3 AVX2 four
    // outputs at a time (also where a group has an output that joined late),
    // 4 the same with such groups two at a time.
    for (const int build : {0, 1, 2, 3, 4})
        for (const Case c :
             {Case{44100, 48000}, Case{44100, 96000}, Case{44100, 22050}, Case{32000, 44100},
              Case{44100, 8000}, Case{44100, 384000}, Case{44100, 44100}, Case{48000, 44100}}) {
            const bool wide = build > 0;
            RateConverter fresh(c.native, c.host);
            fresh.use_wide_vectors(wide);
            fresh.use_eight_lanes(build == 2);
            fresh.use_four_outputs(build >= 3);
            fresh.use_four_late(build == 3);
            RateConverter fast = fresh;
            RateConverter direct = fresh;
            std::mt19937 rng(11);
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            std::vector<Pair> native;
            std::size_t fast_read = 0, direct_read = 0;
            const auto run = [&](std::size_t outputs) {
                for (std::size_t n = 0; n < outputs; ++n) {
                    const Pair a = fast.pull([&] {
                        if (fast_read == native.size()) native.push_back({u(rng), u(rng)});
                        return native[fast_read++];
                    });
                    const Pair b = direct.pull_direct([&] { return native[direct_read++]; });
                    ASSERT_EQ(fast_read, direct_read)
                        << c.host << " output " << n << " wide " << wide;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left),
                              std::bit_cast<std::uint64_t>(b.left))
                        << c.native << " -> " << c.host << " output " << n;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right),
                              std::bit_cast<std::uint64_t>(b.right));
                }
            };
            run(3000);
            native.push_back({std::nan(""), 1.0});
            native.push_back({std::numeric_limits<double>::infinity(), -0.0});
            run(200);
            fast = fresh;
            direct = fresh;
            native.clear();
            fast_read = direct_read = 0;
            run(3000);
        }
}

TEST(Dft, ConstantInputHasOnlyTheDcBin) {
    const std::vector<double> x(16, 0.25);
    const auto bins = dft(x, 7);
    ASSERT_EQ(bins.size(), 8u);
    EXPECT_NEAR(bins[0].real(), 4.0, 1e-12);
    EXPECT_NEAR(bins[0].imag(), 0.0, 1e-12);
    for (std::size_t k = 1; k < bins.size(); ++k) EXPECT_LT(std::abs(bins[k]), 1e-12);
    EXPECT_EQ(dft(x, 0).size(), 1u);
}

TEST(FourierOsc, FirstPartialIsACosineAndPartialsAboveTheLimitAreSilent) {
    FourierOsc osc(4, 1000.0);
    std::vector<FourierOsc::Coefficient> coeffs(5);
    coeffs[1].a = 1.0;
    coeffs[3].a = 1.0; // 3 kHz: above the limit below
    const double rate = 48000.0;
    const double w = 2.0 * pi * 1000.0 / rate;
    for (int n = 0; n < 500; ++n) {
        const double y = osc.sample(coeffs, rate, 1000.0, 2500.0);
        ASSERT_NEAR(y, std::cos(w * n), 1e-9) << n;
    }
    EXPECT_GE(osc.phase(), 0.0);
    EXPECT_LT(osc.phase(), 2.0 * pi);
}

// The oscillator keeps each partial's rotation while the frequency holds:
// its output keeps the bits of turning every partial by powers of the step
// worked out anew at every sample, through glides, held notes, a moving
// limit and a short coefficient table, on AVX2 registers and on the plain
// build's.
// The phase moved on in line keeps the bits of the library's remainder:
// steps that end just under, on and just over one and two turns, below
// zero, far out, not finite, and random phases and steps.
TEST(FourierOsc, PhaseMovedOnInLineKeepsTheLibrarysBits) {
    constexpr double turn = 2.0 * std::numbers::pi;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto expect_same = [](double start, double w) {
        FourierOsc library(1, 0.0), in_line(1, 0.0);
        library.advance(start, 1.0);
        in_line.advance(start, 1.0);
        library.advance(w, 2.0);
        in_line.advance_in_line(w, 2.0);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(library.phase()),
                  std::bit_cast<std::uint64_t>(in_line.phase()))
            << start << " " << w;
        ASSERT_EQ(library.frequency(), in_line.frequency());
    };
    const double starts[] = {0.0, -0.0, 1e-300, 1.0, std::nextafter(turn, 0.0), 3.0};
    const double ends[] = {0.0,
                           -0.0,
                           -1e-300,
                           std::nextafter(turn, 0.0),
                           turn,
                           std::nextafter(turn, inf),
                           std::nextafter(2.0 * turn, 0.0),
                           2.0 * turn,
                           std::nextafter(2.0 * turn, inf),
                           3.0 * turn,
                           -turn,
                           1e300,
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN()};
    for (const double start : starts) {
        // The step that lands (as near as a double can) on each end.
        for (const double end : ends) expect_same(start, end - start);
        expect_same(start, std::numeric_limits<double>::quiet_NaN());
    }
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> phase(0.0, turn), step(0.0, 1.1 * turn);
    for (int k = 0; k < 1'000'000; ++k) expect_same(phase(random), step(random));
}

TEST(FourierOsc, KeptRotationsGiveTheBitsOfRotationsWorkedOutAnew) {
    for (const bool wide : {true, false}) {
        constexpr std::size_t n = 24;
        FourierOsc osc(n, 0.0);
        osc.use_wide_vectors(wide);
        std::vector<double> re(n + 1, 1.0), im(n + 1, 0.0);
        const auto reference = [&](std::span<const FourierOsc::Coefficient> c, double rate,
                                   double frequency, double limit) {
            const double w = 2.0 * pi * frequency / rate;
            const double ur = std::cos(w);
            const double ui = std::sin(w);
            double cr = 1.0, sr = 0.0, out = 0.0;
            for (std::size_t k = 1; k <= n; ++k) {
                if (static_cast<double>(k) * frequency < limit && k < c.size())
                    out += c[k].a * re[k] + c[k].b * im[k];
                const double nr = cr * ur - sr * ui;
                const double ni = sr * ur + cr * ui;
                cr = nr;
                sr = ni;
                const double r = re[k] * cr - im[k] * sr;
                const double i = im[k] * cr + re[k] * sr;
                re[k] = r;
                im[k] = i;
            }
            return out;
        };
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<FourierOsc::Coefficient> full(n + 1), shortened(n / 2);
        for (auto& c : full) c = {dist(gen), dist(gen)};
        for (auto& c : shortened) c = {dist(gen), dist(gen)};
        double frequency = 110.0;
        for (int s = 0; s < 20000; ++s) {
            const double target = s < 6000 ? 880.0 : (s < 12000 ? 220.0 : 1500.0);
            if (s % 3000 != 0) frequency += (target - frequency) * 0.003; // glide, then hold
            const double rate = s < 15000 ? 48000.0 : 44100.0;
            const double limit = s < 9000 ? 0.5 * rate : 9000.0;
            const auto& c = s % 5000 < 2500 ? full : shortened;
            const double want = reference(c, rate, frequency, limit);
            ASSERT_EQ(osc.sample(c, rate, frequency, limit), want) << s << " " << wide;
        }
    }
}

TEST(Fft, RoundTripRestoresTheInput) {
    std::vector<double> re(64), im(64);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (auto& v : re) v = dist(gen);
    const auto original = re;
    fft(re, im, false);
    fft(re, im, true);
    for (std::size_t i = 0; i < re.size(); ++i) {
        EXPECT_NEAR(re[i], original[i], 1e-12);
        EXPECT_NEAR(im[i], 0.0, 1e-12);
    }
}

std::array<float, wave_length> sine_cycle(double amplitude) {
    std::array<float, wave_length> w{};
    for (std::size_t i = 0; i < wave_length; ++i) {
        w[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * static_cast<double>(i) / 512.0));
    }
    return w;
}

TEST(MakeBank, ASineKeepsItsShapeAtEveryLevel) {
    const auto wave = sine_cycle(0.5);
    const auto bank = make_bank(wave);
    for (const auto& level : bank->levels) {
        for (std::size_t i = 0; i < wave_length; ++i) ASSERT_NEAR(level[i], wave[i], 1e-5);
    }
}

TEST(MakeBank, NoLevelPeaksAboveNineTenths) {
    const auto loud = make_bank(sine_cycle(1.0));
    std::array<float, wave_length> saw{};
    for (std::size_t i = 0; i < wave_length; ++i)
        saw[i] = static_cast<float>(2.0 * i / 512.0 - 1.0);
    const auto sawbank = make_bank(saw);
    for (const Bank* bank : {loud.get(), sawbank.get()}) {
        for (const auto& level : bank->levels) {
            float peak = 0.0f;
            for (float v : level) peak = std::max(peak, std::fabs(v));
            EXPECT_LE(peak, 0.9f + 1e-6f);
        }
    }
    float peak = 0.0f;
    for (float v : loud->levels[3]) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.9f, 1e-4f);
}

TEST(Player, PhaseWrapsAndTheLastSampleInterpolatesToTheFirst) {
    Bank bank;
    for (auto& level : bank.levels) {
        for (std::size_t i = 0; i < wave_length; ++i) level[i] = static_cast<float>(i);
    }
    EXPECT_EQ(Player::sample(bank, 0, 0, 0.0, -0.25), Player::sample(bank, 0, 0, 0.0, 0.75));
    const double between = Player::sample(bank, 0, 0, 0.0, (511.0 + 0.5) / 512.0);
    EXPECT_NEAR(between, 511.0 * 0.5, 1e-9); // halfway from 511 back to 0
    // Out-of-range levels and unusable phases never index outside the bank.
    EXPECT_TRUE(std::isfinite(Player::sample(bank, 99, 7, 0.5, std::nan(""))));
    EXPECT_TRUE(std::isfinite(Player::sample(bank, 0, 0, 0.0, 1e300)));
}

std::unique_ptr<Bank> flat_bank(float v) {
    auto b = std::make_unique<Bank>();
    for (auto& level : b->levels) level.fill(v);
    return b;
}

TEST(Player, ReplacingMidCrossfadeStartsFromTheHeardMixture) {
    Player player({flat_bank(0.0f), flat_bank(0.0f)});
    player.replace({flat_bank(1.0f), flat_bank(1.0f)}, 4.0);
    player.advance();
    player.advance(); // halfway: heard 0.5
    const double before = player.side_sample(0, 0, 0, 0.0, 0.1);
    EXPECT_NEAR(before, 0.5, 1e-6);
    player.replace({flat_bank(-1.0f), flat_bank(-1.0f)}, 8.0);
    EXPECT_NEAR(player.side_sample(0, 0, 0, 0.0, 0.1), before, 1e-6);
    for (int i = 0; i < 20; ++i) player.advance();
    EXPECT_EQ(player.progress(), 1.0);
    EXPECT_NEAR(player.side_sample(1, 0, 0, 0.0, 0.1), -1.0, 1e-6);
}

// A side reads its current and next banks at one tap of the phase: the same
// bits as reading each bank on its own and mixing them by the crossfade.
TEST(Player, SideSampleMatchesTwoSeparateReadsMixed) {
    auto wave = [](double k) {
        std::array<float, wave_length> w{};
        for (std::size_t i = 0; i < wave_length; ++i)
            w[i] = static_cast<float>(std::sin(k * static_cast<double>(i)) * 0.8);
        return w;
    };
    Player player({make_bank(wave(0.013)), make_bank(wave(0.029))});
    player.replace({make_bank(wave(0.071)), make_bank(wave(0.113))}, 37.0);
    const double phases[] = {0.0,   0.25,        0.999999, -0.25,        -3.7,     1e300,    -1e300,
                             1e-12, 511.5 / 512, 7.123,    std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (int n = 0; n < 40; ++n) {
        for (std::size_t side = 0; side < 2; ++side) {
            for (double phase : phases) {
                for (auto [a, b, w] : {std::tuple{0u, 1u, 0.3}, {5u, 6u, 0.9}, {6u, 9u, 0.5}}) {
                    const double c = Player::sample(*player.current(side), a, b, w, phase);
                    const double x = Player::sample(*player.next(side), a, b, w, phase);
                    ASSERT_EQ(player.side_sample(side, a, b, w, phase),
                              c + player.progress() * (x - c))
                        << n << " " << side << " " << phase;
                }
            }
        }
        player.advance();
    }
}

// The radix-2 transform with its twiddles stepped afresh in every group.
void plain_fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
    const std::size_t n = re.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t size = 2; size <= n; size <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(size);
        const double wr = std::cos(angle), wi = std::sin(angle);
        for (std::size_t start = 0; start < n; start += size) {
            double tr = 1.0, ti = 0.0;
            for (std::size_t k = 0; k < size / 2; ++k) {
                const std::size_t a = start + k, b = a + size / 2;
                const double xr = re[b] * tr - im[b] * ti;
                const double xi = re[b] * ti + im[b] * tr;
                re[b] = re[a] - xr;
                im[b] = im[a] - xi;
                re[a] += xr;
                im[a] += xi;
                const double nr = tr * wr - ti * wi;
                ti = tr * wi + ti * wr;
                tr = nr;
            }
        }
    }
    if (inverse) {
        for (std::size_t i = 0; i < n; ++i) {
            re[i] *= 1.0 / static_cast<double>(n);
            im[i] *= 1.0 / static_cast<double>(n);
        }
    }
}

// Twiddles kept in a table per stage give the same bits as stepping them in
// every group, at lengths on both sides of the table's size, both ways.
TEST(TableBankFft, KeptTwiddlesGiveThePlainBits) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t n : {2u, 8u, 512u, 1024u, 2048u, 4096u}) {
        for (bool inverse : {false, true}) {
            std::vector<double> re(n), im(n);
            for (std::size_t i = 0; i < n; ++i) {
                re[i] = u(gen);
                im[i] = u(gen);
            }
            std::vector<double> want_re = re, want_im = im;
            plain_fft(want_re, want_im, inverse);
            fft(re, im, inverse);
            ASSERT_EQ(re, want_re) << n << " " << inverse;
            ASSERT_EQ(im, want_im) << n << " " << inverse;
        }
    }
}

TEST(Stereo, WidthDriveAndSilence) {
    Stereo silent(48000.0, 0.45);
    const Pair zero = silent.output({0.0, 0.0}, 1.0, 1.0, 1.0, 1.0);
    EXPECT_EQ(zero.left, 0.0);
    EXPECT_EQ(zero.right, 0.0);
    EXPECT_EQ(silent.code()[0], 8388608u);
    EXPECT_EQ(silent.code()[1], 8388608u);

    Stereo mono(48000.0, 0.45);
    Pair p = mono.output({0.3, -0.1}, 0.0, 1.0, 1.0, 1.0);
    EXPECT_EQ(p.left, p.right);

    Stereo hot(48000.0, 0.45);
    p = hot.output({1.0, 1.0}, 1.0, 1e6, 0.5, 0.8);
    EXPECT_NEAR(p.left, 0.88 * 0.5 * 0.8, 1e-6);

    Stereo nan_in(48000.0, 0.45);
    p = nan_in.output({std::nan(""), 0.0}, 1.0, 1.0, 1.0, 1.0);
    EXPECT_EQ(p.left, 0.0);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The two-lane output stage is inline for the engines' AVX2 builds, so it is
// called here from code built for AVX2 too.
__attribute__((target("avx2"))) Pair output_wide(Stereo& stereo, Pair x, double width,
                                                 double drive) {
    return stereo.output_wide(x, width, drive, 0.7, 0.9);
}

// The two-lane filter and output stage give the bits of the plain ones,
// codes and ring included: a random run, then one input at an edge (not a
// number, infinities, overload, zeros of either sign, a code's half step)
// on a fresh pair of stages each, the filter skipped too.
TEST(Stereo, WideStepsGiveThePlainBits) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    auto bits = [](Pair p) {
        return std::pair{std::bit_cast<std::uint64_t>(p.left),
                         std::bit_cast<std::uint64_t>(p.right)};
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double half_step = 0.5 / 8388608.0;
    const double edges[] = {0.3,  std::nan(""), inf,       -inf,       1e300,
                            -0.0, 0.0,          half_step, -half_step, 3.0 * half_step};
    for (const double rate : {44100.0, 96000.0}) {
        for (const double edge : edges) {
            for (const bool filtered : {true, false}) {
                SCOPED_TRACE(::testing::Message() << rate << " " << edge << " " << filtered);
                Stereo plain(rate, 0.37), wide(rate, 0.37);
                std::mt19937_64 random(7);
                std::uniform_real_distribution<double> unit(-1.5, 1.5);
                for (int n = 0; n < 4000; ++n) {
                    Pair x{unit(random), unit(random)};
                    if (n == 3000) x = {edge, -0.2};
                    if (n == 3001) x = {0.1, edge};
                    const double width = 0.5 + 0.5 * std::sin(0.001 * n);
                    const double drive = n % 2 == 0 ? 1.0 : 1.45;
                    const Pair pa = filtered ? plain.filter(x) : x;
                    const Pair pb = filtered ? wide.filter_wide(x) : x;
                    ASSERT_EQ(bits(pa), bits(pb)) << n;
                    const Pair a = plain.output(pa, width, drive, 0.7, 0.9);
                    const Pair b = output_wide(wide, pb, width, drive);
                    ASSERT_EQ(bits(a), bits(b)) << n;
                    ASSERT_EQ(plain.code(), wide.code()) << n;
                }
                EXPECT_EQ(plain.ring_pos(), wide.ring_pos());
            }
        }
    }
}
#endif

TEST(Echo, ZeroFeedbackIsAPlainDelay) {
    for (bool filtered : {false, true}) {
        Echo echo;
        echo.buffer.assign(5, Pair{});
        std::vector<double> out;
        for (int i = 0; i < 12; ++i)
            out.push_back(echo.sample({i == 0 ? 1.0 : 0.0, 0.0}, filtered).left);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], i == 5 ? 1.0 : 0.0) << i << " " << filtered;
    }
    Echo empty;
    EXPECT_EQ(empty.sample({1.0, 1.0}, true).left, 0.0);
    EXPECT_EQ(empty.sample_left(1.0, true), 0.0);
}

// An echo read on its left only gives the bits of the stereo echo's left
// side: feedback through a filter, filtered and plain output, a buffer
// wrapping many times.
TEST(Echo, LeftSideAloneHasTheStereoBits) {
    for (bool filtered : {false, true}) {
        Echo stereo;
        stereo.buffer.assign(37, Pair{});
        stereo.feedback = 0.6;
        stereo.left = {-1.2, 0.5, 0.1, 0.2, 0.1};
        stereo.right = stereo.left;
        Echo left = stereo;
        for (int i = 0; i < 2000; ++i) {
            const double x = std::sin(0.37 * i) * (i % 300 < 40 ? 1.0 : 0.0);
            ASSERT_EQ(left.sample_left(x, filtered), stereo.sample({x, x}, filtered).left)
                << i << " " << filtered;
        }
    }
}

} // namespace
} // namespace sarnet::dsp
