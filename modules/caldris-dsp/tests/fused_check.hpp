#pragma once
// The wide build with fused multiply-adds against the plain build, shared by
// the quick and the slow tests: the same input through both, side by side.

#include "modules/caldris-dsp/processor.hpp"
#include "modules/caldris-dsp/tests/signal_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace test {

struct FusedRun {
    double worst = 0.0;           // peak difference of the outputs
    double worst_tail_db = 0.0;   // largest level difference of a tail window
    std::size_t tail_windows = 0; // windows of the silence loud enough to compare
    bool limited = false;         // the limiter pulled the gain down
    bool plain_rested = false;
    bool fused_rested = false;
};

// Sound for `sound_s`, silence for `silence_s`, the sound again for
// `sound_s`; `change` runs on both processors at frame `change_at`. Over the
// silence the peaks of 20 ms windows above -120 dBFS are compared in dB.
inline FusedRun fused_against_plain(caldris::Processor* plain, caldris::Processor* fused,
                                    double amplitude, double sound_s, double silence_s,
                                    std::size_t change_at,
                                    const std::function<void(caldris::Processor*)>& change) {
    using caldris::Frame;
    const double rate = plain->sample_rate();
    const auto sound = noise(static_cast<std::size_t>(sound_s * rate), 21, amplitude);
    const auto silence = static_cast<std::size_t>(silence_s * rate);
    const auto window = static_cast<std::size_t>(0.02 * rate);
    FusedRun run;
    double peak_plain = 0.0, peak_fused = 0.0;
    for (std::size_t i = 0; i < 2 * sound.size() + silence; ++i) {
        if (i == change_at) {
            change(plain);
            change(fused);
        }
        const bool quiet = i >= sound.size() && i < sound.size() + silence;
        const Frame in = quiet ? Frame{} : sound[i < sound.size() ? i : i - sound.size() - silence];
        const Frame a = plain->process(in);
        const Frame b = fused->process(in);
        run.worst = std::max({run.worst, std::fabs(a.left - b.left), std::fabs(a.right - b.right)});
        run.limited = run.limited || fused->limiter_gain() < 0.99;
        if (!quiet) continue;
        run.plain_rested = run.plain_rested || plain->silent();
        run.fused_rested = run.fused_rested || fused->silent();
        peak_plain = std::max({peak_plain, std::fabs(a.left), std::fabs(a.right)});
        peak_fused = std::max({peak_fused, std::fabs(b.left), std::fabs(b.right)});
        if ((i - sound.size()) % window == window - 1) {
            if (peak_plain > 1e-6) {
                run.worst_tail_db = std::max(run.worst_tail_db,
                                             std::fabs(20.0 * std::log10(peak_fused / peak_plain)));
                ++run.tail_windows;
            }
            peak_plain = peak_fused = 0.0;
        }
    }
    return run;
}

} // namespace test
