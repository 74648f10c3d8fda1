#pragma once
// A Selvane audio side with its controls and meters, set up as the host
// would, for the module's tests.

#include "src/selvane/selvane_audio.hpp"

#include <memory>
#include <vector>

namespace quillory::selvane::testing {

using rack_modulation::Offsets;

struct Bench {
    double rate;
    std::shared_ptr<SelvaneControls> controls = std::make_shared<SelvaneControls>();
    std::shared_ptr<SelvaneMeters> meters = std::make_shared<SelvaneMeters>();
    std::unique_ptr<SelvaneAudio> audio;

    // The host settles every smoother before it builds the audio side.
    explicit Bench(double r = 48000.0) : rate(r) {
        for (const auto& entry : controls->param_map()) {
            entry.param.update_smoother(static_cast<float>(rate), true);
        }
    }
    // As the host sets it before an activation: the smoother jumps.
    void set(framework::FloatParam& p, float plain) {
        p.set_plain_value(plain);
        p.update_smoother(static_cast<float>(rate), true);
    }
    void mode(Saturation m) {
        controls->mode.inner().set_normalized_value(static_cast<float>(m) / 2.0f);
    }
    SelvaneAudio& build() {
        audio = std::make_unique<SelvaneAudio>(controls, meters, rate);
        audio->begin_block();
        return *audio;
    }
    Stereo run(Stereo x, const Offsets& o = {}) { return audio->process(x, o); }
};

inline std::vector<Stereo> noise(std::size_t n, std::uint32_t seed, float amplitude) {
    std::vector<Stereo> out(n);
    for (auto& f : out) {
        seed = seed * 1664525u + 1013904223u;
        f.left = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        f.right = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

} // namespace quillory::selvane::testing
