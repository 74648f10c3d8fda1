/*
 * Shifts two colours by L*, a* and b* offsets and blends the result into the input. On each call
 * `process` first moves the fade, then looks up each colour's bytes in its own cache entry, runs
 * `convert` on a miss, and mixes by the entry's `mix` times the fade. `convert` goes from bytes
 * through linear RGB and XYZ to L*a*b*, adds the offsets there and returns by the inverse path.
 * Entries are keyed by the input bytes alone, so a change of offsets has to clear them.
 */
#include "modules/quorl-dsp/lab_clip.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/quorl-dsp/lab_color.hpp"

#include <algorithm>
#include <cmath>

namespace quorl::lab_clip {
namespace {

namespace num = quillory::numeric;

constexpr double kEpsilon = 0.008856451679035631;
constexpr double kWhiteX = 0.96422, kWhiteY = 1.0, kWhiteZ = 0.82521;

// The cube root gets infinitely steep at 0, so small values take a straight line instead.
double forward(double t) noexcept {
    return t > kEpsilon ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}
// Tests the cube, not `f`, because the threshold is given on the scale of `forward`'s input. For f
// = 0.2 the cube is 0.008, below the threshold, so the line is undone: (0.2 - 0.1379) / 7.787,
// about 0.008.
double inverse(double f) noexcept {
    const double cube = f * f * f;
    return cube > kEpsilon ? cube : (f - 16.0 / 116.0) / 7.787;
}

} // namespace

CacheEntry convert(const RgbBytes& c, double l_offset, double a_offset, double b_offset) noexcept {
    const double r = lab_color::linearize(c[0]), g = lab_color::linearize(c[1]),
                 b = lab_color::linearize(c[2]);
    const double x = 0.412424 * r + 0.357579 * g + 0.180464 * b;
    const double y = 0.212656 * r + 0.715158 * g + 0.0721856 * b;
    const double z = 0.0193324 * r + 0.119193 * g + 0.950444 * b;
    // Bradford adaptation D65 -> D50.
    const double x50 = 1.0478112436606313 * x + 0.022886602481693052 * y - 0.05012697596852885 * z;
    const double y50 = 0.029542398290574905 * x + 0.9904844034904394 * y - 0.017049095628961564 * z;
    const double z50 =
        -0.009234489723309477 * x + 0.015043616793498749 * y + 0.7521316354746059 * z;
    const double fx = forward(x50 / kWhiteX), fy = forward(y50 / kWhiteY),
                 fz = forward(z50 / kWhiteZ);
    // The offsets are added before the limits: L* 90 with an offset of 20 ends at 100, and the way
    // back starts from these limited values.
    const double l_star = num::clamp(116.0 * fy - 16.0 + l_offset, 0.0, 100.0);
    const double a_star = num::clamp(500.0 * (fx - fy) + a_offset, -128.0, 127.0);
    const double b_star = num::clamp(200.0 * (fy - fz) + b_offset, -128.0, 127.0);

    const double fy2 = (l_star + 16.0) / 116.0;
    const double fx2 = fy2 + a_star / 500.0;
    const double fz2 = fy2 - b_star / 200.0;
    const double xd = kWhiteX * inverse(fx2), yd = kWhiteY * inverse(fy2),
                 zd = kWhiteZ * inverse(fz2);
    // Bradford back to D65.
    const double x65 =
        0.9555766150331049 * xd - 0.02303934471607876 * yd + 0.06316363224980127 * zd;
    const double y65 =
        -0.02828954424355495 * xd + 1.0099416173711144 * yd + 0.02100765499619034 * zd;
    const double z65 =
        0.012298165717207276 * xd - 0.02048302523244943 * yd + 1.329909826449757 * zd;
    const std::array<double, 3> linear = {
        3.24071 * x65 - 1.53726 * y65 - 0.498571 * z65,
        -0.969258 * x65 + 1.87599 * y65 + 0.0415557 * z65,
        0.0556352 * x65 - 0.203996 * y65 + 1.05707 * z65,
    };

    CacheEntry e{};
    e.valid = true;
    e.key = c;
    RgbBytes out{};
    bool in_gamut = true;
    double red_scaled = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        // A negative linear channel becomes 0 here, so of the finite values just those that encode
        // above 255 clear `in_gamut`.
        const double scaled = 255.0 * lab_color::encode(std::max(linear[i], 0.0));
        if (i == 0) red_scaled = scaled;
        // Written as a negation so that a not-a-number would count as out of gamut too.
        if (!(scaled <= 255.0)) in_gamut = false;
        out[i] = static_cast<std::uint8_t>(
            num::saturating_cast<int>(std::floor(num::clamp(scaled, 0.0, 255.0))));
    }
    e.color = bytes_color(out);
    e.sample = bytes_sample(out);
    // Uses red before it was limited to 255: a red of 300.7 gives 300 % 16 = 12 and a mix of 12 /
    // 15 = 0.8. Red may itself be in range when another channel overshoots; 200 gives 8 / 15.
    e.mix =
        in_gamut ? 1.0 : (num::saturating_cast<std::int64_t>(std::floor(red_scaled)) % 16) / 15.0;
    return e;
}

void Output::configure(const Settings& s) noexcept {
    // Compared as they would be stored: offsets that are not finite taken
    // again change nothing.
    const double l = num::finite_or_zero(s.l), a = num::finite_or_zero(s.a),
                 b = num::finite_or_zero(s.b);
    // Switching `enabled` alone gets past this test but keeps the cache, since the entries don't
    // depend on it.
    if (s.enabled == enabled && l == l_offset && a == a_offset && b == b_offset) return;
    if (l != l_offset || a != a_offset || b != b_offset) {
        entries = {};
        active = false;
    }
    l_offset = l;
    a_offset = a;
    b_offset = b;
    enabled = s.enabled;
}

// Unlike `configure`, this clears the entries even when the offsets are unchanged, and leaves no
// fade to run.
void Output::reset_with_config(const Settings& s) noexcept {
    entries = {};
    active = false;
    l_offset = num::finite_or_zero(s.l);
    a_offset = num::finite_or_zero(s.a);
    b_offset = num::finite_or_zero(s.b);
    enabled = s.enabled;
    fade = enabled ? 1.0 : 0.0;
}

// The temporary Settings is filled before the call, so the fields can be overwritten while they
// serve as their own source.
void Output::reset() noexcept {
    reset_with_config({l_offset, a_offset, b_offset, enabled});
}

ColorFrame Output::process(const ColorPair& pair, const SamplePair& samples,
                           double sample_rate) noexcept {
    const double step = ramp_step(sample_rate);
    // The limits make the fade land on exactly 0 or 1, which the equality tests below and
    // `running` count on.
    fade = enabled ? std::min(1.0, fade + step) : std::max(0.0, fade - step);

    ColorFrame out{pair, samples};
    // The fade has already moved, so it keeps its pace with zero offsets. The input is returned as
    // it came, without a trip through bytes.
    if (fade == 0.0 || (l_offset == 0.0 && a_offset == 0.0 && b_offset == 0.0)) {
        active = false;
        return out;
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t at = 3 * k;
        const RgbBytes c = color_bytes(pair, at);
        CacheEntry& e = entries[k];
        // Inputs that `color_bytes` turns into the same three bytes share the entry, so a slow
        // drift converts only when a byte changes.
        if (!e.valid || e.key != c) e = convert(c, l_offset, a_offset, b_offset);
        // With a mix of 0.8 and the fade at 0.5, x is 0.4: 40 percent shifted colour and 60
        // percent input. The two ends, 0 and 1, are copied without arithmetic.
        const double x = e.mix * fade;
        if (x == 0.0) continue;
        if (x == 1.0) {
            for (std::size_t i = 0; i < 3; ++i) out.colors[at + i] = e.color[i];
            out.samples[k] = e.sample;
            continue;
        }
        for (std::size_t i = 0; i < 3; ++i)
            out.colors[at + i] = x * e.color[i] + (1.0 - x) * out.colors[at + i];
        out.samples[k] = x * e.sample + (1.0 - x) * out.samples[k];
    }
    active = true;
    colors = out.colors;
    return out;
}

} // namespace quorl::lab_clip
