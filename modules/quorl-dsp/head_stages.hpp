#pragma once
// The colour chain of one circuit head, shared by the Quorl colour circuit
// and the SU(3) processor: colour order, colour encoding with subhex, anna,
// DYN, LAB, LAB clip, Moth, firmware and palette21, with their settings and
// ramps. A head reads its two circuit colours, hands them to `process` once
// per sample and gets the pair of samples that the chain makes of them.

#include "modules/quorl-dsp/circuit_gates.hpp"
#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/color_order.hpp"
#include "modules/quorl-dsp/color_output.hpp"
#include "modules/quorl-dsp/firmware.hpp"
#include "modules/quorl-dsp/lab_clip.hpp"
#include "modules/quorl-dsp/moth_output.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorl {

// A stereo sample as the processors take and return it.
using Frame = std::array<float, 2>;

// Colour 1 and colour 2 as one pair.
constexpr ColorPair join_colors(const Color& a, const Color& b) noexcept {
    return {a[0], a[1], a[2], b[0], b[1], b[2]};
}

namespace head_stages {

// The mono value a head reads: 0 Mid (L + R) / 2, 1 Left, 2 Right,
// 3 Side (L - R) / 2; any other mode reads Mid.
inline double mono_input(std::uint8_t input_mode, double left, double right) noexcept {
    switch (input_mode) {
    case 1:
        return left;
    case 2:
        return right;
    case 3:
        return (left - right) * 0.5;
    default:
        return (left + right) * 0.5;
    }
}

// A sample as a float: not finite gives 0, and the value is held inside
// the float range.
inline float to_output(double x) noexcept {
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(
        quillory::numeric::clamp(quillory::numeric::finite_or_zero(x), -kMax, kMax));
}

// The 18 Hz DC blocker of both output channels:
// y = x - x[n-1] + coefficient * y[n-1].
struct DcBlocker {
    double coefficient = 0.0;
    SamplePair in{};
    SamplePair out{};

    DcBlocker() noexcept = default;
    explicit DcBlocker(double sample_rate) noexcept;
    SamplePair process(const SamplePair& x) noexcept {
        SamplePair y{};
        for (std::size_t k = 0; k < 2; ++k) {
            y[k] = x[k] - in[k] + coefficient * out[k];
            in[k] = x[k];
            out[k] = y[k];
        }
        return y;
    }
    void clear() noexcept;
};

// Byte b read as b / 255, plainly and nibble-decimal: a table instead of a
// division per channel (the same values).
inline constexpr std::array<std::array<double, 256>, 2> kInputChannel = [] {
    std::array<std::array<double, 256>, 2> t{};
    for (int b = 0; b < 256; ++b) {
        t[0][b] = b / 255.0;
        t[1][b] = nibble_decimal(static_cast<std::uint8_t>(b)) / 255.0;
    }
    return t;
}();

// `channel_byte` of every lane of a vector of doubles, as a vector `I` of
// 32-bit integers with as many lanes: the same bytes. These lane helpers
// are always inlined: the AVX builds hand them 256- and 512-bit vectors,
// which a call from a function built for AVX into one built without it
// would pass in registers the callee never reads.
template <typename I, typename V> [[gnu::always_inline]] inline I unit_channel_bytes(V c) noexcept;
template <typename I, typename V> [[gnu::always_inline]] inline I channel_bytes(V c) noexcept {
    const V zero = {};
    const V one = zero + 1.0;
    const V v = c > one ? one : (c > zero ? c : zero);
    return unit_channel_bytes<I>(v);
}
// The same of channels already inside 0..1 (a read-out just normalised,
// never not-a-number), which the clamp would leave as they are.
template <typename I, typename V> [[gnu::always_inline]] inline I unit_channel_bytes(V c) noexcept {
    return __builtin_convertvector(c * 255.0 + 0.5, I);
}
// The same with 255 and 0.5 in every lane of `scale` and `half` (a caller
// that keeps them at hand).
template <typename I, typename V>
[[gnu::always_inline]] inline I unit_channel_bytes(V c, V scale, V half) noexcept {
    return __builtin_convertvector(c * scale + half, I);
}

// `nibble_decimal` of every lane: with b = 16 h + l, 10 h + l is b - 6 h,
// and 6 h is 4 h + 2 h, which vectors without a 32-bit lane multiply shift
// instead of splitting into lanes.
template <typename I> [[gnu::always_inline]] inline I nibble_decimals(I bytes) noexcept {
    const I high = bytes >> 4;
    return bytes - (high << 2) - (high << 1);
}
// `nibble_decimals` in the lanes where `where` is all ones, the bytes as
// they are where it is 0: 6 h taken away only in those lanes.
template <typename I>
[[gnu::always_inline]] inline I nibble_decimals_where(I bytes, I where) noexcept {
    const I high = bytes >> 4;
    return bytes - (((high << 2) + (high << 1)) & where);
}

// 32-bit integers as doubles (exactly), lane for lane, in a vector `V` with
// as many lanes. Four are written lane by lane: the AVX builds take them in
// one 256-bit conversion, where a vector conversion converts each half on
// its own and joins them.
template <typename V, typename I> [[gnu::always_inline]] inline V int_doubles(I x) noexcept {
    static_assert(sizeof(V) / sizeof(double) == sizeof(I) / sizeof(std::int32_t));
    if constexpr (sizeof(V) == 4 * sizeof(double)) {
        return V{static_cast<double>(x[0]), static_cast<double>(x[1]), static_cast<double>(x[2]),
                 static_cast<double>(x[3])};
    } else {
        return __builtin_convertvector(x, V);
    }
}

// Colour 1 and colour 2 side by side: one channel of both, or their codes.
using PairLanes = circuit_gates::Lanes;
using PairCodes = std::int32_t __attribute__((vector_size(8)));

// The bytes of both colours, channel by channel.
struct PairBytes {
    PairCodes channel[3];
};
inline PairBytes pair_bytes(const Color& a, const Color& b) noexcept {
    return {{channel_bytes<PairCodes>(PairLanes{a[0], b[0]}),
             channel_bytes<PairCodes>(PairLanes{a[1], b[1]}),
             channel_bytes<PairCodes>(PairLanes{a[2], b[2]})}};
}
inline PairCodes codes_of(const PairBytes& p) noexcept {
    return (p.channel[0] << 16) | (p.channel[1] << 8) | p.channel[2];
}
// `code_sample` of both codes.
inline SamplePair samples_of_codes(PairCodes codes) noexcept {
    const PairLanes s = (__builtin_convertvector(codes, PairLanes) - 8388608.0) * (1.0 / 8388608.0);
    return {s[0], s[1]};
}

// The stages are changed only through the members below, so that the chain
// can remember between samples whether it only encodes and whether its ramps
// have settled: every setter, reset and ramp step that may change the
// answers checks them again.
class HeadStages {
  public:
    HeadStages() noexcept { recheck(); }

    // The stages and settings, read only.
    // (The DYN stage's samples as every stage left them: those the encoding
    // left to be formed are formed here first.)
    const color_output::ColorOutput& output() const noexcept {
        form_record();
        return output_;
    }
    const lab_clip::Output& clip() const noexcept { return clip_; }
    const moth_output::MothOutput& moth() const noexcept { return moth_; }
    // The firmware with its record of the last sample as every stage left it
    // (a record the encoding left to be formed is formed here first).
    const firmware::Firmware& firmware() const noexcept {
        form_record();
        return firmware_;
    }
    // The firmware's loop source (0 "Native"), without forming its record.
    std::uint8_t loop_source() const noexcept { return firmware_.config.loop_source; }
    const color_order::ColorOrderFade& order() const noexcept { return order_; }
    double subhex_target() const noexcept { return subhex_target_; } // 0..1 as set
    double subhex() const noexcept { return subhex_; }               // ramped toward the target
    double palette21_amount() const noexcept { return palette21_amount_; }
    bool icosik() const noexcept { return icosik_; }           // bytes read nibble-decimal
    bool octave_down() const noexcept { return octave_down_; } // the circuit at half rate

    // Settings; the owner calls them between samples.
    void set_icosik(bool on) noexcept;
    void set_octave_down(bool on) noexcept { octave_down_ = on; }
    // The colour-order fade jumped to complete.
    void complete_color_order_fade() noexcept;
    // Forgets Moth's state (its settings survive).
    void reset_moth() noexcept;
    void set_color_order(std::uint8_t order_index) noexcept;
    void set_dyn_mode(std::uint8_t mode) noexcept;
    void set_lab_mode(std::uint8_t mode) noexcept;
    void set_lab_clip(const lab_clip::Settings& settings) noexcept;
    // Takes the settings with the clip fade jumped to the enabled state.
    void reset_lab_clip(const lab_clip::Settings& settings) noexcept;
    void set_firmware(const firmware::FirmwareConfig& config) noexcept;
    // 1 "JI", 2 "ET", anything else off.
    void set_moth_mode(std::uint8_t mode) noexcept;
    // Not finite: no change; else clamped to 0..1. Subhex and anna ramp
    // toward the amount over 20 ms; palette21 takes it at once.
    void set_subhex_amount(float amount) noexcept;
    void set_palette21_amount(float amount) noexcept;
    void set_anna_amount(double amount) noexcept;
    // The anna amount as target and value in use at once (no ramp).
    void jump_anna_amount(double amount) noexcept;

    // The circuit update is skipped on this sample: the LAB stage holds
    // its colour, or DYN mode 3 is on its second pair.
    bool holds_circuit() const noexcept {
        return output_.lab.holding() || (output_.dyn.mode == 3 && output_.dyn.alternate);
    }
    // An input byte as the circuit reads it: b / 255, or with `icosik`
    // its nibble-decimal reading / 255.
    double input_channel(std::uint8_t byte) const noexcept {
        return kInputChannel[icosik_ ? 1 : 0][byte];
    }
    // The colour fed back into the circuit: the firmware's loop source
    // when it is not "Native", else the head's own `native` colour (with
    // `icosik` taken as bytes read nibble-decimal).
    Color feedback_color(const Color& native) const noexcept {
        if (firmware_.config.loop_source != 0) {
            form_record();
            if (const auto loop = firmware_.feedback_color()) return *loop;
        }
        if (!icosik_) return native;
        Color out{};
        for (std::size_t i = 0; i < 3; ++i) out[i] = kInputChannel[1][channel_byte(native[i])];
        return out;
    }

    // The per-sample ramps: subhex and anna toward their amounts, the
    // colour-order fade toward complete.
    void advance_ramps(double step) noexcept {
        if (ramps_settled_) return;
        advance_moving_ramps(step);
    }
    // `advance_ramps` while one of the ramps is under way.
    void advance_moving_ramps(double step) noexcept;
    // No stage changes the colours on this sample: settled RGB order, no
    // subhex, anna, DYN, LAB, LAB clip, Moth or palette21, no fade under
    // way, the factory firmware wiring and plain bytes.
    bool passes_through() const noexcept {
        return !icosik_ && palette21_amount_ == 0.0 && only_encodes();
    }
    // The same, but for the colour encoding (`icosik`) and palette21,
    // which may be on.
    bool only_encodes() const noexcept { return only_encodes_; }
    // `passes_through` with the ramps settled, as the chain remembers it:
    // only the colours' plain bytes become the samples, with the factory
    // wiring (no loop source) and nothing to move.
    bool plain_encoding() const noexcept { return plain_encoding_; }
    // The chain for one sample: the head's colours (`read`: colour 1 then
    // colour 2) and its input pair become the two output samples.
    // `circuit_rate` (Hz) paces Moth.
    SamplePair process(const ColorPair& read, const firmware::InputPair& input, double circuit_rate,
                       double sample_rate) noexcept;
    // `process` while `only_encodes`: the colours' bytes (read
    // nibble-decimal with `icosik`) become the samples, then palette21.
    SamplePair encode(const ColorPair& read, const firmware::InputPair& input) noexcept;
    // The same for colour 1 `a` and colour 2 `b`.
    SamplePair encode(const Color& a, const Color& b, const firmware::InputPair& input) noexcept {
        PairBytes bytes = pair_bytes(a, b);
        if (icosik_) {
            // Each byte read nibble-decimal, for the code and the colour
            // (b / 255, both colours at once).
            PairLanes channel[3];
            for (std::size_t i = 0; i < 3; ++i) {
                bytes.channel[i] = nibble_decimals(bytes.channel[i]);
                channel[i] = __builtin_convertvector(bytes.channel[i], PairLanes) / 255.0;
            }
            output_.dyn_colors = {channel[0][0], channel[1][0], channel[2][0],
                                  channel[0][1], channel[1][1], channel[2][1]};
        } else {
            // Every stage passes the colours on: read from the circuit's
            // colours where they are (a copy of the pair first would wait
            // for the circuit's stores to land).
            output_.dyn_colors = join_colors(a, b);
        }
        record_later(input);
        const PairCodes pair_codes = codes_of(bytes);
        // The colours' bytes are the codes' bytes (b / 255 reads back as
        // b), so the samples of the colours are those of the codes whatever
        // the firmware's output selectors, and palette21 snaps the codes.
        const SamplePair samples = samples_of_codes(pair_codes);
        if (palette21_amount_ == 0.0) return samples;
        const std::array<std::uint32_t, 2> codes = {static_cast<std::uint32_t>(pair_codes[0]),
                                                    static_cast<std::uint32_t>(pair_codes[1])};
        return with_palette21(codes, samples);
    }
    // The samples blended toward the palette21 snap of the colours by its
    // amount.
    SamplePair with_palette21(const ColorPair& colors, SamplePair samples) const noexcept;
    // The same for the colours' two codes, with palette21 on.
    SamplePair with_palette21(const std::array<std::uint32_t, 2>& codes,
                              SamplePair samples) const noexcept {
        const double p = palette21_amount_;
        for (std::size_t k = 0; k < 2; ++k) {
            const double snapped =
                palette21_output::kSamples[palette21_output::nearest_index_of_code(codes[k])];
            samples[k] = p == 1.0 ? snapped : p * snapped + (1.0 - p) * samples[k];
        }
        return samples;
    }
    // `process` for the circuit's colour 1 `a` and colour 2 `b`.
    SamplePair process_pair(const Color& a, const Color& b, const firmware::InputPair& input,
                            double circuit_rate, double sample_rate) noexcept {
        if (!only_encodes()) [[unlikely]]
            return process(join_colors(a, b), input, circuit_rate, sample_rate);
        return encode(a, b, input);
    }
    // The colours the display shows for the head's colours now; no side
    // effect.
    ColorPair display_colors(const ColorPair& read) const noexcept;
    // Forgets every stage's state (caches, holds, captured colours, graph
    // history); settings, colour order, amounts and ramps survive.
    void reset() noexcept;

    // What the chain remembers of `only_encodes` checked afresh from the
    // stages now.
    bool checks_only_encodes() const noexcept {
        const color_output::ColorOutput& o = output_;
        return order_.order == 0 && order_.fade >= 1.0 && subhex_ == 0.0 && o.anna == 0.0 &&
               o.dyn.mode == 0 && o.dyn.fade >= 1.0 && o.lab.mode == 0 && o.lab.fade >= 1.0 &&
               !o.lab.holding() && !clip_.running() && !moth_.running() && firmware_.factory;
    }
    // Subhex and anna at their amounts and the colour-order fade complete:
    // `advance_ramps` has nothing to move. `ramps_settled` is what the chain
    // remembers of it, checked afresh here.
    bool ramps_settled() const noexcept { return ramps_settled_; }
    bool checks_ramps_settled() const noexcept {
        return subhex_ == subhex_target_ && output_.anna == output_.anna_amount &&
               order_.fade >= 1.0;
    }
    // While `only_encodes`: what the encoding made of the colours, as the
    // stages keep it (the DYN stage's last colours, and what is formed of
    // them when read: its samples, those of the colours' codes, and the
    // firmware's record).
    void record_encoded(const ColorPair& colors, const firmware::InputPair& input) noexcept {
        output_.dyn_colors = colors;
        record_later(input);
    }
    // The same for colours that `write(to)` writes as the six doubles of a
    // `ColorPair` at `to` (a pair step stores them straight from its
    // vectors).
    template <typename Write>
    [[gnu::always_inline]] void record_encoded_by(Write&& write,
                                                  const firmware::InputPair& input) noexcept {
        write(output_.dyn_colors.data());
        record_later(input);
    }

  private:
    // Tests write the chain out plainly on the stages themselves.
    friend struct StagesAccess;

    // While the chain only encodes, what the stages keep of a sample
    // besides the DYN stage's colours (its samples: those of the colours'
    // codes, as the encoding formed them; the firmware's record: its
    // previous outputs are those colours, recorded and run) is formed only
    // when something reads it; the input the firmware records is kept at
    // once. Every reader forms it first, and every stage that writes the
    // DYN colours otherwise forms it before.
    void record_later(const firmware::InputPair& input) noexcept {
        firmware_.last_input = input;
        record_pending_ = true;
    }
    void form_record() const noexcept {
        if (!record_pending_) return;
        const ColorPair& c = output_.dyn_colors;
        // The encoded colours are the bytes' readings b / 255 (or the
        // circuit's own colours), whose bytes are the codes' bytes again.
        output_.dyn_samples =
            samples_of_codes(codes_of(pair_bytes({c[0], c[1], c[2]}, {c[3], c[4], c[5]})));
        firmware_.record_bypassed(c, firmware_.last_input);
        record_pending_ = false;
    }

    void recheck() noexcept {
        only_encodes_ = checks_only_encodes();
        ramps_settled_ = checks_ramps_settled();
        plain_encoding_ = passes_through() && ramps_settled_;
    }
    SamplePair process_stages(const ColorPair& read, const firmware::InputPair& input,
                              double circuit_rate, double sample_rate) noexcept;

    mutable color_output::ColorOutput output_{};
    lab_clip::Output clip_{};
    moth_output::MothOutput moth_{};
    // (`output_` and `firmware_` are formed by readers that only look.)
    mutable firmware::Firmware firmware_{};
    color_order::ColorOrderFade order_{};
    double subhex_target_ = 0.0;
    double subhex_ = 0.0;
    double palette21_amount_ = 0.0;
    bool icosik_ = false;
    bool octave_down_ = false;
    bool only_encodes_ = true;   // `checks_only_encodes` as of the last change
    bool ramps_settled_ = true;  // `checks_ramps_settled` as of the last change
    bool plain_encoding_ = true; // `passes_through` and `ramps_settled` at once
    // The DYN samples and the firmware's record are the DYN colours' and
    // are formed when read.
    mutable bool record_pending_ = false;
};

} // namespace head_stages
} // namespace quorl
