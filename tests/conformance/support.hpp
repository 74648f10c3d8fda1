// Shared pieces of the conformance suite: the plug-in file loaded once, a
// seeded source of test material, and the checks every output must pass.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "framework/wrapper/param_registry.hpp"
#include "tools/quillory-host/instance.hpp"

namespace quillory::conformance {

class Conformance : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (module_ == nullptr) module_ = new host::Module(QUILLORY_BUNDLE);
    }
    static host::Module& module() { return *module_; }
    static vst3::Uid effect() { return module_->find_class("Fx").class_id; }
    static vst3::Uid instrument() { return module_->find_class("Instrument").class_id; }
    static std::vector<vst3::Uid> both() { return {effect(), instrument()}; }

  private:
    static inline host::Module* module_ = nullptr;
};

// Stereo test material: seeded noise.
inline std::vector<std::vector<float>> noise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    for (auto& channel : out) {
        for (float& s : channel) s = dist(rng);
    }
    return out;
}

// No NaN, infinity or denormal; a channel flagged silent holds only zeros.
inline ::testing::AssertionResult clean_output(const std::vector<std::vector<float>>& channels,
                                               std::size_t from, std::size_t count,
                                               std::uint64_t silence_flags) {
    for (std::size_t ch = 0; ch < channels.size(); ++ch) {
        bool all_zero = true;
        for (std::size_t i = from; i < from + count; ++i) {
            const float s = channels[ch][i];
            if (!std::isfinite(s))
                return ::testing::AssertionFailure() << "non-finite sample at " << i;
            if (s != 0.0f && std::fabs(s) < FLT_MIN)
                return ::testing::AssertionFailure() << "denormal at " << i;
            all_zero = all_zero && s == 0.0f;
        }
        if (((silence_flags >> ch) & 1u) != 0 && !all_zero) {
            return ::testing::AssertionFailure()
                   << "channel " << ch << " flagged silent but is not";
        }
    }
    return ::testing::AssertionSuccess();
}

// A note or parameter point at an absolute sample of a rendering.
struct Timed {
    std::int64_t at;
    bool is_note;
    vst3::ParamID id;
    double value;
    std::int16_t pitch;
};

// Renders `frames` samples through the instance in blocks of the given
// sizes (cycled), delivering every point and note in the block that holds
// it. Checks each block's output and result.
inline std::vector<std::vector<float>> render(host::Instance& instance,
                                              const std::vector<std::vector<float>>& input,
                                              const std::vector<std::int32_t>& blocks,
                                              const std::vector<Timed>& timeline) {
    const std::size_t frames = input[0].size();
    std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.0f));
    const bool has_input = instance.main_channels(vst3::kInput) > 0;
    std::size_t pos = 0, next = 0, k = 0;
    std::vector<host::ParameterPoint> points;
    std::vector<vst3::Event> events;
    while (pos < frames) {
        const auto n = static_cast<std::int32_t>(
            std::min<std::size_t>(blocks[k++ % blocks.size()], frames - pos));
        points.clear();
        events.clear();
        while (next < timeline.size() && timeline[next].at < static_cast<std::int64_t>(pos) + n) {
            const Timed& t = timeline[next++];
            const auto offset = static_cast<std::int32_t>(t.at - static_cast<std::int64_t>(pos));
            if (t.is_note) {
                events.push_back(t.value > 0
                                     ? host::note_on(offset, t.pitch, static_cast<float>(t.value))
                                     : host::note_off(offset, t.pitch));
            } else {
                points.push_back({t.id, offset, t.value});
            }
        }
        const float* in[] = {input[0].data() + pos, input[1].data() + pos};
        float* o[] = {out[0].data() + pos, out[1].data() + pos};
        const host::BlockResult r = instance.process(has_input ? std::span<const float* const>(in)
                                                               : std::span<const float* const>(),
                                                     o, n, points, events);
        EXPECT_EQ(r.result, vst3::kResultOk) << "block at " << pos;
        EXPECT_TRUE(clean_output(out, pos, static_cast<std::size_t>(n), r.output_silence_flags))
            << "block at " << pos;
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

// The real parameters (without the MIDI pseudo-parameters).
inline std::vector<host::ParameterRecord> real_parameters(const host::Instance& instance) {
    auto list = instance.parameters();
    list.resize(list.size() - 2080);
    return list;
}

// The first automatable continuous parameter.
inline host::ParameterRecord continuous_parameter(const host::Instance& instance) {
    for (const auto& p : real_parameters(instance)) {
        if (p.flags == 0x1 && p.step_count == 0) return p;
    }
    throw std::runtime_error("no continuous parameter");
}

// Both Zephyl slots loaded with all three lanes on (MIDI-triggered, as the
// instrument starts them), then a sixteen-note chord struck at frame 64 and
// released at frame 7200.
inline std::vector<Timed> ferrant_chord(const host::Instance& instance) {
    std::vector<Timed> t;
    for (const auto& p : real_parameters(instance)) {
        if (p.title == "Load Zephyl 1" || p.title == "Load Zephyl 2")
            t.push_back({0, false, p.id, 1.0, 0});
    }
    for (const char* slot : {"z1_", "z2_"}) {
        for (int lane = 1; lane <= 3; ++lane) {
            const std::string suffix = std::to_string(lane);
            t.push_back({0, false,
                         framework::param_hash(std::string(slot) + "osc_enabled_" + suffix), 1.0,
                         0});
            t.push_back({0, false,
                         framework::param_hash(std::string(slot) + "osc_trigger_" + suffix), 0.5,
                         0});
        }
    }
    for (std::int16_t n = 0; n < 16; ++n)
        t.push_back({64 + n, true, 0, 0.4 + 0.03 * n, static_cast<std::int16_t>(40 + 2 * n)});
    for (std::int16_t n = 0; n < 16; ++n)
        t.push_back({7200, true, 0, 0.0, static_cast<std::int16_t>(40 + 2 * n)});
    return t;
}

} // namespace quillory::conformance
