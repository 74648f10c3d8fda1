// The Omni Synth builder thread under continuous tone modulation; with the
// other threaded checks of the library, also run under the address and
// thread sanitizers (where only the time bound is left out).

#include "modules/sarnet-dsp/engines/omni/instrument.hpp"
#include "modules/sarnet-dsp/engines/omni/wave.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLORY_SANITIZED 1
#else
#define QUILLORY_SANITIZED 0
#endif

namespace sarnet::dsp {
namespace {

using omni::Instrument;
using omni::Tone;
using omni::Wave;

// Every tone row moving at every 64-sample block, played at the pace of the
// audio: the builder never catches up with the tone, yet a new note 24 with
// the sub octave sounds within 50 ms of its note-on (with the newest wave of
// its note that is done). Once the modulation stops the voices settle on the
// waves of the final values, the same bits as ones built for them directly.
// The 50 ms are wall-clock time, which a machine busy with other work can
// take from the builder thread for a moment: the scene is played up to three
// times, each with a fresh engine, and one of them must keep the bound (a
// slower builder misses it every time).
TEST(OmniBuilderThread, ANoteSoundsWithin50msWhileEveryToneRowIsModulated) {
    Patch p = Patch::for_engine(Engine::OmniSynth);
    constexpr int block = 64;
    const auto block_time = std::chrono::microseconds(1333);
    const auto modulate = [&](Instrument& omni, int b) {
        const double x = 0.5 + 0.5 * std::sin(0.37 * b);
        p.values[0] = 0.1 + 0.4 * x;
        p.values[1] = x;
        p.values[2] = 200.0 + 15000.0 * (1.0 - x);
        p.values[3] = 0.8 * x;
        p.values[4] = 0.5 + 0.5 * x; // the sub octave stays on
        omni.apply_patch(p);
    };
    const auto sounding = [](const Instrument& omni) {
        for (const omni::Voice& v : omni.voices()) {
            if (v.note == 24) return !v.layers.empty();
        }
        return false;
    };

    std::unique_ptr<Instrument> played;
    std::chrono::steady_clock::duration waited{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        p = Patch::for_engine(Engine::OmniSynth);
        auto omni = std::make_unique<Instrument>(48000.0);
        omni->set_realtime(true);
        ASSERT_TRUE(omni->has_builder());
        auto next = std::chrono::steady_clock::now();
        const auto play_block = [&](int b) {
            modulate(*omni, b);
            for (int i = 0; i < block; ++i) omni->sample(p);
            next += block_time;
            std::this_thread::sleep_until(next);
        };
        omni->action(EngineAction::note_on(36, 1.0), p);
        int b = 0;
        for (; b < 60; ++b) play_block(b); // the builder is busy with note 36

        omni->action(EngineAction::note_on(24, 1.0), p);
        const auto struck = std::chrono::steady_clock::now();
        while (!sounding(*omni) &&
               std::chrono::steady_clock::now() - struck < std::chrono::seconds(2))
            play_block(b++);
        waited = std::chrono::steady_clock::now() - struck;
        ASSERT_TRUE(sounding(*omni)) << "attempt " << attempt;
        played = std::move(omni);
        if (QUILLORY_SANITIZED || waited <= std::chrono::milliseconds(50)) break;
    }
    if (!QUILLORY_SANITIZED) {
        EXPECT_LE(waited, std::chrono::milliseconds(50))
            << std::chrono::duration<double, std::milli>(waited).count() << " ms";
    }

    // The modulation stops: the final tone is built and takes over.
    Instrument& omni = *played;
    const Tone final_tone = omni::Controls::from(p).tone;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (omni.waiting() && std::chrono::steady_clock::now() < limit) {
        for (int i = 0; i < block; ++i) omni.sample(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(omni.waiting());
    const Wave direct(24, final_tone);
    for (const omni::Voice& v : omni.voices()) {
        ASSERT_TRUE(v.wave_tone.has_value());
        EXPECT_TRUE(*v.wave_tone == final_tone) << int(v.note);
        if (v.note == 24) {
            EXPECT_EQ(v.layers.back().wave->samples(), direct.samples());
        }
    }
}

} // namespace
} // namespace sarnet::dsp
