#pragma once
// Stand-in sound for the synth modules until their engines arrive: one sine
// per held note, so the rack's MIDI path can be heard and tested. Note on
// (velocity above 0) starts a voice, note off, choke and controllers 120 and
// 123 stop voices. No allocation.

#include "framework/audio/records.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quillory::rack::standins {

class ToneVoices {
  public:
    static constexpr std::size_t kVoices = 16;

    explicit ToneVoices(double sample_rate) : rate_(sample_rate) {}

    void event(const framework::TimedEvent& e) noexcept {
        using Kind = framework::TimedEvent::Kind;
        switch (e.kind) {
        case Kind::NoteOn:
            if (e.value > 0.0f) {
                start(e.note, e.value);
            } else {
                stop(e.note);
            }
            break;
        case Kind::NoteOff:
        case Kind::Choke:
            stop(e.note);
            break;
        case Kind::ControlChange:
            if (e.controller() == 120 || e.controller() == 123) reset();
            break;
        default:
            break;
        }
    }

    // The sum of the voices, each at velocity x level.
    float next(float level) noexcept {
        if (held_ == 0) return 0.0f;
        double sum = 0.0;
        for (auto& v : voices_) {
            if (!v.on) continue;
            sum += v.gain * std::sin(v.phase);
            v.phase += v.step;
            if (v.phase > 2.0 * kPi) v.phase -= 2.0 * kPi;
        }
        return static_cast<float>(sum) * level;
    }

    std::size_t held() const noexcept { return held_; }

    void reset() noexcept {
        voices_ = {};
        held_ = 0;
    }

  private:
    static constexpr double kPi = 3.14159265358979323846;

    struct Voice {
        bool on = false;
        std::uint8_t note = 0;
        double gain = 0.0;
        double phase = 0.0;
        double step = 0.0;
    };

    void start(std::uint8_t note, float velocity) noexcept {
        Voice* slot = nullptr;
        for (auto& v : voices_) {
            if (v.on && v.note == note) slot = &v;
        }
        for (auto& v : voices_) {
            if (slot == nullptr && !v.on) slot = &v;
        }
        if (slot == nullptr) slot = &voices_[0];
        if (!slot->on) ++held_;
        const double hz = 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0);
        *slot = {true, note, std::fmin(std::fmax(static_cast<double>(velocity), 0.0), 1.0), 0.0,
                 2.0 * kPi * hz / rate_};
    }

    void stop(std::uint8_t note) noexcept {
        for (auto& v : voices_) {
            if (v.on && v.note == note) {
                v.on = false;
                --held_;
            }
        }
    }

    double rate_;
    std::array<Voice, kVoices> voices_{};
    std::size_t held_ = 0;
};

} // namespace quillory::rack::standins
