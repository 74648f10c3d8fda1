// The SU(3) processor against its plain reference: long modulated runs at
// every sample rate, with glides, voice rates, resets, non-finite inputs
// and colour-chain settings, must give the same output bits, the same
// qutrit and the same smoothed parameters sample for sample, in the plain
// build of the frame and in the AVX2 one.

#include "modules/numeric/cpu_features.hpp"
#include "modules/quorl-dsp/tests/circuit_heads.hpp"
#include "modules/quorl-dsp/tests/su3_reference.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace quorl;
using su3::Su3Params;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The same bits, or both not a number: which not-a-number a lost state
// holds depends on how the compiler orders an operation's operands, and
// such a state restarts at the next renormalisation either way.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

template <typename Q> void expect_same_qutrit(const su3::Qutrit& q, const Q& r, long n) {
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(same_bits(q.amplitudes[i].re, r.amplitudes[i].re)) << n << " a" << i;
        ASSERT_TRUE(same_bits(q.amplitudes[i].im, r.amplitudes[i].im)) << n << " a" << i;
    }
    ASSERT_EQ(std::memcmp(q.read_a.data(), r.read_a.data(), sizeof q.read_a), 0) << n;
    ASSERT_EQ(std::memcmp(q.read_b.data(), r.read_b.data(), sizeof q.read_b), 0) << n;
    ASSERT_TRUE(same_bits(q.step_phase, r.step_phase)) << n;
    ASSERT_EQ(q.step, r.step) << n;
    ASSERT_EQ(q.sample_counter, r.sample_counter) << n;
}

void expect_same_params(const Su3Params& a, const Su3Params& b, long n) {
    for (const auto& [x, y] : {std::pair{a.rate, b.rate},
                               {a.mix, b.mix},
                               {a.twist, b.twist},
                               {a.feedback, b.feedback},
                               {a.drive, b.drive},
                               {a.wet, b.wet},
                               {a.level, b.level}})
        ASSERT_TRUE(same_bits(x, y)) << n;
    ASSERT_EQ(a.input_mode, b.input_mode) << n;
}

// Frame n of one voice, shaped: `alone` steps it one at a time, `together`
// gave `stepped` among many, `plain` is the reference; the outputs and the
// smoothed parameters of both keep the reference's bits.
void expect_like_reference(su3::Processor& alone, const su3::Processor& together,
                           const Frame& stepped, su3_reference::Processor& plain,
                           const su3::FrameArgs& a, long n) {
    const Frame one = alone.frame_inner(a.params, false, a.left, a.right, 0.0);
    const Frame c = plain.frame_inner(a.params, false, a.left, a.right, 0.0);
    ASSERT_EQ(std::memcmp(one.data(), c.data(), sizeof c), 0) << n;
    ASSERT_EQ(std::memcmp(stepped.data(), c.data(), sizeof c), 0) << n;
    expect_same_params(alone.params(), plain.params(), n);
    expect_same_params(together.params(), plain.params(), n);
}

// The processors to step together.
std::vector<su3::Processor*> pointers_to(std::vector<su3::Processor>& processors) {
    std::vector<su3::Processor*> out;
    for (su3::Processor& p : processors) out.push_back(&p);
    return out;
}

struct Scripted {
    const char* name;
    double sample_rate;
    std::uint8_t input_mode;
    bool unshaped;
    void (*setup)(head_stages::HeadStages&); // the colour chain of both processors
};

void plain(head_stages::HeadStages&) {}
void octave_down(head_stages::HeadStages& h) {
    h.set_octave_down(true);
}
void icosik(head_stages::HeadStages& h) {
    h.set_icosik(true);
    h.set_palette21_amount(0.4f);
}
void snapped(head_stages::HeadStages& h) {
    h.set_palette21_amount(1.0f);
}
void reordered(head_stages::HeadStages& h) {
    h.set_color_order(3);
    h.set_subhex_amount(0.5f);
    h.set_anna_amount(0.3);
}
void holding(head_stages::HeadStages& h) {
    h.set_dyn_mode(3); // every second sample holds the circuit
    h.set_lab_mode(2);
}
void looped(head_stages::HeadStages& h) {
    firmware::FirmwareConfig c;
    c.loop_source = 2;
    h.set_firmware(c);
}

// A colour-order fade under way back to RGB: after 20 ms the chain only
// encodes again.
void fading_to_plain(head_stages::HeadStages& h) {
    h.set_color_order(4);
    h.complete_color_order_fade();
    h.set_color_order(0);
}

const Scripted kRuns[] = {
    {"48k mid", 48000, 0, false, plain},       {"44.1k left", 44100, 1, false, octave_down},
    {"8k side", 8000, 3, true, plain},         {"96k right", 96000, 2, false, icosik},
    {"192k mid", 192000, 0, true, reordered},  {"48k holds", 48000, 0, false, holding},
    {"22.05k loop", 22050, 3, false, looped},  {"48k fading", 48000, 0, false, fading_to_plain},
    {"32k palette", 32000, 1, false, snapped},
};

// The parameters at sample n: every field swept, with jumps past the
// ranges and non-finite values now and then.
Su3Params params_at(long n, std::uint8_t mode) {
    const double t = static_cast<double>(n);
    Su3Params p;
    p.rate = 1000.0 + 1100.0 * std::sin(t * 0.00021); // past both ends
    p.mix = 0.5 + 0.6 * std::sin(t * 0.0013);
    p.twist = 1.1 * std::sin(t * 0.0007 + 1.0);
    p.feedback = 0.5 + 0.5 * std::sin(t * 0.0003 + 2.0);
    p.drive = 0.5 + 0.55 * std::cos(t * 0.0009);
    p.wet = (n / 3000) % 2 == 0 ? 1.0 : 0.35;
    p.level = 0.15 + 0.2 * std::cos(t * 0.0002);
    p.input_mode = (n / 7000) % 3 == 2 ? static_cast<std::uint8_t>((mode + 1) & 3) : mode;
    if (n % 4100 > 3000) { // held: the glide arrives and stays
        p = params_at(n - n % 4100 + 3000, mode);
    }
    if (n % 5003 == 17) p.mix = kNaN;
    if (n % 6007 == 29) p.twist = kInf;
    if (n % 7001 == 41) p.rate = -kInf;
    return p;
}

TEST(Su3FastPath, ModulatedRunsGiveTheBitsOfThePlainProcessor) {
    for (const bool wide : {false, true})
        for (const Scripted& run : kRuns) {
            SCOPED_TRACE(std::string(run.name) + (wide ? " wide" : " plain"));
            const Su3Params start = params_at(0, run.input_mode);
            su3::Processor fast(start, run.sample_rate);
            fast.use_wide_vectors(wide);
            ASSERT_EQ(fast.wide_vectors(), wide && quillory::numeric::avx2_fma_available());
            su3_reference::Processor plain(start, run.sample_rate);
            run.setup(fast.stages());
            run.setup(plain.stages());
            std::uint32_t noise = 0x1234567u;
            const long length = 60000;
            for (long n = 0; n < length; ++n) {
                const Su3Params p = params_at(n, run.input_mode);
                noise = noise * 1664525u + 1013904223u;
                const float r = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                float left = 0.6f * std::sin(0.013f * static_cast<float>(n % 100000)) + 0.2f * r;
                float right = 0.5f * left - 0.3f * r;
                double fm = 300.0 * std::sin(static_cast<double>(n) * 0.0041);
                if (n % 3001 == 5) left = std::numeric_limits<float>::quiet_NaN();
                if (n % 3001 == 6) right = std::numeric_limits<float>::infinity();
                if (n % 4999 == 7) fm = kNaN;
                if (n % 5501 == 9) fm = kInf;
                if (n % 2500 == 1000) { // a voice glide, finite or not
                    const double hz =
                        n % 5000 == 1000 ? 40.0 + static_cast<double>(n % 1900) : kNaN;
                    fast.set_rate(hz);
                    plain.set_rate(hz);
                }
                if (n == length / 2) {
                    fast.reset(p);
                    plain.reset(p);
                    ASSERT_EQ(fast.wide_vectors(), wide && quillory::numeric::avx2_fma_available());
                }
                const bool unshaped = run.unshaped != (n % 9000 > 8000);
                const Frame a = fast.frame_inner(p, unshaped, left, right, fm);
                const Frame b = plain.frame_inner(p, unshaped, left, right, fm);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0) << n;
                if (n % 97 == 0 || n + 1 == length) {
                    expect_same_qutrit(fast.qutrit(), plain.qutrit(), n);
                    expect_same_params(fast.params(), plain.params(), n);
                    if (HasFatalFailure()) return;
                    ASSERT_EQ(fast.snapshot().last_code, plain.last_code()) << n;
                }
            }
        }
}

// Drive, wet and level held (in range, past their ranges, not finite, as
// zeros whose sign flips, stepped once) while the other fields glide, and
// for a while everything held until the glide has arrived and rests: each
// voice stepped on its own (switching between the plain and the wide
// build, so that each build's glide follows the other's) and all stepped
// together on every build keep the bits of the plain reference, sample
// for sample, parameters included.
TEST(Su3FastPath, HeldAndSettledParametersKeepTheBitsOfThePlainProcessor) {
    struct Tail {
        const char* name;
        double drive, wet, level;
        bool flip_zeros;   // drive and level alternate between -0 and +0
        std::uint8_t step; // bit 0 drive, 1 wet, 2 level: moves once, then holds
    };
    const Tail tails[] = {
        {"in range", 0.28, 1.0, 0.08, false, 0},
        {"past the ranges", 1.7, -0.5, 0.9, false, 0},
        {"not finite", kNaN, 0.5, kInf, false, 0},
        {"signed zeros", -0.0, 0.0, -0.0, true, 0},
        {"stepped", 0.1, 0.7, 0.2, false, 7},
        {"wet stepped alone", 0.1, 0.7, 0.2, false, 2},
        {"level stepped alone", 0.1, 0.7, 0.2, false, 4},
    };
    constexpr std::size_t kVoices = std::size(tails);
    // All held from 2000 on; the glide arrives some 21000 frames later.
    constexpr long kHeldFrom = 2000, kHeldUntil = 26000, kLength = 30000;
    const auto params = [](const Tail& tail, long n) {
        const double t = static_cast<double>(n < kHeldFrom || n >= kHeldUntil ? n : kHeldFrom);
        Su3Params p;
        p.rate = 500.0 + 400.0 * std::sin(t * 0.0011);
        p.mix = 0.5 + 0.45 * std::sin(t * 0.0023);
        p.twist = 0.8 * std::cos(t * 0.0007);
        p.feedback = 0.5 + 0.5 * std::sin(t * 0.0005 + 1.0);
        p.drive = tail.drive;
        p.wet = tail.wet;
        p.level = tail.level;
        if (tail.flip_zeros && (n / 700) % 2 == 1) {
            p.drive = -p.drive;
            p.level = -p.level;
        }
        if (n >= 10600) { // while the plain build runs
            if (tail.step & 1) p.drive = 0.6;
            if (tail.step & 2) p.wet = 0.25;
            if (tail.step & 4) p.level = 0.12;
        }
        return p;
    };
    using su3::Vectors;
    for (const Vectors vectors : {Vectors::plain, Vectors::avx2, Vectors::avx512}) {
        SCOPED_TRACE(static_cast<int>(su3::available_vectors(vectors)));
        std::vector<su3::Processor> alone, together;
        std::vector<su3_reference::Processor> plain;
        for (const Tail& tail : tails) {
            alone.emplace_back(params(tail, 0), 48000.0);
            together.emplace_back(params(tail, 0), 48000.0);
            plain.emplace_back(params(tail, 0), 48000.0);
        }
        std::vector<su3::Processor*> stepped;
        for (su3::Processor& p : together) stepped.push_back(&p);
        std::vector<su3::FrameArgs> args(kVoices);
        std::vector<Frame> frames(kVoices);
        for (long n = 0; n < kLength; ++n) {
            const float left = 0.5f * std::sin(0.01f * static_cast<float>(n));
            const float right = 0.3f * std::cos(0.017f * static_cast<float>(n));
            for (std::size_t i = 0; i < kVoices; ++i)
                args[i] = {params(tails[i], n), 0.0, left, right, false};
            su3::frame_inner_many(stepped, args, frames, vectors);
            for (std::size_t i = 0; i < kVoices; ++i) {
                SCOPED_TRACE(tails[i].name);
                alone[i].use_wide_vectors((n / 1500) % 3 != 1);
                expect_like_reference(alone[i], together[i], frames[i], plain[i], args[i], n);
                if (HasFatalFailure()) return;
            }
            if (n == kHeldUntil - 1) { // the glide has arrived
                const Su3Params held = params(tails[0], n);
                EXPECT_EQ(together[0].params().rate, held.rate);
                EXPECT_EQ(together[0].params().mix, held.mix);
                EXPECT_EQ(alone[0].params().twist, held.twist);
                EXPECT_EQ(alone[0].params().feedback, held.feedback);
            }
        }
    }
}

// Parameters held while the glide is still under way, so that the wide
// glide steps toward the targets it kept, with the events that must end or
// bypass that: a voice glide of the rate (finite or not), a field one unit
// in the last place away, the input mode flipped and back, a last field
// stepped, non-finite or out-of-range fields, the plain glide for a while
// (a field changed under it) and a glide that starts where it ends. The processor one at a time on
// both builds and many at once on every build, with and without a shared
// input, keep the output, qutrit and smoothed parameters of the plain
// reference, frame for frame.
TEST(Su3FastPath, HeldFieldsGlideTowardTheirKeptTargetsWithTheBitsOfThePlainReference) {
    struct Hold {
        const char* name;
        Su3Params held;
        void (*event)(long n, Su3Params& p); // the incoming fields at frame n
        double voice_glide_at;               // frame of a voice glide (-1: none)
        double voice_glide_hz;
        bool starts_there; // built with the held fields
    };
    const auto none = [](long, Su3Params&) {};
    const Su3Params in_range{700.0, 0.3, -0.4, 0.8, 0.5, 0.6, 0.2, 0};
    const Su3Params past{5000.0, 1.5, -3.0, 2.0, 0.5, 0.6, 0.2, 0};
    const Su3Params lost{700.0, kNaN, -0.4, 0.8, 0.5, 0.6, 0.2, 0};
    const Su3Params zeros{2.0, -0.0, -0.0, -0.0, 0.0, 0.0, -0.0, 2};
    const Hold holds[] = {
        {"in range", in_range, none, -1, 0, false},
        {"past the ranges", past, none, -1, 0, false},
        {"a field not finite", lost, none, -1, 0, false},
        {"signed zeros", zeros, none, -1, 0, false},
        {"voice glide", in_range, none, 300, 1234.5, false},
        {"voice glide not finite", in_range, none, 300, kNaN, false},
        {"voice glide, rate not finite", in_range, [](long, Su3Params& p) { p.rate = kNaN; }, 300,
         1234.5, false},
        {"one unit away", in_range,
         [](long n, Su3Params& p) {
             if (n >= 400) p.twist = std::nextafter(p.twist, 1.0);
         },
         -1, 0, false},
        {"mode flipped", in_range,
         [](long n, Su3Params& p) {
             if (n >= 350 && n < 360) p.input_mode = 3;
         },
         -1, 0, false},
        {"last field stepped", in_range,
         [](long n, Su3Params& p) {
             if (n >= 420) p.wet = 0.25;
         },
         -1, 0, false},
        {"changed under the plain glide", in_range,
         [](long n, Su3Params& p) {
             if (n >= 805) p.mix = 0.9;
         },
         -1, 0, false},
        {"starts there", in_range, none, 600, 300.0, true},
    };
    using su3::Vectors;
    for (const Vectors vectors : {Vectors::plain, Vectors::avx2, Vectors::avx512})
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(std::string("build ") +
                         std::to_string(static_cast<int>(su3::available_vectors(vectors))) +
                         (shared ? ", shared input" : ""));
            constexpr std::size_t kVoices = std::size(holds);
            std::vector<su3::Processor> alone, together;
            std::vector<su3_reference::Processor> plain;
            for (const Hold& h : holds) {
                // The last three fields start where they are held (so that
                // they have arrived), the first four at their defaults.
                Su3Params from = h.held;
                if (!h.starts_there) {
                    const Su3Params defaults{};
                    from.rate = defaults.rate;
                    from.mix = defaults.mix;
                    from.twist = defaults.twist;
                    from.feedback = defaults.feedback;
                }
                alone.emplace_back(from, 48000.0);
                together.emplace_back(from, 48000.0);
                plain.emplace_back(from, 48000.0);
            }
            const std::vector<su3::Processor*> stepped = pointers_to(together);
            std::vector<su3::FrameArgs> args(kVoices);
            std::vector<Frame> frames(kVoices);
            for (long n = 0; n < 2000; ++n) {
                const float left = 0.5f * std::sin(0.01f * static_cast<float>(n));
                const float right = 0.3f * std::cos(0.017f * static_cast<float>(n));
                for (std::size_t i = 0; i < kVoices; ++i) {
                    Su3Params p = holds[i].held;
                    holds[i].event(n, p);
                    args[i] = {p, 0.0, left, right, false};
                    if (static_cast<double>(n) == holds[i].voice_glide_at) {
                        alone[i].set_rate(holds[i].voice_glide_hz);
                        together[i].set_rate(holds[i].voice_glide_hz);
                        plain[i].set_rate(holds[i].voice_glide_hz);
                    }
                    // The plain glide for a while in the middle.
                    alone[i].use_wide_vectors(n < 800 || n >= 810);
                }
                if (shared)
                    su3::frame_inner_many(stepped, args, su3::SharedInput{0.0, left, right, false},
                                          frames, vectors);
                else
                    su3::frame_inner_many(stepped, args, frames, vectors);
                for (std::size_t i = 0; i < kVoices; ++i) {
                    SCOPED_TRACE(holds[i].name);
                    expect_like_reference(alone[i], together[i], frames[i], plain[i], args[i], n);
                    expect_same_qutrit(together[i].qutrit(), plain[i].qutrit(), n);
                    if (HasFatalFailure()) return;
                }
            }
        }
}

// Voices stepped together by `frame_inner_many` against the same voices
// stepped one at a time: each voice with its own sample rate, input mode,
// colour chain, parameter sweep (offset in time), glides, reset and
// non-finite and overloud inputs; voices leaving the stepped set for a
// while and joining it again, so that every voice meets others in every
// lane; every count of voices around the vector widths and the pass size,
// on every build this processor has. Then the same with one input shared
// by all voices of a frame (each voice still in its own input mode, one of
// them a mode past the four that reads as the first), handed over once.
TEST(Su3FastPath, ManyVoicesAtOnceGiveTheBitsOfOneAtATime) {
    using su3::Vectors;
    for (const bool shared : {false, true})
        for (const Vectors vectors : {Vectors::plain, Vectors::avx2, Vectors::avx512})
            for (const std::size_t voices : {1u, 2u, 3u, 5u, 16u, 21u}) {
                SCOPED_TRACE(std::to_string(voices) + " voices, build " +
                             std::to_string(static_cast<int>(su3::available_vectors(vectors))) +
                             (shared ? ", shared input" : ""));
                std::vector<su3::Processor> many, one;
                std::vector<std::uint8_t> modes;
                for (std::size_t i = 0; i < voices; ++i) {
                    const Scripted& run = kRuns[i % std::size(kRuns)];
                    const std::uint8_t mode =
                        shared && i % 4 == 3
                            ? std::uint8_t{7}
                            : static_cast<std::uint8_t>((run.input_mode + i / 7) & 3);
                    const Su3Params start = params_at(static_cast<long>(977 * i), mode);
                    many.emplace_back(start, run.sample_rate);
                    one.emplace_back(start, run.sample_rate);
                    run.setup(many.back().stages());
                    run.setup(one.back().stages());
                    modes.push_back(mode);
                }
                std::vector<su3::FrameArgs> args(voices);
                std::vector<su3::Processor*> stepped;
                std::vector<su3::FrameArgs> stepped_args;
                std::vector<std::size_t> stepped_voice;
                std::vector<Frame> frames(voices);
                std::uint32_t noise = 0x2468aceu;
                const long length = 12000;
                for (long n = 0; n < length; ++n) {
                    for (std::size_t i = 0; i < voices; ++i) {
                        // Each voice's own time, or the frame's for a shared input.
                        const long t = n + static_cast<long>(977 * i);
                        const long u = shared ? n : t;
                        su3::FrameArgs& a = args[i];
                        a.params = params_at(t, modes[i]);
                        if (!shared || i == 0) noise = noise * 1664525u + 1013904223u;
                        const float r = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                        a.left =
                            0.6f * std::sin(0.013f * static_cast<float>(u % 100000)) + 0.2f * r;
                        a.right = 0.5f * a.left - 0.3f * r;
                        if (u % 7000 > 6500) a.left *= 2.5f; // past full scale
                        a.fm = 300.0 * std::sin(static_cast<double>(u) * 0.0041);
                        if (u % 3001 == 5) a.left = std::numeric_limits<float>::quiet_NaN();
                        if (u % 3001 == 6) a.right = -std::numeric_limits<float>::infinity();
                        if (u % 4999 == 7) a.fm = kNaN;
                        if (u % 5501 == 9) a.fm = kInf;
                        a.unshaped = (u % 9000 > 8000) != (!shared && i % 3 == 2);
                        if (t % 2500 == 1000) { // a voice glide, finite or not
                            const double hz =
                                t % 5000 == 1000 ? 40.0 + static_cast<double>(t % 1900) : kNaN;
                            many[i].set_rate(hz);
                            one[i].set_rate(hz);
                        }
                        if (n == length / 2 + static_cast<long>(37 * i)) {
                            many[i].reset(a.params);
                            one[i].reset(a.params);
                        }
                    }
                    // A voice rests for 500 of every 3700 frames (the first
                    // stays, so that the set is never empty).
                    stepped.clear();
                    stepped_args.clear();
                    stepped_voice.clear();
                    for (std::size_t i = 0; i < voices; ++i) {
                        if (i > 0 && (n + static_cast<long>(613 * i)) % 3700 >= 3200) continue;
                        stepped.push_back(&many[i]);
                        stepped_args.push_back(args[i]);
                        stepped_voice.push_back(i);
                    }
                    if (shared) {
                        const su3::FrameArgs& a = args[0]; // every voice's input
                        su3::frame_inner_many(stepped, stepped_args,
                                              su3::SharedInput{a.fm, a.left, a.right, a.unshaped},
                                              std::span(frames).first(stepped.size()), vectors);
                    } else {
                        su3::frame_inner_many(stepped, stepped_args,
                                              std::span(frames).first(stepped.size()), vectors);
                    }
                    for (std::size_t j = 0; j < stepped.size(); ++j) {
                        const std::size_t i = stepped_voice[j];
                        const su3::FrameArgs& a = args[i];
                        const Frame b =
                            one[i].frame_inner(a.params, a.unshaped, a.left, a.right, a.fm);
                        ASSERT_EQ(std::memcmp(frames[j].data(), b.data(), sizeof b), 0)
                            << n << " voice " << i;
                        if (n % 97 == 0 || n + 1 == length) {
                            expect_same_qutrit(many[i].qutrit(), one[i].qutrit(), n);
                            expect_same_params(many[i].params(), one[i].params(), n);
                            if (HasFatalFailure()) return;
                            ASSERT_EQ(many[i].snapshot().last_code, one[i].snapshot().last_code)
                                << n;
                            ASSERT_EQ(
                                test_heads::stage_differences(many[i].stages(), one[i].stages()),
                                "")
                                << n << " voice " << i;
                        }
                    }
                }
            }
}

// Circuit rates whose gate step size is an exact fraction of a step (or a
// whole step, or barely above nothing), so that slices end exactly on the
// step boundaries and phases pass the completion mark: voices stepped
// together on every build keep the bits of the same voices stepped one at
// a time, frame for frame, qutrit included. The voices start on one gate
// step together, so that with every count of voices (past a pass too) a
// frame's list of turns holds every count of turns: two or three a voice,
// and every remainder after whole groups of four.
TEST(Su3FastPath, StepSizesOnTheStepBoundariesGiveTheBitsOfOneAtATime) {
    struct Case {
        double sample_rate, rate; // step size 4 rate / sample rate
    };
    const Case cases[] = {
        {8000.0, 1000.0},  // 1/2
        {8000.0, 500.0},   // 1/4
        {24000.0, 2000.0}, // 1/3
        {8000.0, 2000.0},  // a whole step
        {48000.0, 2.0},    // 1/6000
        {44100.0, 1102.5}, // 1/10
        {96000.0, 800.0},  // 1/30
    };
    using su3::Vectors;
    for (const Vectors vectors : {Vectors::plain, Vectors::avx2, Vectors::avx512})
        for (const Case& c : cases)
            for (const std::size_t voices : {1u, 2u, 3u, 4u, 6u, 17u}) {
                SCOPED_TRACE(std::to_string(c.rate) + " Hz at " + std::to_string(c.sample_rate) +
                             ", " + std::to_string(voices) + " voices, build " +
                             std::to_string(static_cast<int>(su3::available_vectors(vectors))));
                std::vector<su3::Processor> many, one;
                std::vector<su3::FrameArgs> args(voices);
                for (std::size_t i = 0; i < voices; ++i) {
                    Su3Params p = params_at(static_cast<long>(311 * i), 0);
                    p.rate = c.rate;
                    args[i].params = p;
                    many.emplace_back(p, c.sample_rate);
                    one.emplace_back(p, c.sample_rate);
                    kRuns[i % std::size(kRuns)].setup(many.back().stages());
                    kRuns[i % std::size(kRuns)].setup(one.back().stages());
                    many.back().set_rate(c.rate);
                    one.back().set_rate(c.rate);
                }
                std::vector<su3::Processor*> stepped;
                for (su3::Processor& p : many) stepped.push_back(&p);
                std::vector<Frame> frames(voices);
                for (long n = 0; n < 3000; ++n) {
                    for (std::size_t i = 0; i < voices; ++i) {
                        su3::FrameArgs& a = args[i];
                        a.left = 0.5f * std::sin(0.01f * static_cast<float>(n + 100 * i));
                        a.right = 0.3f * std::cos(0.017f * static_cast<float>(n));
                    }
                    su3::frame_inner_many(stepped, args, frames, vectors);
                    for (std::size_t i = 0; i < voices; ++i) {
                        const su3::FrameArgs& a = args[i];
                        const Frame b =
                            one[i].frame_inner(a.params, a.unshaped, a.left, a.right, a.fm);
                        ASSERT_EQ(std::memcmp(frames[i].data(), b.data(), sizeof b), 0)
                            << n << " voice " << i;
                        expect_same_qutrit(many[i].qutrit(), one[i].qutrit(), n);
                        if (HasFatalFailure()) return;
                    }
                }
            }
}

// Inputs far past full scale, at and around the shaped limit, signed
// zeros and subnormal ones, at every wet share, shaped and unshaped: the
// output held at +-0.85 (and the glide's targets at their ranges) keeps
// the bits of the plain reference, one voice at a time on both builds and
// many voices at once on every build.
TEST(Su3FastPath, OutputsHeldAtTheirLimitsKeepTheBitsOfThePlainReference) {
    const float inputs[] = {4.0f, -4.0f, 3e38f, -3e38f, 0.0f, -0.0f, 2.84f, -2.84f, 1e-40f, -1.0f};
    const double wets[] = {0.0, 0.4, 1.0, -0.0, 7.0};
    const double levels[] = {0.3, 0.0, -0.0, 1e9};
    constexpr std::size_t kVoices = std::size(inputs);
    using su3::Vectors;
    for (const Vectors vectors : {Vectors::plain, Vectors::avx2, Vectors::avx512})
        for (const double wet : wets)
            for (const double level : levels)
                for (const bool unshaped : {false, true}) {
                    SCOPED_TRACE("wet " + std::to_string(wet) + ", level " + std::to_string(level) +
                                 (unshaped ? ", unshaped" : "") + ", build " +
                                 std::to_string(static_cast<int>(su3::available_vectors(vectors))));
                    Su3Params p;
                    p.wet = wet;
                    p.level = level;
                    p.drive = 1.0;
                    std::vector<su3::Processor> many, wide, plain;
                    std::vector<su3_reference::Processor> reference;
                    for (std::size_t i = 0; i < kVoices; ++i) {
                        many.emplace_back(p, 48000.0);
                        wide.emplace_back(p, 48000.0);
                        plain.emplace_back(p, 48000.0);
                        plain.back().use_wide_vectors(false);
                        reference.emplace_back(p, 48000.0);
                    }
                    const std::vector<su3::Processor*> stepped = pointers_to(many);
                    std::vector<su3::FrameArgs> args(kVoices);
                    std::vector<Frame> frames(kVoices);
                    for (long n = 0; n < 600; ++n) {
                        for (std::size_t i = 0; i < kVoices; ++i) {
                            // Each voice's input, its sign turned now and then.
                            const float x = (n / 50) % 2 == 0 ? inputs[i] : -inputs[i];
                            args[i] = {p, 0.0, x, inputs[(i + 3) % kVoices], unshaped};
                        }
                        su3::frame_inner_many(stepped, args, frames, vectors);
                        for (std::size_t i = 0; i < kVoices; ++i) {
                            const su3::FrameArgs& a = args[i];
                            const Frame r =
                                reference[i].frame_inner(p, unshaped, a.left, a.right, 0.0);
                            const Frame w = wide[i].frame_inner(p, unshaped, a.left, a.right, 0.0);
                            const Frame c = plain[i].frame_inner(p, unshaped, a.left, a.right, 0.0);
                            ASSERT_EQ(std::memcmp(w.data(), r.data(), sizeof r), 0)
                                << n << " " << i;
                            ASSERT_EQ(std::memcmp(c.data(), r.data(), sizeof r), 0)
                                << n << " " << i;
                            ASSERT_EQ(std::memcmp(frames[i].data(), r.data(), sizeof r), 0)
                                << n << " voice " << i;
                        }
                    }
                }
}

// The builds asked for are held to what this processor has.
TEST(Su3FastPath, ManyVoicesRunOnlyBuildsThisProcessorHas) {
    using su3::Vectors;
    const Vectors widest = su3::widest_vectors();
    EXPECT_EQ(widest == Vectors::plain, !quillory::numeric::avx2_available());
    EXPECT_EQ(su3::available_vectors(Vectors::plain), Vectors::plain);
    for (const Vectors v : {Vectors::avx2, Vectors::avx512}) {
        const Vectors got = su3::available_vectors(v);
        EXPECT_EQ(got, static_cast<int>(v) <= static_cast<int>(widest) ? v : widest);
    }
    // Unasked, the frames take AVX2 wherever the processor has it.
    EXPECT_EQ(su3::preferred_vectors(),
              quillory::numeric::avx2_available() ? Vectors::avx2 : Vectors::plain);
}

// A qutrit driven from states the renormalisation keeps or restarts: the
// fused update and the step-by-step one stay identical, restarts included.
TEST(Su3FastPath, FusedUpdateMatchesTheStepwiseQutritAcrossRenormalisations) {
    using circuit_gates::Amplitude;
    struct Case {
        Amplitude a0, a1, a2;
    };
    const Case cases[] = {
        {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}},   {{3.0, -1.0}, {0.5, 2.0}, {0.0, 1.0}},
        {{1e-7, 0.0}, {0.0, 0.0}, {0.0, 0.0}},  {{kNaN, 0.0}, {0.5, 0.0}, {0.0, 0.0}},
        {{0.0, -kInf}, {0.5, 0.0}, {0.1, 0.1}}, {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}},
    };
    for (const double k : {0.0004, 0.0833, 0.1667, 0.999, 1.0, kNaN, 1e-13, kInf, -kInf}) {
        for (const Case& c : cases) {
            su3::Qutrit fast;
            su3_reference::Qutrit plain;
            fast.amplitudes = plain.amplitudes = {c.a0, c.a1, c.a2};
            fast.step = plain.step = 1;
            fast.step_phase = plain.step_phase = 0.7;
            for (long n = 0; n < 5000; ++n) {
                const double x = static_cast<double>(n);
                const Color u = {std::sin(0.01 * x), std::cos(0.017 * x), 0.3 - 0.5 * std::sin(x)};
                const double mix = 0.5 + 0.5 * std::sin(0.002 * x);
                const double twist = std::cos(0.003 * x);
                fast.update(u, mix, twist, k);
                const su3::Angles plain_angles = su3::angles_of(u, mix, twist);
                const su3::Angles angles = su3_reference::angles_of(u, mix, twist);
                ASSERT_EQ(std::memcmp(&angles, &plain_angles, sizeof angles), 0) << n;
                circuit_gates::run_gate_cycle(
                    plain.step, plain.step_phase, k,
                    [&](std::uint8_t s, double m) { plain.apply_step(s, m, angles); });
                if (plain.count_update()) plain.read_colors();
                expect_same_qutrit(fast, plain, n);
                if (HasFatalFailure()) return;
            }
        }
    }
}

} // namespace
