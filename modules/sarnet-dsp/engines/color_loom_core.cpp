// Color Loom's weaving: seed fields, colour layers, reductions, expansions
// and the normalisation of a field.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/color_loom.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sarnet::dsp::loom {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {
constexpr double sqrt3 = 1.7320508075688772;

// The side enters seeding and layering only through this value, so a width of 0 makes both sides
// weave alike and a larger one pushes them equally far apart in opposite directions.
double side_sign(std::size_t side, const Params& p) noexcept {
    return side == 1 ? p[param::width] : -p[param::width];
}

// The angle of point i of channel k in a seed field.
double seed_angle(std::size_t k, std::size_t i) noexcept {
    // Channels sit a third of a turn apart. Point 512 would land one full turn after point 0, so
    // the cycle closes without a seam.
    const double offset = 2.0 * pi * static_cast<double>(k) / 3.0;
    return 2.0 * pi * static_cast<double>(i) / static_cast<double>(points) + offset;
}

// The sines of those angles, the same in every seed field: made at start-up.
using SeedSines = std::array<std::array<double, points>, 3>;
SeedSines make_seed_sines() noexcept {
    SeedSines t{};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < points; ++i) t[k][i] = std::sin(seed_angle(k, i));
    }
    return t;
}
// Filled during dynamic initialisation, so no seed field may be woven from another file's static
// initialiser, where these could still be zero.
const SeedSines seed_sines = make_seed_sines();
} // namespace

void ColorField::resize(std::size_t n) {
    red.resize(n);
    green.resize(n);
    blue.resize(n);
}

ColorField field(std::size_t n) {
    ColorField f;
    // Reserving the full 512 points up front is what lets the noexcept weaving code resize later
    // without allocating. Moving a field keeps this capacity; copying one need not.
    for (std::vector<double>* c : f.channels()) {
        c->reserve(points);
        c->assign(n, 0.0);
    }
    return f;
}

void normalize(ColorField& f) noexcept {
    double peak = 0.0;
    for (std::vector<double>* c : f.channels()) {
        if (c->empty()) return;
        double mean = 0.0;
        for (double v : *c) mean += v;
        mean /= static_cast<double>(c->size());
        // The peak is taken after the mean is gone and is shared by the three channels.
        for (double& v : *c) {
            v -= mean;
            peak = std::max(peak, std::fabs(v));
        }
    }
    // One factor for all channels keeps their balance and their zero means: a peak of 1.76 scales
    // everything by 0.5. Quieter fields are not raised.
    if (peak > 0.88) {
        const double scale = 0.88 / peak;
        for (std::vector<double>* c : f.channels()) {
            for (double& v : *c) v *= scale;
        }
    }
}

Core::Core() {
    for (ColorField& f : fields) f = field(points);
    for (auto* list : {&encoder, &decoder, &right_encoder}) {
        for (ColorField& f : *list) f = field(0);
    }
    cur = field(0);
    next = field(0);
    spare = field(0);
}

void Core::seed_field_into(ColorField& out, std::size_t side, const Params& p) const noexcept {
    out.resize(points);
    const double s = side_sign(side, p);
    // Both multipliers must be whole numbers, or the partials would break at the wrap. Here a is 2
    // to 6 and b is 7 to 15; seed 17 gives a = 4, b = 9 and c = 0.221.
    const double a = static_cast<double>(seed % 5 + 2);
    const double b = static_cast<double>((seed >> 3) % 9 + 7);
    const double c = static_cast<double>(seed % 997) * 0.013;
    const double amp = p[param::motion] * 0.65;
    const double t = clock * 0.51;
    const double detail = p[param::detail];
    constexpr std::array<double, 3> shift{0.0, 1.7, 3.4};
    const auto channels = out.channels();
    for (std::size_t k = 0; k < 3; ++k) {
        const double kd = static_cast<double>(k);
        // The clock moves only the two partials, in opposite directions since m enters them with
        // opposite signs. At zero detail the field is a still sine of height 0.7.
        const double m = amp * std::sin(t + kd + s);
        const double q = c + shift[k] + 0.24 * s;
        std::vector<double>& ch = *channels[k];
        const auto& sines = seed_sines[k];
        for (std::size_t i = 0; i < points; ++i) {
            const double x = seed_angle(k, i);
            ch[i] = 0.7 * sines[i] + detail * (0.21 * std::sin(a * x + q + m) +
                                               0.11 * std::sin(b * x - 0.6 * q - 0.7 * m));
        }
    }
}

ColorField Core::seed_field(std::size_t side, const Params& p) const {
    ColorField out = field(points);
    seed_field_into(out, side, p);
    return out;
}

// The fields out and in must be distinct, because each point reads neighbours that writing in
// place would already have changed.
void Core::layer_into(ColorField& out, const ColorField& in, std::uint64_t level, std::size_t side,
                      bool up, const Params& p, double drift) noexcept {
    const std::size_t n = in.size();
    out.resize(n);
    if (n == 0) return;
    const double L = static_cast<double>(level);
    const double s = side_sign(side, p);
    const double col = p[param::color];
    const double twist = 0.16 * p[param::detail] * std::sin(0.7 * s + L);
    // The last term turns the encoder and decoder opposite ways: level 2 at colour 0.5 gives 0.425
    // radians going down and -0.425 going up. Motion and width add offsets that do not flip.
    const double theta = 0.24 * p[param::motion] * std::sin(0.9 * L + 0.43 * drift) +
                         0.22 * s * col + (up ? -1.0 : 1.0) * (0.27 * L + 0.31) * col;
    const double cs = std::cos(theta);
    const double sn = std::sin(theta) / sqrt3;
    const double f = col * (up ? 0.28 : 0.22) * (0.12 * L + 1.0);
    // Shaping is fully wet from a colour of about 0.71; at 0 the shaped value drops out
    // altogether.
    const double blend = std::min(1.4 * col, 1.0);
    // The parameter is a double, so 2.6 selects mode 3. Zero and values above 3 take the default
    // case.
    const auto mode =
        num::clamp<std::int64_t>(num::round_to_int<std::int64_t>(p[param::mode]), 0, 255);

    const std::vector<double>& R = in.red;
    const std::vector<double>& G = in.green;
    const std::vector<double>& B = in.blue;
    using color::tri;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t jp = (j + 1) % n;
        // Adding n first keeps the unsigned index from wrapping below zero at j = 0, where the
        // neighbour is the last point.
        const std::size_t jm = (j + n - 1) % n;
        // The smoothing weights sum to 1 and the twist is a difference around a closed ring, so
        // each channel's mean survives this step.
        const double r = 0.2 * (R[jm] + R[jp]) + 0.6 * R[j] + twist * (G[jp] - G[jm]);
        const double g = 0.2 * (G[jm] + G[jp]) + 0.6 * G[j] + twist * (B[jp] - B[jm]);
        const double b = 0.2 * (B[jm] + B[jp]) + 0.6 * B[j] + twist * (R[jp] - R[jm]);
        const color::Rgb x = color::rotate_grey({r, g, b}, cs, sn);
        color::Rgb y{};
        // The default and mode 1 shape each channel alone; modes 2 and 3 also multiply channels
        // together, so there one channel's output depends on the others.
        switch (mode) {
        case 1:
            y = {tri((4.0 * f + 1.0) * x[0] + 1.0), tri((3.0 * f + 1.0) * x[1] + 1.0),
                 tri((5.0 * f + 1.0) * x[2] + 1.0)};
            break;
        case 2:
            y = {tri(3.0 * f * x[1] * x[2] + x[0] + 1.0), tri(x[1] - 3.0 * f * x[0] * x[2] + 1.0),
                 tri(x[2] + 3.0 * f * x[0] * x[1] + 1.0)};
            break;
        case 3:
            y = {std::sin(4.0 * f * (x[1] * x[1] - x[2] * x[2]) + x[0]),
                 std::sin(5.0 * f * x[0] * x[2] + x[1]), std::sin(x[2] - 5.0 * f * x[0] * x[1])};
            break;
        default:
            y = {std::sin((2.0 * f + 1.0) * x[0]), std::sin((2.3 * f + 1.0) * x[1]),
                 std::sin((1.7 * f + 1.0) * x[2])};
            break;
        }
        // With blend 0.7, x = 0.4 and y = 1.0 give 0.82. The clamp bounds what the next layer
        // receives.
        out.red[j] = num::clamp(x[0] + blend * (y[0] - x[0]), -1.5, 1.5);
        out.green[j] = num::clamp(x[1] + blend * (y[1] - x[1]), -1.5, 1.5);
        out.blue[j] = num::clamp(x[2] + blend * (y[2] - x[2]), -1.5, 1.5);
    }
}

// Allocates a new field on every call, unlike layer_into with a reserved output.
ColorField Core::layer(const ColorField& in, std::uint64_t level, std::size_t side, bool up,
                       const Params& p, double drift) const {
    ColorField out = field(in.size());
    layer_into(out, in, level, side, up, p, drift);
    return out;
}

} // namespace sarnet::dsp::loom
