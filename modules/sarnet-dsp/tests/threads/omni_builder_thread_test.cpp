// The Omni Synth builder thread under continuous tone modulation; with the
// other threaded checks of the library, also run under the address and
// thread sanitizers and in the unoptimised build (where only the time bound
// is left out: it holds the optimised builder's work).

#include "modules/sarnet-dsp/engines/omni/instrument.hpp"
#include "modules/sarnet-dsp/engines/omni/wave.hpp"
#include "testing/omni_tone_scene.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
#define QUILLORY_NO_TIME_BOUND 1
#else
#define QUILLORY_NO_TIME_BOUND 0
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
// The 50 ms are held on the builder's processor time, the work it did for
// the note, with the builder never idle while the note waits: a busy
// machine stretches the time that passes but not the work (the benchmark
// `OmniNoteUnderToneModulation` reports both). Even the processor time grows
// when other work shares the core's caches, so the scene is played up to
// three times, each with a fresh engine, and one of them must keep the bound
// (a slower builder misses it every time).
TEST(OmniBuilderThread, ANoteSoundsWithin50msWhileEveryToneRowIsModulated) {
    testing::OmniNoteWait played;
    for (int attempt = 0; attempt < 3; ++attempt) {
        played = testing::play_omni_note_under_tone_modulation();
        ASSERT_TRUE(played.omni) << "no builder thread";
        ASSERT_TRUE(played.sounded) << "attempt " << attempt;
        EXPECT_EQ(played.idle_blocks, 0) << "the builder rested while the note waited";
        if (QUILLORY_NO_TIME_BOUND || played.builder_cpu <= std::chrono::milliseconds(50)) break;
    }
    if (!QUILLORY_NO_TIME_BOUND) {
        EXPECT_LE(played.builder_cpu, std::chrono::milliseconds(50))
            << std::chrono::duration<double, std::milli>(played.builder_cpu).count()
            << " ms of the builder's time, "
            << std::chrono::duration<double, std::milli>(played.waited).count() << " ms passed";
    }

    // The modulation stops: the final tone is built and takes over.
    Instrument& omni = *played.omni;
    const Patch& p = played.patch;
    constexpr int block = testing::omni_scene_block;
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
