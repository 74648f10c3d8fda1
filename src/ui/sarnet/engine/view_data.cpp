/*
 * Keeps an oscillator's cached engine view current, picks the worker bus to talk to and sends
 * parameter edits to the host. update_view depends on its order: an engine change empties the
 * cache, a matching live view may then fill it, and a preview is computed only if the primary list
 * is still empty. The caller owns the cache and its engine number between calls.
 */
#include "src/ui/sarnet/engine/view_data.hpp"

#include "modules/sarnet-dsp/engines/percolation_oscillator.hpp"
#include "modules/sarnet-dsp/engines/ubiquitin.hpp"

namespace quillory::ui::sarnet::engine_ui {

namespace {

constexpr int kPercolation = dsp::Engine::PercolationOscillator;
constexpr int kUbiquitin = dsp::Engine::Ubiquitin;

} // namespace

bool update_view(dsp::View& view, int& view_engine, int engine, const dsp::Patch& patch,
                 const std::shared_ptr<zephyl::Bus>& bus) {
    const bool changed = engine != view_engine;
    if (changed) {
        view = dsp::View{};
        view_engine = engine;
    }
    if (bus) {
        bus->view.try_with([&](const std::pair<std::uint64_t, dsp::View>& live) {
            // The sign check comes first because a negative number cast to unsigned would turn
            // into a huge engine number.
            if (engine >= 0 && live.first == static_cast<std::uint64_t>(engine)) view = live.second;
        });
    }
    // Runs after the live copy, so for these two engines a live view with an empty primary list
    // also gives way to the preview.
    if (view.primary.empty()) {
        if (engine == kPercolation)
            view = dsp::percolation::percolation_preview(patch);
        else if (engine == kUbiquitin)
            view = dsp::ubiquitin::ubiquitin_preview(patch);
    }
    return changed;
}

std::shared_ptr<zephyl::Bus> bus(const std::shared_ptr<zephyl::Bus>& preview,
                                 const zephyl::DisplayState& display,
                                 framework::GuiContext* context) {
    if (context != nullptr) return display.bus();
    return preview;
}

void set(framework::FloatParam& param, framework::GuiContext* context, float value) {
    if (context == nullptr) return;
    context->raw_begin_set_parameter(param);
    context->raw_set_parameter_normalized(param, param.preview_normalized(value));
    context->raw_end_set_parameter(param);
}

} // namespace quillory::ui::sarnet::engine_ui
