#include "modules/sarnet-dsp/engines/omni/instrument.hpp"
#include "modules/sarnet-dsp/engines/omni/loop_builder.hpp"
#include "modules/sarnet-dsp/engines/omni/wave.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <numbers>
#include <system_error>
#include <thread>

namespace sarnet::dsp {
namespace {

using omni::Instrument;
using omni::LoopBuilder;
using omni::Tone;
using omni::Wave;

const Patch omni_defaults = Patch::for_engine(Engine::OmniSynth);

Tone with_sub(double sub) {
    Tone t;
    t.sub = sub;
    return t;
}

// Waits (bounded) until `done` holds, yielding between looks.
template <typename F> bool eventually(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void note(Instrument& omni, std::uint8_t n, bool on, const Patch& p = omni_defaults) {
    omni.action(on ? EngineAction::note_on(n, 1.0) : EngineAction::note_off(n), p);
}

TEST(OmniWave, NotesGiveTheirTableLayout) {
    struct Case {
        std::uint8_t note;
        double sub;
        std::uint64_t u;
        std::size_t length;
        unsigned periods;
        std::uint64_t harmonics;
    };
    for (const Case c : {Case{69, 0.0, 1604, 401, 4, 45}, Case{69, 0.5, 3207, 3207, 16, 90},
                         Case{12, 1.0, 86370, 43185, 8, 2429}, Case{108, 0.0, 169, 169, 16, 4}}) {
        const omni::Layout l = omni::layout(c.note, with_sub(c.sub));
        EXPECT_EQ(l.u, c.u) << int(c.note) << " " << c.sub;
        EXPECT_EQ(l.length, c.length) << int(c.note);
        EXPECT_EQ(l.periods, c.periods) << int(c.note);
        EXPECT_EQ(l.harmonics, c.harmonics) << int(c.note);
        EXPECT_DOUBLE_EQ(l.rate, l.fundamental * static_cast<double>(c.u) / 16.0);
        const Wave w(c.note, with_sub(c.sub));
        EXPECT_EQ(w.samples().size(), c.length);
    }
    EXPECT_EQ(omni::note_frequency(69), 440.0);
    EXPECT_DOUBLE_EQ(omni::note_frequency(60), 261.4225941422594);
}

TEST(OmniWave, HarmonicsSitAtMultiplesOfThePeriodCountAndSubOnOddBins) {
    const auto bins = omni::spectrum(69, Tone{});
    for (std::size_t k = 1; k <= 200; ++k) {
        const bool harmonic = k % 4 == 0 && k <= 180;
        EXPECT_EQ(std::abs(bins[k]) > 0.0, harmonic) << k;
        if (harmonic) {
            EXPECT_EQ(bins[401 - k], std::conj(bins[k])) << k;
        }
    }
    EXPECT_EQ(bins[0], fft::Complex{});
    // With the sub, 90 harmonics of 220 Hz fill every 16th bin: the odd ones
    // the square an octave down, the even ones the pulse.
    const auto sub = omni::spectrum(69, with_sub(1.0));
    std::size_t filled = 0;
    for (std::size_t k = 1; k <= 3207 / 2; ++k) {
        if (std::abs(sub[k]) > 0.0) {
            ++filled;
            EXPECT_EQ(k % 16, 0u) << k;
        }
    }
    EXPECT_EQ(filled, 90u);
}

TEST(OmniWave, TableIsTheDirectInverseTransformOfItsSpectrum) {
    Tone tone;
    tone.pulse = 0.3;
    tone.resonance = 0.6;
    tone.cutoff = 2000.0;
    const auto bins = omni::spectrum(69, tone);
    const Wave w(69, tone);
    const std::size_t n = bins.size();
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double y = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>((i * k) % n) / static_cast<double>(n);
            y += bins[k].real() * std::cos(angle) - bins[k].imag() * std::sin(angle);
        }
        peak = std::max(peak, std::abs(y));
        EXPECT_NEAR(w.samples()[i], std::clamp(y * 32767.0, -32768.0, 32767.0), 0.5 + 1e-6) << i;
    }
    EXPECT_NEAR(w.peak(), peak, 1e-9);
    EXPECT_GT(w.peak(), 0.1);
}

TEST(OmniBank, TheEntryPastCapacityDropsTheLeastRecentlyUsed) {
    omni::Bank bank;
    const auto wave = std::make_shared<const Wave>(std::vector<std::int16_t>{0}, 1.0, 0.0);
    for (int k = 0; k < 192; ++k)
        bank.insert({static_cast<std::uint8_t>(k % 100), with_sub(k / 100), wave});
    ASSERT_NE(bank.lookup(0, with_sub(0)), nullptr); // entry 0 becomes the most recent
    // The entry that leaves hands its wave back.
    EXPECT_EQ(bank.insert({120, Tone{}, wave}), wave);
    EXPECT_EQ(bank.entries().size(), 192u);
    EXPECT_TRUE(bank.contains(0, with_sub(0)));
    EXPECT_FALSE(bank.contains(1, with_sub(0)));
    EXPECT_TRUE(bank.contains(120, Tone{}));
    EXPECT_EQ(bank.lookup(1, with_sub(0)), nullptr);
}

// Jobs of cheap waves, each with a timbre of its own.
std::vector<omni::Job> cheap_jobs(int count, double offset = 0.0) {
    std::vector<omni::Job> jobs;
    for (int k = 0; k < count; ++k) {
        Tone t;
        t.pulse = 0.1 + 0.01 * k + offset;
        jobs.push_back({108, t});
    }
    return jobs;
}

// A builder whose worker starts only when the returned promise is set.
std::unique_ptr<LoopBuilder> gated_builder(std::promise<void>& gate) {
    std::shared_future<void> opened = gate.get_future().share();
    return LoopBuilder::start([opened](std::function<void()> body) {
        return std::thread([opened, body] {
            opened.wait();
            body();
        });
    });
}

TEST(OmniBuilder, KeepsTheSixteenNewestResults) {
    auto builder = LoopBuilder::start();
    ASSERT_NE(builder, nullptr);
    const auto jobs = cheap_jobs(17);
    builder->submit(jobs);
    ASSERT_TRUE(eventually([&] { return builder->idle(); }));
    std::vector<omni::Entry> out;
    ASSERT_TRUE(eventually([&] { return builder->collect(out); }));
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out.front().tone, jobs[1].tone);
    EXPECT_EQ(out.back().tone, jobs[16].tone);
}

TEST(OmniBuilder, ASubmitLeavesOutFinishedJobsAndAnEmptySubmitClearsTheQueue) {
    {
        auto builder = LoopBuilder::start();
        ASSERT_NE(builder, nullptr);
        const auto jobs = cheap_jobs(2);
        builder->submit(std::span(jobs).first(1));
        ASSERT_TRUE(eventually([&] { return builder->idle(); }));
        builder->submit(jobs); // the first is among the results already
        ASSERT_TRUE(eventually([&] { return builder->idle(); }));
        std::vector<omni::Entry> out;
        ASSERT_TRUE(eventually([&] { return builder->collect(out); }));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].tone, jobs[0].tone);
        EXPECT_EQ(out[1].tone, jobs[1].tone);
    }
    {
        std::promise<void> gate;
        auto builder = gated_builder(gate);
        ASSERT_NE(builder, nullptr);
        builder->submit(cheap_jobs(3));
        EXPECT_EQ(builder->queued(), 3u);
        builder->submit(cheap_jobs(2, 0.2));
        EXPECT_EQ(builder->queued(), 2u);
        builder->submit({});
        EXPECT_EQ(builder->queued(), 0u);
        gate.set_value();
    }
}

TEST(OmniBuilder, StoppingAbandonsQueuedJobs) {
    std::promise<void> gate;
    auto builder = gated_builder(gate);
    ASSERT_NE(builder, nullptr);
    builder->submit(cheap_jobs(5));
    builder->request_stop();
    gate.set_value();
    builder->stop();
    std::vector<omni::Entry> out;
    EXPECT_TRUE(builder->collect(out));
    EXPECT_TRUE(out.empty());
}

TEST(OmniBuilder, TheWorkerThreadCarriesItsShortName) {
    pthread_t handle{};
    auto builder = LoopBuilder::start([&handle](std::function<void()> body) {
        std::thread t(std::move(body));
        handle = t.native_handle();
        return t;
    });
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(std::string(omni::builder_thread_name), "Omni oscillator loops");
    EXPECT_TRUE(eventually([&] {
        char name[16] = {};
        pthread_getname_np(handle, name, sizeof name);
        return std::string(name) == "Omni osc loops";
    }));
}

// A tone builder's thread lowers its own scheduling as it starts (to the
// weakest nice level); a note builder's thread and the caller keep theirs.
TEST(OmniBuilder, ToneBuildersGiveWayToOrdinaryThreads) {
    struct Case {
        omni::Lane lane;
        const char* name;
    };
    const int own_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const Case c : {Case{omni::Lane::notes, "notes"}, Case{omni::Lane::tones, "tones"}}) {
        std::atomic<pid_t> tid{0};
        auto builder = LoopBuilder::start(
            [&tid](std::function<void()> body) {
                return std::thread([&tid, body = std::move(body)] {
                    tid.store(gettid());
                    body();
                });
            },
            c.lane);
        ASSERT_NE(builder, nullptr) << c.name;
        ASSERT_TRUE(eventually([&] { return builder->priority().has_value(); })) << c.name;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid.load()));
        if (c.lane == omni::Lane::notes) {
            EXPECT_EQ(*builder->priority(), omni::BuilderPriority::unchanged);
            EXPECT_EQ(nice, own_nice);
        } else if (*builder->priority() == omni::BuilderPriority::nice) {
            EXPECT_EQ(nice, 19);
        }
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own_nice)
            << "the caller's scheduling changed";
        // It still builds.
        builder->submit(cheap_jobs(1));
        ASSERT_TRUE(eventually([&] { return builder->idle(); })) << c.name;
        std::vector<omni::Entry> out;
        ASSERT_TRUE(eventually([&] { return builder->collect(out); }));
        EXPECT_EQ(out.size(), 1u) << c.name;
    }
}

// Queued jobs that a submit leaves out count as replaced, a job in progress
// that it leaves out as stale once finished.
TEST(OmniBuilder, CountsTheBuildsItStartsFinishesAndTheOnesOvertaken) {
    {
        std::promise<void> gate;
        auto builder = gated_builder(gate);
        ASSERT_NE(builder, nullptr);
        const auto first = cheap_jobs(3);
        builder->submit(first);
        builder->submit(std::span(first).first(1)); // two left out
        builder->submit(cheap_jobs(2, 0.2));        // the third too
        gate.set_value();
        ASSERT_TRUE(eventually([&] { return builder->idle(); }));
        const omni::BuildCounts c = builder->counts();
        EXPECT_EQ(c.replaced, 3u);
        EXPECT_EQ(c.started, 2u);
        EXPECT_EQ(c.finished, 2u);
        EXPECT_EQ(c.stale, 0u);
    }
    // A long table, overtaken while it is made (tried again if it finished
    // before the second submit came).
    bool overtaken = false;
    for (int attempt = 0; attempt < 5 && !overtaken; ++attempt) {
        auto builder = LoopBuilder::start();
        ASSERT_NE(builder, nullptr);
        const omni::Job slow{12, with_sub(1.0)};
        builder->submit(std::span(&slow, 1));
        ASSERT_TRUE(eventually([&] { return builder->queued() == 0; }));
        builder->submit(cheap_jobs(1));
        if (builder->counts().finished != 0) continue;
        overtaken = true;
        ASSERT_TRUE(eventually([&] { return builder->idle(); }));
        const omni::BuildCounts c = builder->counts();
        EXPECT_EQ(c.started, 2u);
        EXPECT_EQ(c.finished, 2u);
        EXPECT_EQ(c.stale, 1u);
        EXPECT_EQ(c.replaced, 0u);
    }
    EXPECT_TRUE(overtaken);
}

// Waves handed to a builder are freed on its thread, after its next wave
// (or once half its hand-off is full); a full hand-off refuses more and
// leaves the wave with its owner; what is left goes with the builder.
TEST(OmniBuilder, FreesTheWavesHandedToItOnItsThread) {
    struct Case {
        std::size_t handed;
        bool build_after; // a job submitted once the worker runs
    };
    for (const Case c : {Case{3, true}, Case{LoopBuilder::retire_capacity / 2, false},
                         Case{LoopBuilder::retire_capacity + 5, true}, Case{7, false}}) {
        std::promise<void> gate;
        auto builder = gated_builder(gate);
        ASSERT_NE(builder, nullptr);
        std::vector<std::weak_ptr<const Wave>> handed;
        std::size_t refused = 0;
        for (std::size_t k = 0; k < c.handed; ++k) {
            omni::SharedWave w =
                std::make_shared<const Wave>(std::vector<std::int16_t>{1, 2}, 1.0, 0.5);
            handed.push_back(w);
            quillory::testing::CountingScope counting;
            const bool taken = builder->retire(w);
            EXPECT_EQ(counting.frees(), 0) << k;
            EXPECT_EQ(counting.allocations(), 0) << k;
            EXPECT_EQ(taken, k < LoopBuilder::retire_capacity) << k;
            EXPECT_EQ(w == nullptr, taken) << k;
            refused += taken ? 0 : 1;
        }
        EXPECT_EQ(builder->retired(), c.handed - refused);
        EXPECT_EQ(refused, c.handed > LoopBuilder::retire_capacity
                               ? c.handed - LoopBuilder::retire_capacity
                               : 0u);
        gate.set_value();
        const bool woken = c.handed >= LoopBuilder::retire_capacity / 2;
        if (c.build_after) {
            const auto jobs = cheap_jobs(1);
            builder->submit(jobs);
        }
        if (woken || c.build_after) {
            ASSERT_TRUE(eventually([&] { return builder->retired() == 0; })) << c.handed;
            for (const auto& w : handed) EXPECT_TRUE(w.expired());
        } else {
            // Not woken for a few: they wait for the builder's next wave.
            EXPECT_EQ(builder->retired(), c.handed);
            for (const auto& w : handed) EXPECT_FALSE(w.expired());
            builder.reset();
            for (const auto& w : handed) EXPECT_TRUE(w.expired());
        }
    }
}

TEST(OmniBuilder, AThreadThatCannotStartLeavesTheEngineBuildingInline) {
    const LoopBuilder::Spawn failing = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_EQ(LoopBuilder::start(failing), nullptr);
    Instrument omni(48000.0, failing);
    omni.set_realtime(true);
    EXPECT_FALSE(omni.has_builder());
    note(omni, 69, true);
    ASSERT_EQ(omni.voices().size(), 1u);
    EXPECT_EQ(omni.voices()[0].layers.size(), 1u);
    EXPECT_FALSE(omni.waiting());
}

TEST(OmniSynth, NineKeysGiveAWindowOfEight) {
    Instrument omni(48000.0);
    for (std::uint8_t n = 60; n < 69; ++n) note(omni, n, true);
    ASSERT_EQ(omni.voices().size(), 8u);
    for (const auto& v : omni.voices()) {
        EXPECT_NE(v.note, 60);
        EXPECT_FALSE(v.released);
    }
    EXPECT_EQ(omni.voices().back().note, 68);
}

TEST(OmniSynth, NotesOutsideTheRangeAreIgnoredAndTheViewCountsVoices) {
    Instrument omni(48000.0);
    for (const std::uint8_t n : {11, 109, 127, 0}) note(omni, n, true);
    EXPECT_TRUE(omni.voices().empty());
    for (const std::uint8_t n : {12, 60, 108}) note(omni, n, true);
    View v;
    omni.view(v, nullptr);
    EXPECT_EQ(v.text, "3 / 8 voices");
    EXPECT_EQ(v.primary, (std::vector<double>{12, 60, 108}));
    EXPECT_EQ(v.secondary.size(), 3u);
}

TEST(OmniSynth, HoldLatchesNotesAndAPressReleasesALatchedNote) {
    Instrument omni(48000.0);
    omni.action(EngineAction::simple(op::sustain, 1), omni_defaults);
    note(omni, 60, true);
    note(omni, 60, false);
    ASSERT_EQ(omni.voices().size(), 1u);
    EXPECT_FALSE(omni.voices()[0].released);
    note(omni, 60, true);
    EXPECT_TRUE(omni.voices()[0].released);
    note(omni, 64, true);
    omni.action(EngineAction::simple(op::sustain, 0), omni_defaults);
    for (const auto& v : omni.voices())
        EXPECT_EQ(v.released, v.note != 60 && v.note != 64) << int(v.note);
}

// Constant waves of peak 1.0 for every note the test plays.
void constant_waves(Instrument& omni, std::uint8_t first, std::uint8_t count) {
    const auto wave =
        std::make_shared<const Wave>(std::vector<std::int16_t>(100, 32767), 44100.0, 1.0);
    for (std::uint8_t n = first; n < first + count; ++n) omni.bank().insert({n, Tone{}, wave});
}

TEST(OmniSynth, PeakSumIsHeldAt085AndVolumeIsTheCeiling) {
    struct Case {
        std::uint8_t voices;
        double volume;
        double factor;
    };
    for (const Case c :
         {Case{1, 0.7, 0.7}, Case{8, 0.7, 0.85 / 8.0}, Case{1, std::nan(""), 0.85}}) {
        Instrument omni(48000.0);
        Patch p = omni_defaults;
        p.values[9] = c.volume;
        constant_waves(omni, 60, c.voices);
        for (std::uint8_t n = 60; n < 60 + c.voices; ++n) note(omni, n, true, p);
        Pair s;
        for (int i = 0; i < 4800; ++i) s = omni.sample(p);
        EXPECT_NEAR(s.left, c.voices * (32767.0 / 32768.0) * c.factor, 1e-12) << int(c.voices);
        EXPECT_EQ(s.left, s.right);
    }
}

TEST(OmniSynth, ToneChangesCrossfadeAndEnvelopeChangesNeverRebuild) {
    Instrument omni(48000.0);
    Patch p = omni_defaults;
    omni.apply_patch(p);
    note(omni, 69, true, p);
    EXPECT_EQ(omni.bank().entries().size(), 1u);
    for (const std::size_t k : {5u, 6u, 7u, 8u, 9u}) p.values[k] *= 0.5;
    omni.apply_patch(p);
    EXPECT_EQ(omni.bank().entries().size(), 1u);
    // A NaN tone takes the defaults once, not a new build at every step.
    for (const std::size_t k : {0u, 1u, 2u, 3u, 4u}) p.values[k] = std::nan("");
    omni.apply_patch(p);
    omni.apply_patch(p);
    EXPECT_EQ(omni.bank().entries().size(), 1u);
    p.values[0] = 0.2;
    omni.apply_patch(p);
    EXPECT_EQ(omni.bank().entries().size(), 2u);
    ASSERT_EQ(omni.voices()[0].layers.size(), 2u);
    EXPECT_TRUE(omni.voices()[0].layers[0].fading_out);
    for (int i = 0; i < 2000; ++i) omni.sample(p);
    EXPECT_EQ(omni.voices()[0].layers.size(), 1u);
}

TEST(OmniSynth, InRealTimeANoteWaitsSilentlyForItsWaveThenStartsItsAttack) {
    Instrument omni(48000.0);
    omni.set_realtime(true);
    ASSERT_TRUE(omni.has_builder());
    note(omni, 12, true); // the longest table
    EXPECT_TRUE(omni.waiting());
    std::uint64_t silent = 0;
    const auto arrived = [&] {
        for (int i = 0; i < 64; ++i) {
            const Pair s = omni.sample(omni_defaults);
            if (!omni.voices()[0].layers.empty()) return true;
            EXPECT_EQ(s.left, 0.0);
            ++silent;
        }
        return false;
    };
    ASSERT_TRUE(eventually(arrived));
    EXPECT_FALSE(omni.waiting());
    const omni::Voice& v = omni.voices()[0];
    EXPECT_GT(v.started, 0.0);
    EXPECT_NEAR(v.level(v.started), 0.0, 1e-12);
    EXPECT_EQ(omni.bank().entries().size(), 1u);
    // An op 0 while waves are queued empties the queue.
    note(omni, 13, true);
    omni.action(EngineAction::simple(op::reset), omni_defaults);
    EXPECT_FALSE(omni.waiting());
    EXPECT_EQ(omni.builder()->queued(), 0u);
    omni.set_realtime(false);
    EXPECT_FALSE(omni.has_builder());
}

TEST(OmniSynth, InRealTimeAToneChangeKeepsTheOldWaveUntilTheNewOneArrives) {
    Instrument omni(48000.0);
    omni.set_realtime(true);
    Patch p = omni_defaults;
    omni.apply_patch(p);
    note(omni, 60, true, p);
    ASSERT_TRUE(eventually([&] {
        omni.sample(p);
        return !omni.waiting();
    }));
    p.values[4] = 1.0;
    omni.apply_patch(p);
    EXPECT_TRUE(omni.waiting());
    EXPECT_EQ(omni.voices()[0].layers.size(), 1u);
    ASSERT_TRUE(eventually([&] {
        omni.sample(p);
        return !omni.waiting();
    }));
    EXPECT_EQ(omni.voices()[0].layers.size(), 2u);
}

// Tone `k` of a held note's timbre changes (pulse widths the defaults
// never take).
Patch tone_step(int k) {
    Patch p = omni_defaults;
    p.values[0] = 0.11 + 0.01 * k;
    return p;
}

// Plays `omni` 64 samples at a time, waiting a little after each block,
// until `done` holds.
template <typename F> bool play_until(Instrument& omni, const Patch& p, F done) {
    return eventually([&] {
        for (int i = 0; i < 64; ++i) omni.sample(p);
        return done();
    });
}

// In real time a new note is built by the note builder while the tone
// builder is held up (as it is on a processor that other work keeps busy):
// the note sounds, and a held note keeps playing its wave, as the tone it
// had, while its new tone is pending; once the tone builder runs, the new
// tone takes over.
TEST(OmniSynth, InRealTimeNotesSoundWhileTheToneBuilderIsHeldUp) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    int spawned = 0;
    const LoopBuilder::Spawn spawn = [&](std::function<void()> body) {
        const bool held = spawned++ % 2 == 1; // the tone builder's thread
        return std::thread([opened, held, body] {
            if (held) opened.wait();
            body();
        });
    };
    Instrument omni(48000.0, spawn);
    omni.set_realtime(true);
    ASSERT_TRUE(omni.has_builder());
    ASSERT_NE(omni.tone_builder(), nullptr);
    Patch p = tone_step(0);
    omni.apply_patch(p);
    note(omni, 50, true, p);
    ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
    const omni::SharedWave first = omni.voices()[0].layers.back().wave;
    const Tone first_tone = omni::Controls::from(p).tone;

    p = tone_step(1);
    omni.apply_patch(p);
    note(omni, 62, true, p);
    ASSERT_EQ(omni.voices().size(), 2u);
    const omni::Voice& held = omni.voices()[0];
    const omni::Voice& struck = omni.voices()[1];
    ASSERT_TRUE(play_until(omni, p, [&] { return !struck.layers.empty(); }));
    EXPECT_TRUE(*struck.wave_tone == omni::Controls::from(p).tone);
    for (int k = 0; k < 20; ++k) {
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(std::isfinite(omni.sample(p).left));
        ASSERT_EQ(held.layers.size(), 1u);
        EXPECT_EQ(held.layers[0].wave, first);
        EXPECT_TRUE(*held.wave_tone == first_tone);
        EXPECT_TRUE(omni.waiting());
    }
    EXPECT_EQ(omni.tone_builder()->queued(), 1u);
    gate.set_value();
    ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
    EXPECT_TRUE(*held.wave_tone == omni::Controls::from(p).tone);
    EXPECT_EQ(held.layers.back().wave->samples(), Wave(50, omni::Controls::from(p).tone).samples());
    EXPECT_EQ(omni.tone_builder()->counts().finished, 1u);
}

// In real time a crossfade runs its full length: a wave of a newer tone that
// is ready while the voice fades to the previous one waits until the fade
// ends (it would otherwise cut the fade short and drop the wave fading in).
TEST(OmniSynth, InRealTimeAFadeRunsToItsEndBeforeTheNextWaveTakesOver) {
    for (const std::uint8_t n : {std::uint8_t{60}, std::uint8_t{108}}) {
        Instrument omni(48000.0);
        omni.set_realtime(true);
        ASSERT_TRUE(omni.has_builder());
        Patch p = tone_step(0);
        omni.apply_patch(p);
        note(omni, n, true, p);
        const omni::Voice& v = omni.voices()[0];
        ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
        p = tone_step(1);
        omni.apply_patch(p);
        ASSERT_TRUE(play_until(omni, p, [&] { return v.layers.size() == 2; }));
        const omni::SharedWave fading_in = v.layers.back().wave;
        const double fade_start = v.layers.back().started;
        p = tone_step(2);
        omni.apply_patch(p);
        ASSERT_TRUE(eventually([&] { return omni.tone_builder()->idle(); }));
        while (omni.time() < fade_start + omni::crossfade_seconds) {
            for (int i = 0; i < 64; ++i) omni.sample(p);
            ASSERT_FALSE(v.layers.empty());
            ASSERT_EQ(v.layers.back().wave, fading_in) << int(n) << " at " << omni.time();
            EXPECT_TRUE(omni.waiting());
        }
        ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
        ASSERT_TRUE(v.wave_tone.has_value());
        EXPECT_TRUE(*v.wave_tone == omni::Controls::from(p).tone);
        EXPECT_EQ(v.layers.back().wave->samples(), Wave(n, omni::Controls::from(p).tone).samples());
    }
}

// A held note under a tone that moves at every block keeps sounding the
// newest wave that is done while newer ones are being made; its builder
// keeps finishing waves, and once the tone stops the note settles on it.
TEST(OmniSynth, InRealTimeAHeldNoteKeepsItsLastWaveWhileBuildsArePending) {
    Instrument omni(48000.0);
    omni.set_realtime(true);
    ASSERT_TRUE(omni.has_builder());
    Patch p = tone_step(0);
    omni.apply_patch(p);
    note(omni, 48, true, p);
    const omni::Voice& v = omni.voices()[0];
    ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
    bool waited = false;
    for (int k = 1; k < 40; ++k) {
        p = tone_step(k);
        omni.apply_patch(p);
        for (int i = 0; i < 64; ++i) {
            const Pair s = omni.sample(p);
            ASSERT_TRUE(std::isfinite(s.left));
        }
        ASSERT_FALSE(v.layers.empty()) << k;
        ASSERT_TRUE(v.wave_tone.has_value());
        // A tone it was given, finished for it.
        EXPECT_LE(v.wave_tone->pulse, p.values[0]) << k;
        EXPECT_TRUE(omni.bank().contains(48, *v.wave_tone)) << k;
        waited = waited || omni.waiting();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_TRUE(waited);
    ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
    EXPECT_TRUE(*v.wave_tone == omni::Controls::from(p).tone);
    const omni::BuildCounts c = omni.tone_builder()->counts();
    EXPECT_GE(c.finished, 1u);
    EXPECT_GE(c.started, c.finished);
}

// Tone `k` of many, each its own (pulse widths the other tests never take).
Patch fine_tone_step(int k) {
    Patch p = omni_defaults;
    p.values[0] = 0.1005 + 0.0015 * k;
    p.values[8] = 0.02; // the shortest release
    return p;
}

// In real time the audio path frees no wave: a held note whose tone moves
// through more tones than the bank holds evicts the oldest waves, each
// freed later by a builder, and what a builder has not freed yet goes with
// the engine (run under the address sanitizer's leak check, and the thread
// sanitizer), at several rates and notes.
TEST(OmniSynth, TheBuilderThreadFreesTheWavesTheAudioPathLetsGo) {
    struct Case {
        double rate;
        std::uint8_t note;
        int tones;
    };
    for (const Case c : {Case{48000.0, 108, static_cast<int>(omni::Bank::capacity) + 40},
                         Case{96000.0, 100, static_cast<int>(omni::Bank::capacity) + 3},
                         Case{44100.0, 96, static_cast<int>(omni::Bank::capacity) + 1}}) {
        Instrument omni(c.rate);
        omni.set_realtime(true);
        ASSERT_TRUE(omni.has_builder());
        Patch p = fine_tone_step(0);
        omni.apply_patch(p);
        note(omni, c.note, true, p);
        ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
        const std::weak_ptr<const Wave> first = omni.voices()[0].layers.back().wave;
        long frees = 0, allocations = 0;
        for (int k = 1; k < c.tones; ++k) {
            p = fine_tone_step(k);
            const quillory::testing::CountingScope counting;
            omni.apply_patch(p);
            // Each tone's crossfade runs its 35 ms before the next is asked for.
            ASSERT_TRUE(eventually([&] {
                for (int i = 0; i < 1024; ++i) omni.sample(p);
                return !omni.waiting();
            })) << k;
            frees += counting.frees();
            allocations += counting.allocations();
        }
        EXPECT_EQ(frees, 0) << c.rate;
        EXPECT_EQ(allocations, 0) << c.rate;
        EXPECT_EQ(omni.bank().entries().size(), omni::Bank::capacity);
        EXPECT_FALSE(omni.bank().contains(c.note, omni::Controls::from(fine_tone_step(0)).tone));
        // Freed by a builder after a wave it makes.
        p = fine_tone_step(c.tones);
        omni.apply_patch(p);
        ASSERT_TRUE(play_until(omni, p, [&] { return !omni.waiting(); }));
        EXPECT_TRUE(eventually([&] { return first.expired(); })) << c.rate;
    }
}

TEST(OmniSynth, OutputStaysFiniteForAnyPatchValues) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {std::nan(""), inf, -inf, 1e300, -1e300, 0.0}) {
        Instrument omni(44100.0);
        Patch p = omni_defaults;
        for (double& v : p.values) v = bad;
        omni.apply_patch(p);
        note(omni, 40, true, p);
        note(omni, 41, true, p);
        for (int i = 0; i < 3000; ++i) {
            const Pair s = omni.sample(p);
            ASSERT_TRUE(std::isfinite(s.left)) << bad;
            ASSERT_LE(std::abs(s.left), 1.0) << bad;
        }
        note(omni, 40, false, p);
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(std::isfinite(omni.sample(p).left)) << bad;
    }
}

// The builder thread is joined when the engine goes, also with work queued
// (run under the thread sanitizer as well).
TEST(OmniSynth, TheBuilderThreadIsJoinedWhenTheEngineGoes) {
    // Counts the builder threads that started and the ones whose work ended.
    std::atomic<int> started{0}, finished{0};
    const LoopBuilder::Spawn counted = [&started, &finished](std::function<void()> body) {
        return std::thread([&started, &finished, body = std::move(body)] {
            started.fetch_add(1);
            body();
            finished.fetch_add(1);
        });
    };
    for (int round = 0; round < 3; ++round) {
        {
            Rack rack(48000.0);
            auto engine = std::make_unique<Instrument>(48000.0, counted);
            const Instrument& omni = *engine;
            rack.replace_engine(Engine::OmniSynth, std::move(engine));
            rack.set_omni_realtime(true);
            rack.set_midi_mode(true);
            rack.configure(Engine::OmniSynth, omni_defaults, true);
            ASSERT_TRUE(omni.has_builder());
            for (std::uint8_t n = 12; n < 20; ++n) rack.action(EngineAction::note_on(n, 1.0));
            std::vector<Frame> out(256);
            rack.render(out);
            for (const Frame& f : out) ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
            rack.set_omni_realtime(round == 1 ? false : true);
            // Leaving real-time mode stops and joins the builder at once.
            if (round == 1) {
                EXPECT_FALSE(omni.has_builder());
                EXPECT_EQ(finished.load(), started.load());
            }
        }
        constexpr int per_engine = 2; // a note builder and a tone builder
        EXPECT_EQ(started.load(), per_engine * (round + 1));
        EXPECT_EQ(finished.load(), per_engine * (round + 1));
    }
}

} // namespace
} // namespace sarnet::dsp
