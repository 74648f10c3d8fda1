// Builds the Ubiquitin mode model: five little-endian tables and an assembler
// file that embeds them in the library. Run by the build; the output depends
// only on the fixed seed below, so every build carries the same model.
//
// Usage: ubiquitin_model_gen <output directory>
//
// How the model is designed. No measured structure ships with the project,
// so the generator builds a plausible coarse model of a 76-residue globular
// protein with 3687 vibrational modes:
// - Residues: a chain of alpha-carbon positions 0.38 nm apart, a random walk
//   folded into an ellipsoid of about 1.3 x 1.2 x 0.9 nm radius (a compact
//   globule), then moved so that its centroid is (3.04, 2.90, 1.54) nm. All
//   values lie in 0.2..4.4.
// - Frequencies (THz): a vibrational density of states that is sparse at the
//   bottom (collective motions) and dense higher up. Two log-spaced segments
//   meet the fixed anchors: modes 0..437 from 0.11582... to 4.99484..., modes
//   438..3686 from 5.01110... to 111.33963...; inside each segment the
//   spacing follows a power law with a small jitter. Every value is rounded
//   to f32 and kept strictly ascending.
// - Dipoles: Gaussian components whose spread falls gently with frequency
//   (collective modes carry more dipole), stored as f32-exact values; mode 0
//   carries the fixed anchor vector.
// - Shapes: each mode's 228 entries mix a smooth collective wave over the
//   residue coordinates (wave number growing with the mode number) with a
//   part localised on a few neighbouring residues (dominant for high modes);
//   each pattern is scaled to a squared norm of 0.009 (within a few percent)
//   and no entry exceeds 0.14 in magnitude.
// - Thermal draws: standard normal pairs by Box-Muller from the same
//   generator; mode 0 carries the fixed anchor pair.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t mode_count = 3687;
constexpr std::size_t residues = 76;
constexpr std::size_t shape_width = residues * 3;
constexpr std::uint64_t seed = 0x1B0Cu * 0x9E3779B97F4A7C15ull + 76u;

constexpr double m0 = 0.11582029610872269;
constexpr double m437 = 4.994844436645508;
constexpr double m438 = 5.011102676391602;
constexpr double m_last = 111.33963012695312;
constexpr std::array<double, 3> dipole0{0.09459546953439713, -0.012353352271020412,
                                        -0.07084780186414719};
constexpr std::array<double, 2> thermal0{-1.509914658698355, -0.15102169742209118};
constexpr std::array<double, 3> centroid{3.04, 2.90, 1.54};
constexpr double pi = 3.14159265358979323846;

// splitmix64: small, portable and the same on every platform.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1).
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
    double normal() {
        if (spare_ready) {
            spare_ready = false;
            return spare;
        }
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        const double t = 2.0 * pi * uniform();
        spare = r * std::sin(t);
        spare_ready = true;
        return r * std::cos(t);
    }
    double spare = 0.0;
    bool spare_ready = false;
};

double f32(double x) {
    return static_cast<double>(static_cast<float>(x));
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ubiquitin_model_gen: %s\n", what);
    std::exit(1);
}

template <typename T>
void write(const std::string& dir, const char* name, const std::vector<T>& data,
           std::size_t bytes) {
    if (data.size() * sizeof(T) != bytes) fail("table size");
    static_assert(std::endian::native == std::endian::little, "tables are little-endian");
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write a table");
    if (std::fwrite(data.data(), sizeof(T), data.size(), f) != data.size()) fail("short write");
    std::fclose(f);
}

std::vector<double> frequencies(Rng& rng) {
    std::vector<double> f(mode_count);
    auto segment = [&](std::size_t a, std::size_t b, double lo, double hi, double power) {
        const double n = static_cast<double>(b - a);
        for (std::size_t m = a; m <= b; ++m) {
            const double u = static_cast<double>(m - a) / n;
            double w = std::pow(u, power);
            if (m != a && m != b) w += (rng.uniform() - 0.5) * 0.3 / n;
            f[m] = f32(lo * std::exp(std::log(hi / lo) * w));
        }
        f[a] = lo;
        f[b] = hi;
    };
    segment(0, 437, m0, m437, 0.62);
    segment(438, mode_count - 1, m438, m_last, 1.0);
    for (std::size_t m = 1; m < mode_count; ++m) {
        if (!(f[m] > f[m - 1])) {
            f[m] = static_cast<double>(std::nextafter(static_cast<float>(f[m - 1]), 1e9f));
        }
    }
    if (f[0] != m0 || f[437] != m437 || f[438] != m438 || f[mode_count - 1] != m_last)
        fail("anchors");
    for (std::size_t m = 1; m < mode_count; ++m) {
        if (!(f[m] > f[m - 1]) || f32(f[m]) != f[m]) fail("frequencies not ascending f32 values");
    }
    return f;
}

std::vector<float> coordinates(Rng& rng) {
    const std::array<double, 3> radius{1.3, 1.2, 0.9};
    std::vector<std::array<double, 3>> p(residues);
    p[0] = {0.0, 0.0, 0.0};
    for (std::size_t r = 1; r < residues; ++r) {
        for (int attempt = 0;; ++attempt) {
            std::array<double, 3> d{rng.normal(), rng.normal(), rng.normal()};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            std::array<double, 3> q{};
            double e = 0.0;
            for (int k = 0; k < 3; ++k) {
                q[static_cast<std::size_t>(k)] = p[r - 1][static_cast<std::size_t>(k)] +
                                                 0.38 * d[static_cast<std::size_t>(k)] / len;
                const double s =
                    q[static_cast<std::size_t>(k)] / radius[static_cast<std::size_t>(k)];
                e += s * s;
            }
            if (e <= 1.0 || attempt > 200) {
                p[r] = q;
                break;
            }
        }
    }
    std::array<double, 3> mean{};
    for (const auto& q : p) {
        for (std::size_t k = 0; k < 3; ++k) mean[k] += q[k] / static_cast<double>(residues);
    }
    std::vector<float> out(shape_width);
    for (std::size_t r = 0; r < residues; ++r) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double v = p[r][k] - mean[k] + centroid[k];
            if (v < 0.2 || v > 4.4) fail("coordinates out of range");
            out[3 * r + k] = static_cast<float>(v);
        }
    }
    return out;
}

std::vector<double> dipoles(Rng& rng, const std::vector<double>& freq) {
    std::vector<double> d(mode_count * 3);
    for (std::size_t m = 0; m < mode_count; ++m) {
        const double spread = 0.06 / std::sqrt(1.0 + freq[m] / 20.0);
        for (std::size_t k = 0; k < 3; ++k) d[3 * m + k] = f32(spread * rng.normal());
    }
    for (std::size_t k = 0; k < 3; ++k) d[k] = dipole0[k];
    return d;
}

std::vector<float> shapes(Rng& rng, const std::vector<float>& coords) {
    std::vector<float> s(mode_count * shape_width);
    std::vector<double> v(shape_width);
    for (std::size_t m = 0; m < mode_count; ++m) {
        const double t = static_cast<double>(m) / static_cast<double>(mode_count - 1);
        // A collective wave over the molecule.
        const double kx = rng.normal() * (0.5 + 6.0 * t), ky = rng.normal() * (0.5 + 6.0 * t),
                     kz = rng.normal() * (0.5 + 6.0 * t);
        const std::array<double, 3> pol{rng.normal(), rng.normal(), rng.normal()};
        const double phase = 2.0 * pi * rng.uniform();
        // A part localised around one residue.
        const double centre = rng.uniform() * static_cast<double>(residues);
        const double width = 1.0 + 6.0 * (1.0 - t);
        const double local = t * t;
        for (std::size_t r = 0; r < residues; ++r) {
            const double x = coords[3 * r], y = coords[3 * r + 1], z = coords[3 * r + 2];
            const double wave = std::cos(kx * x + ky * y + kz * z + phase);
            const double dr = (static_cast<double>(r) - centre) / width;
            const double bump = std::exp(-0.5 * dr * dr);
            for (std::size_t k = 0; k < 3; ++k) {
                v[3 * r + k] = (1.0 - local) * pol[k] * wave + local * bump * rng.normal();
            }
        }
        double norm = 0.0;
        for (double e : v) norm += e * e;
        const double target = 0.009 * (1.0 + 0.04 * (rng.uniform() - 0.5));
        const double scale = norm > 0.0 ? std::sqrt(target / norm) : 0.0;
        for (std::size_t i = 0; i < shape_width; ++i) {
            const double e = v[i] * scale;
            if (std::abs(e) > 0.14) fail("shape entry too large");
            s[m * shape_width + i] = static_cast<float>(e);
        }
    }
    return s;
}

std::vector<double> thermal(Rng& rng) {
    std::vector<double> d(mode_count * 2);
    for (double& x : d) x = rng.normal();
    d[0] = thermal0[0];
    d[1] = thermal0[1];
    return d;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: ubiquitin_model_gen <output directory>");
    const std::string dir = argv[1];
    Rng rng{seed};
    const auto freq = frequencies(rng);
    const auto coords = coordinates(rng);
    const auto dip = dipoles(rng, freq);
    const auto shp = shapes(rng, coords);
    const auto th = thermal(rng);
    write(dir, "ubiquitin_frequencies.bin", freq, 29496);
    write(dir, "ubiquitin_dipoles.bin", dip, 88488);
    write(dir, "ubiquitin_coordinates.bin", coords, 912);
    write(dir, "ubiquitin_shapes.bin", shp, 3362544);
    write(dir, "ubiquitin_thermal.bin", th, 58992);

    const std::string path = dir + "/ubiquitin_model.S";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) fail("cannot write the assembler file");
    std::fprintf(f, "/* Generated by ubiquitin_model_gen: the Ubiquitin mode model tables. */\n");
    std::fprintf(f, "    .section .rodata\n");
    for (const char* name : {"frequencies", "dipoles", "coordinates", "shapes", "thermal"}) {
        std::fprintf(f, "    .balign 16\n    .globl sarnet_ubiquitin_%s\n", name);
        std::fprintf(f, "    .type sarnet_ubiquitin_%s, @object\n", name);
        std::fprintf(f, "sarnet_ubiquitin_%s:\n    .incbin \"%s/ubiquitin_%s.bin\"\n", name,
                     dir.c_str(), name);
        std::fprintf(f, "    .size sarnet_ubiquitin_%s, . - sarnet_ubiquitin_%s\n", name, name);
    }
    std::fprintf(f, "    .section .note.GNU-stack,\"\",@progbits\n");
    std::fclose(f);
    return 0;
}
