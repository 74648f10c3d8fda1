/*
 * Selects two transform colours per sample and, while a fade runs, blends their samples with those
 * of the previous mode. Both sides of the blend read the one cached transform, which is recomputed
 * only when the quantised input changes. The stored colours switch to the new mode at once,
 * without fading.
 */
#include "modules/quorl-dsp/dyn_output.hpp"

#include <algorithm>

namespace quorl::dyn_output {
namespace {

constexpr std::array<std::array<std::uint8_t, 2>, 8> kPairs = {{
    {0, 2}, // 0 off (unused)
    {0, 2}, // 1 T0 / T2
    {1, 3}, // 2 T1 / T3
    {0, 2}, // 3 alternating; T1 / T3 while `alternate` is set
    {0, 1}, // 4
    {2, 3}, // 5
    {0, 3}, // 6
    {1, 2}, // 7
}};

RgbBytes tcolor(const dyn_color::Bytes12& t, std::uint8_t which) noexcept {
    return {t[3 * which], t[3 * which + 1], t[3 * which + 2]};
}

SamplePair pair_samples(const dyn_color::Bytes12& t, std::array<std::uint8_t, 2> sel) noexcept {
    return {bytes_sample(tcolor(t, sel[0])), bytes_sample(tcolor(t, sel[1]))};
}

} // namespace

std::array<std::uint8_t, 2> DynOutput::pair_of(std::uint8_t mode, bool alternate) noexcept {
    if (mode == 3 && alternate) return {1, 3};
    return kPairs[std::min(mode, kMaxMode)];
}

void DynOutput::set_mode(std::uint8_t m) noexcept {
    m = std::min(m, kMaxMode);
    if (m == mode) return;
    // The old mode takes its alternation flag along, so a mode 3 that is fading out goes on with
    // the pair it had due.
    previous_mode = mode;
    previous_alternate = alternate;
    mode = m;
    alternate = false;
    fade = 0.0;
}

SamplePair DynOutput::process(const ColorPair& pair, const SamplePair& samples,
                              double rate) noexcept {
    if (mode == 0 && fade >= 1.0) return samples;

    // Mode 3 spreads one input over two calls: T0 / T2 first, then T1 / T3 of the same transform,
    // so the second call must leave the cache alone.
    if (!(mode == 3 && alternate)) {
        dyn_color::Bytes6 bytes{};
        for (std::size_t i = 0; i < 6; ++i) bytes[i] = channel_byte(pair[i]);
        if (bytes != code) {
            code = bytes;
            transform = dyn_color::transform(code);
        }
    }

    SamplePair fresh = samples;
    if (mode != 0) {
        const auto sel = pair_of(mode, alternate);
        const Color a = bytes_color(tcolor(transform, sel[0]));
        const Color b = bytes_color(tcolor(transform, sel[1]));
        colors = {a[0], a[1], a[2], b[0], b[1], b[2]};
        fresh = pair_samples(transform, sel);
    }

    // Saved before the toggle, because the old mode's pair is chosen further down.
    const bool old_alternate = previous_alternate;
    alternate = (mode == 3) ? !alternate : false;
    previous_alternate = (previous_mode == 3) ? !previous_alternate : false;

    // The step comes before the mix: at 48000 Hz the first sample after a change already holds
    // 1/960 of the new mode.
    fade = std::min(1.0, fade + ramp_step(rate));
    if (fade >= 1.0) return fresh;

    const SamplePair old = previous_mode == 0
                               ? samples
                               : pair_samples(transform, pair_of(previous_mode, old_alternate));
    return {fade * fresh[0] + (1.0 - fade) * old[0], fade * fresh[1] + (1.0 - fade) * old[1]};
}

void DynOutput::reset() noexcept {
    colors = {};
    // Zero bytes transform to zeros, so the cleared cache still matches its cleared key.
    transform = {};
    code = {};
    alternate = false;
    previous_alternate = false;
    fade = 1.0;
    previous_mode = mode;
}

} // namespace quorl::dyn_output
