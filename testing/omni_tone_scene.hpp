#pragma once
// An Omni Synth scene shared by its builder-thread test and its benchmark:
// every tone row moves at every 64-sample block, played at the pace of the
// audio, so the background builder never catches up with the tone; a note
// is held, then note 24 with the sub octave (one of the longest tables) is
// struck and played until it sounds.

#include "modules/sarnet-dsp/engines/omni/instrument.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace sarnet::dsp::testing {

struct OmniNoteWait {
    std::unique_ptr<omni::Instrument> omni; // null when no builder thread could start
    Patch patch;                            // the values the scene ended on
    bool sounded = false;
    // From the note-on until the note sounds: the time that passed, and the
    // processor time the builder used in it (what a builder that had its
    // core to itself would have taken).
    std::chrono::steady_clock::duration waited{};
    std::chrono::nanoseconds builder_cpu{};
    // Blocks the note waited through, and those of them that found the
    // builder with nothing to do.
    int blocks = 0;
    int idle_blocks = 0;
};

inline constexpr int omni_scene_block = 64;

// The tone of block `b`: pulse, body, cutoff and resonance follow one slow
// sine; the sub octave stays on.
inline void omni_scene_tone(Patch& p, int b) {
    const double x = 0.5 + 0.5 * std::sin(0.37 * b);
    p.values[0] = 0.1 + 0.4 * x;
    p.values[1] = x;
    p.values[2] = 200.0 + 15000.0 * (1.0 - x);
    p.values[3] = 0.8 * x;
    p.values[4] = 0.5 + 0.5 * x;
}

// Plays the scene once with a fresh engine at 48 kHz; gives up on the note
// after `patience`.
inline OmniNoteWait
play_omni_note_under_tone_modulation(std::chrono::milliseconds patience = std::chrono::seconds(2)) {
    OmniNoteWait r;
    r.patch = Patch::for_engine(Engine::OmniSynth);
    r.omni = std::make_unique<omni::Instrument>(48000.0);
    r.omni->set_realtime(true);
    if (!r.omni->has_builder()) {
        r.omni.reset();
        return r;
    }
    omni::Instrument& omni = *r.omni;
    Patch& p = r.patch;
    const auto block_time = std::chrono::microseconds(1333);
    auto next = std::chrono::steady_clock::now();
    const auto play_block = [&](int b) {
        omni_scene_tone(p, b);
        omni.apply_patch(p);
        for (int i = 0; i < omni_scene_block; ++i) omni.sample(p);
        next += block_time;
        std::this_thread::sleep_until(next);
    };
    const auto sounding = [&] {
        for (const omni::Voice& v : omni.voices()) {
            if (v.note == 24) return !v.layers.empty();
        }
        return false;
    };

    omni.action(EngineAction::note_on(36, 1.0), p);
    int b = 0;
    for (; b < 60; ++b) play_block(b); // the builder is busy with note 36

    omni.action(EngineAction::note_on(24, 1.0), p);
    const auto struck = std::chrono::steady_clock::now();
    const auto cpu_at_strike = omni.builder()->cpu_time();
    while (!(r.sounded = sounding()) && std::chrono::steady_clock::now() - struck < patience) {
        if (omni.builder()->idle()) ++r.idle_blocks;
        ++r.blocks;
        play_block(b++);
    }
    r.waited = std::chrono::steady_clock::now() - struck;
    r.builder_cpu = omni.builder()->cpu_time() - cpu_at_strike;
    return r;
}

} // namespace sarnet::dsp::testing
