#include "src/rack/standins/caldris.hpp"

#include "modules/caldris-dsp/param_table.hpp"
#include "modules/caldris-dsp/params.hpp"
#include "modules/caldris-dsp/processor.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace quillory::rack::standins::caldris {

namespace cp = ::caldris::params;

namespace {

bool has_host_parameter(cp::ParamKind kind) {
    return kind == cp::ParamKind::Linear || kind == cp::ParamKind::Exponential ||
           kind == cp::ParamKind::Choice || kind == cp::ParamKind::Switch;
}

bool hidden_slot(std::uint32_t slot) {
    return slot == 0 || slot == 2 || slot == 160 || slot == 161 || slot == 162;
}

} // namespace

CaldrisControls::CaldrisControls() {
    const cp::Values defaults = cp::default_values();
    for (const auto& row : cp::kParamTable) {
        if (!has_host_parameter(row.kind)) continue;
        auto options = fw::FloatParamOptions{};
        if (row.is_rounded()) options = options.with_step_size(static_cast<float>(1.0 / (row.max - row.min)));
        if (hidden_slot(row.slot)) options = options.with_flags(fw::ParamFlags::Hidden);
        params_[row.slot].emplace(std::string(row.name), static_cast<float>(defaults[row.slot]),
                                  fw::FloatRange::linear(0.0f, 1.0f), options);
    }
}

fw::ParamList CaldrisControls::param_map() {
    fw::ParamList out;
    for (const auto& row : cp::kParamTable) {
        auto& p = params_[row.slot];
        if (!p) continue;
        std::string id = "p";
        id += std::to_string(row.slot);
        out.push_back({std::move(id), *p, ""});
    }
    return out;
}

std::unique_ptr<CaldrisAudio> CaldrisAudio::create(float sample_rate,
                                                   std::shared_ptr<CaldrisControls> controls,
                                                   std::shared_ptr<CaldrisDisplay> display) {
    const auto processor = ::caldris::Processor::create(static_cast<double>(sample_rate));
    display->available.store(processor.has_value());
    if (!processor) return nullptr;
    return std::make_unique<CaldrisAudio>(sample_rate, processor.value()->latency(),
                                          std::move(controls), std::move(display));
}

CaldrisAudio::CaldrisAudio(double rate, std::uint32_t latency,
                           std::shared_ptr<CaldrisControls> controls,
                           std::shared_ptr<CaldrisDisplay> display)
    : rate_(rate), latency_(latency), controls_(std::move(controls)), display_(std::move(display)),
      delay_(latency) {}

void CaldrisAudio::reset() noexcept {
    delay_.clear();
    sources_ = {};
    end_block();
}

Stereo CaldrisAudio::frame(Stereo in, const rack_modulation::Offsets& /*offsets*/) noexcept {
    const Stereo out = delay_.push(in);
    sources_[35] = std::clamp((out.left + out.right) * 0.5f, -1.0f, 1.0f);
    sources_[36] = std::max(sources_[36] * 0.999f,
                            std::min(std::max(std::fabs(in.left), std::fabs(in.right)), 1.0f));
    return out;
}

void CaldrisAudio::end_block() noexcept {
    for (std::size_t i = 0; i < kSources; ++i) display_->sources[i].store(sources_[i]);
}

} // namespace quillory::rack::standins::caldris
