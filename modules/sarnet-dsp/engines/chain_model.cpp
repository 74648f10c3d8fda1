// The Chain network model: building it from a seed word, evolving it, its
// statistics, measurements and the coefficient tables read from its state.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/chain.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace sarnet::dsp::chain {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

struct Link {
    unsigned a, b;
};

// The three lists open with the same pairs, (0, 1), (2, 3), (4, 5), which rebuild() starts out
// entangled. The order of the links shapes the result: each takes its weight from the generator in
// turn, and its position enters the partial numbers, so moving an entry changes what a seed gives.
constexpr std::array<Link, 6> ring{{{0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 0}}};
constexpr std::array<Link, 6> branch{{{0, 1}, {2, 3}, {4, 5}, {1, 2}, {1, 4}, {1, 5}}};
constexpr std::array<Link, 11> mesh{
    {{0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 0}, {0, 3}, {1, 4}, {2, 5}, {0, 4}, {1, 3}}};

std::span<const Link> links_of(unsigned topology) noexcept {
    if (topology == 1) return branch;
    if (topology == 2) return mesh;
    return ring;
}

// Zero is a fixed point of the shifts and xors in next(): without a replacement, a zero seed would
// yield zero for good.
constexpr std::uint32_t zero_replacement = 1831565813u;

} // namespace

std::uint32_t Xorshift::next() noexcept {
    if (state == 0) state = zero_replacement;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The state lies in 1 .. 2^32 - 1, so the result is above 0 and below 1, and a double holds it
// exactly.
double Xorshift::uniform() noexcept {
    return static_cast<double>(next()) * 0x1p-32;
}

Model::Model(std::uint32_t seed, unsigned requested_levels, unsigned topology) {
    // Room for the largest network, written once so that its pages are in
    // memory: a later rebuild allocates nothing and takes no page faults.
    constexpr std::size_t largest = 4096; // 4^6 basis states
    for (auto& d : digits) d.assign(largest, 0);
    re.assign(largest, 0.0);
    im.assign(largest, 0.0);
    energy.assign(largest, 0.0);
    coupling.assign(largest, 0.0);
    partial.assign(largest, 0);
    phase_cos.assign(largest, 0.0);
    phase_sin.assign(largest, 0.0);
    power.assign(largest, 0.0);
    populations.reserve(qudits * 4);
    edges.reserve(mesh.size());
    rebuild(seed, requested_levels, topology);
}

// Turns the seed into a complete model: digit tables, constants, per-state energies, couplings and
// partial numbers, then the start state and its statistics. The draws come in a fixed sequence
// (rates, link weights, per-qudit constants, angles, start rotations), so an added or moved draw
// alters what follows it for the same seed.
void Model::rebuild(std::uint32_t seed, unsigned requested_levels, unsigned topology) {
    this->seed = seed;
    levels = std::clamp(requested_levels, 2u, 4u);
    this->topology = topology == 1 || topology == 2 ? topology : 0;
    const unsigned d = levels;
    size = 1;
    for (unsigned q = 0; q < qudits; ++q) {
        // State i is a number in base d whose digit q is qudit q's level, qudit 0 lowest. With d =
        // 3 the strides are 1, 3, 9, 27, 81, 243 and size ends at 729; state 5 = 2 + 1 x 3 has
        // qudit 0 at level 2 and qudit 1 at level 1.
        strides[q] = size;
        size *= d;
    }
    for (unsigned q = 0; q < qudits; ++q) {
        digits[q].resize(size);
        // Gives (i / strides[q]) % d without a division: the digit steps after each run of
        // strides[q] states and returns to 0 after d - 1.
        std::uint8_t digit = 0;
        std::size_t run = 0;
        for (std::size_t i = 0; i < size; ++i) {
            digits[q][i] = digit;
            if (++run == strides[q]) {
                run = 0;
                digit = static_cast<std::uint8_t>(digit + 1u == d ? 0u : digit + 1u);
            }
        }
    }
    // `power` is left out: it keeps its 4096 entries, and stats() fills the first `size` of them.
    re.assign(size, 0.0);
    im.assign(size, 0.0);
    energy.assign(size, 0.0);
    coupling.assign(size, 0.0);
    partial.assign(size, 0);
    phase_cos.assign(size, 0.0);
    phase_sin.assign(size, 0.0);
    populations.assign(qudits * d, 0.0);
    counts.fill(0.0);
    angles.fill(0.0);
    steps = 0;

    Xorshift rng{seed};
    for (double& r : rates) r = 0.35 + 1.25 * rng.uniform();
    const std::span<const Link> links = links_of(topology);
    edges.resize(links.size());
    for (std::size_t n = 0; n < links.size(); ++n) {
        Edge& e = edges[n];
        e.joint.fill(0.0);
        e.a = links[n].a;
        e.b = links[n].b;
        e.weight = 0.4 + rng.uniform();
        e.bond = 0.0;
    }
    std::array<double, qudits> slope{};
    std::array<double, qudits> phase_step{};
    std::array<unsigned, qudits> hash{};
    for (unsigned q = 0; q < qudits; ++q) {
        slope[q] = 2.4 * (rng.uniform() - 0.5);
        phase_step[q] = 2.0 * pi * rng.uniform();
        hash[q] = static_cast<unsigned>(std::floor(97.0 * rng.uniform())) + 1;
    }
    for (std::size_t k = 1; k <= partials; ++k) angles[k] = 2.0 * pi * rng.uniform();

    const double mid = (d - 1) / 2.0;
    const double span = d - 1.0;
    for (std::size_t i = 0; i < size; ++i) {
        double e = 0.0;
        double alpha = 0.0;
        unsigned index = 0;
        for (unsigned q = 0; q < qudits; ++q) {
            const unsigned x = digits[q][i];
            const double s = (x - mid) / span;
            e += 0.13 * s * s + slope[q] * s;
            alpha += phase_step[q] * x;
            index += hash[q] * x;
        }
        double c = 0.0;
        for (std::size_t n = 0; n < edges.size(); ++n) {
            const unsigned xa = digits[edges[n].a][i];
            const unsigned xb = digits[edges[n].b][i];
            // Positive when both ends lie on the same side of the middle level, negative on
            // opposite sides. With d = 2 and both levels 0 the term is weight x (-0.5) x (-0.5), a
            // quarter of the weight.
            c += edges[n].weight * (xa - mid) * (xb - mid) / (span * span);
            index += static_cast<unsigned>(n + 3) * xa * xb;
        }
        energy[i] = e;
        coupling[i] = c;
        partial[i] = static_cast<std::uint8_t>(index % partials + 1);
        counts[partial[i]] += 1.0;
        phase_cos[i] = std::cos(alpha);
        phase_sin[i] = std::sin(alpha);
    }

    // Three entangled pairs: (0, 1), (2, 3), (4, 5) share their level.
    const double amplitude = 1.0 / std::sqrt(static_cast<double>(d * d * d));
    for (std::size_t i = 0; i < size; ++i) {
        if (digits[0][i] == digits[1][i] && digits[2][i] == digits[3][i] &&
            digits[4][i] == digits[5][i]) {
            re[i] = amplitude;
        }
    }
    for (unsigned q = 0; q < qudits; ++q) {
        for (unsigned l = 0; l + 1 < d; ++l) rotate(q, l, 2.6 * rng.uniform());
    }
    stats();
}

// Takes over the other model's state and statistics but not its size, energies, couplings or
// rates, so both models must have been built with the same number of levels and the same topology.
void Model::assign_state(const Model& other) {
    // The vectors keep their storage: copying equal sizes allocates nothing.
    re = other.re;
    im = other.im;
    // Only the states' probabilities are read (the room past them is not).
    std::copy_n(other.power.begin(), std::min(size, other.power.size()), power.begin());
    populations = other.populations;
    for (std::size_t n = 0; n < edges.size() && n < other.edges.size(); ++n) {
        edges[n].joint = other.edges[n].joint;
        edges[n].bond = other.edges[n].bond;
    }
    steps = other.steps;
}

// Keeps freshly built models per thread so that a repeated request skips the construction. A miss
// overwrites the oldest-built of the four entries, so the returned reference may hold another
// network after a later call on the same thread: copy from it before asking again.
const Model& fresh_model(std::uint32_t seed, unsigned levels, unsigned topology) {
    struct Entry {
        Model model{0, 2, 0};
        std::uint32_t seed = 0;
        unsigned levels = 0;
        unsigned topology = 0;
        bool built = false;
    };
    struct Ring {
        std::array<Entry, 4> entries;
        std::size_t next = 0;
    };
    thread_local Ring cache;
    // The key is brought to the form rebuild() uses before the search, so requests for 4 and for 9
    // levels share one entry.
    levels = std::clamp(levels, 2u, 4u);
    // A topology the network does not know builds a ring, as 0 does.
    if (topology > 2) topology = 0;
    for (const Entry& e : cache.entries) {
        if (e.built && e.seed == seed && e.levels == levels && e.topology == topology)
            return e.model;
    }
    Entry& e = cache.entries[cache.next];
    cache.next = (cache.next + 1) % cache.entries.size();
    e.model.rebuild(seed, levels, topology);
    e.seed = seed;
    e.levels = levels;
    e.topology = topology;
    e.built = true;
    return e.model;
}

// Applies the matrix [[cos, -i sin], [-i sin, cos]] to each pair of amplitudes whose states differ
// only in qudit q being at level l or l + 1. It is unitary, so the norm is kept up to rounding. l
// + 1 must be below `levels`. With d = 3, q = 1, l = 1, states 3 .. 5 pair with 6 .. 8, then 12 ..
// 14 with 15 .. 17.
void Model::rotate(unsigned q, unsigned l, double angle) {
    const double cb = std::cos(angle);
    const double sb = std::sin(angle);
    const std::size_t stride = strides[q];
    const std::size_t block = stride * levels;
    for (std::size_t base = l * stride; base < size; base += block) {
        for (std::size_t i = base; i < base + stride; ++i) {
            const std::size_t j = i + stride;
            const double ri = re[i], ii = im[i], rj = re[j], ij = im[j];
            re[i] = cb * ri + sb * ij;
            im[i] = cb * ii - sb * rj;
            re[j] = cb * rj + sb * ii;
            im[j] = cb * ij - sb * ri;
        }
    }
}

namespace {

// out[u] = the sum, in ascending order of i, of power[i] over the states
// whose digit at `stride` is u: the d sums run side by side.
template <unsigned d>
void digit_sums(const double* power, std::size_t size, std::size_t stride, double* out) noexcept {
    // Floating-point sums depend on their order: splitting these into subtotals per block could
    // change the last bits.
    double acc[d] = {};
    for (std::size_t base = 0; base < size; base += stride * d) {
        for (std::size_t lo = 0; lo < stride; ++lo) {
            for (unsigned u = 0; u < d; ++u) acc[u] += power[base + u * stride + lo];
        }
    }
    for (unsigned u = 0; u < d; ++u) out[u] = acc[u];
}

// joint[x_a * d + x_b] = the sum, in ascending order of i, of power[i] over
// the states whose digits at strides `a` and `b` (a != b) are x_a and x_b.
template <unsigned d>
void pair_sums(const double* power, std::size_t size, std::size_t a, std::size_t b,
               double* joint) noexcept {
    // The loops nest by stride, not by which end is a. A link such as (5, 0) has the larger stride
    // in a, so the last loops put the digits back in their places.
    const std::size_t low = std::min(a, b), high = std::max(a, b);
    double acc[d][d] = {};
    // i = outer (high d) + x_high high + middle (low d) + x_low low + inner.
    for (std::size_t outer = 0; outer < size; outer += high * d) {
        for (unsigned x_high = 0; x_high < d; ++x_high) {
            double row[d];
            // The row carries on from the running sums instead of starting at zero: adding a
            // subtotal per outer block would round differently.
            for (unsigned u = 0; u < d; ++u) row[u] = acc[x_high][u];
            for (std::size_t middle = 0; middle < high; middle += low * d) {
                const std::size_t at = outer + x_high * high + middle;
                for (std::size_t inner = 0; inner < low; ++inner) {
                    for (unsigned u = 0; u < d; ++u) row[u] += power[at + u * low + inner];
                }
            }
            for (unsigned u = 0; u < d; ++u) acc[x_high][u] = row[u];
        }
    }
    for (unsigned x_high = 0; x_high < d; ++x_high) {
        for (unsigned x_low = 0; x_low < d; ++x_low) {
            const unsigned x_a = a == low ? x_low : x_high, x_b = a == low ? x_high : x_low;
            joint[x_a * d + x_b] = acc[x_high][x_low];
        }
    }
}

template <unsigned d> void model_sums(Model& m) noexcept {
    for (unsigned q = 0; q < qudits; ++q)
        digit_sums<d>(m.power.data(), m.size, m.strides[q], &m.populations[q * d]);
    for (Edge& e : m.edges)
        pair_sums<d>(m.power.data(), m.size, m.strides[e.a], m.strides[e.b], e.joint.data());
}

} // namespace

// Brings the statistics in line with the amplitudes: `power` first, since the sums read it, and
// the bonds last, since they compare joint sums with populations. It does not normalise the state.
void Model::stats() {
    const unsigned d = levels;
    for (std::size_t i = 0; i < size; ++i) power[i] = re[i] * re[i] + im[i] * im[i];
    // Each population and joint probability adds its states in ascending
    // order, as one pass over the states adding each to its bins would.
    std::fill(populations.begin(), populations.end(), 0.0);
    for (Edge& e : edges) std::fill(e.joint.begin(), e.joint.end(), 0.0);
    if (d == 2) {
        model_sums<2>(*this);
    } else if (d == 3) {
        model_sums<3>(*this);
    } else {
        model_sums<4>(*this);
    }
    // A bond is half the summed distance between the joint probabilities and the products of the
    // populations, 0 for independent ends. For d = 2 with both ends sharing a level evenly, the
    // joint is 0.5, 0, 0, 0.5 against products of 0.25: distance 1, bond 0.5.
    for (Edge& e : edges) {
        double distance = 0.0;
        for (unsigned u = 0; u < d; ++u) {
            for (unsigned v = 0; v < d; ++v) {
                distance += std::fabs(e.joint[u * d + v] -
                                      populations[e.a * d + u] * populations[e.b * d + v]);
            }
        }
        e.bond = num::clamp(0.5 * distance, 0.0, 1.0);
    }
}

double Model::norm_squared() const noexcept {
    double n = 0.0;
    for (std::size_t i = 0; i < size; ++i) n += re[i] * re[i] + im[i] * im[i];
    return n;
}

void Model::normalize() {
    const double n = norm_squared();
    // Dividing by a vanished or broken norm would leave nothing but NaN.
    if (!(n > 0.0) || !std::isfinite(n)) return;
    const double s = 1.0 / std::sqrt(n);
    for (std::size_t i = 0; i < size; ++i) {
        re[i] *= s;
        im[i] *= s;
    }
}

// One time step in two parts: energies and couplings turn only the phase of each amplitude, then
// the rotations move probability between neighbouring levels. Populations and bonds stay those of
// the last stats(), so call it before reading them.
void Model::evolve(double dt, double link_strength, double level_mixing) {
    for (std::size_t i = 0; i < size; ++i) {
        const double angle = -dt * (energy[i] + 4.0 * link_strength * coupling[i]);
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double r = re[i];
        re[i] = r * c - im[i] * s;
        im[i] = r * s + im[i] * c;
    }
    for (unsigned q = 0; q < qudits; ++q) {
        for (unsigned l = 0; l + 1 < levels; ++l) {
            rotate(q, l, (1.0 + 0.21 * l) * rates[q] * dt * level_mixing);
        }
    }
    ++steps;
    // Both parts keep the norm in exact arithmetic; once in 256 steps the gathered rounding is
    // taken out.
    if ((steps & 0xFF) == 0) normalize();
}

// Draws qudit q's level from its populations, with u expected in [0, 1), and collapses the state
// onto it. Populations 0.5, 0.3, 0.2 with u = 0.6 give the sums 0.5 and 0.8, so level 1. The
// strict comparison keeps u = 0 from choosing an empty level.
unsigned Model::measure(unsigned q, double u) {
    q = std::min(q, qudits - 1);
    stats();
    const unsigned d = levels;
    const double* pop = populations.data() + q * d;
    std::optional<unsigned> level;
    double cumulative = 0.0;
    for (unsigned l = 0; l < d && !level; ++l) {
        cumulative += pop[l];
        if (cumulative > u) level = l;
    }
    // A draw that no cumulative sum exceeds (rounding) takes the last level
    // that holds any population: collapsing onto an empty level would leave
    // a zero state.
    for (unsigned l = d; !level && l-- > 0;) {
        if (pop[l] > 0.0) level = l;
    }
    // No level holds a positive population, as in a zero or not-a-number state: the amplitudes
    // stay untouched.
    if (!level) return d - 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (digits[q][i] != *level) {
            re[i] = 0.0;
            im[i] = 0.0;
        }
    }
    normalize();
    stats();
    return *level;
}

// Turns the state into sine and cosine coefficients per partial for both channels. Mode 1 uses the
// summed probability of a partial's states, mode 2 the links' excess over independence, other
// modes the coherent sum of amplitudes, in which states can cancel. Mode 2 also refreshes the
// statistics.
Table Model::spectrum(unsigned mode, double brightness, double frequency, double rate,
                      double width) {
    using C = std::complex<double>;
    std::array<double, partials + 1> power{};
    std::array<C, partials + 1> z{};
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned k = partial[i];
        power[k] += re[i] * re[i] + im[i] * im[i];
        z[k] += C(re[i], im[i]) * C(phase_cos[i], phase_sin[i]);
    }
    if (mode == 2) {
        stats();
        z.fill(C{});
        const unsigned d = levels;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            const Edge& edge = edges[e];
            for (unsigned u = 0; u < d; ++u) {
                for (unsigned v = 0; v < d; ++v) {
                    const std::size_t n = (e * d + u) * d + v;
                    const std::size_t k = n % partials + 1;
                    const double excess = edge.joint[u * d + v] -
                                          populations[edge.a * d + u] * populations[edge.b * d + v];
                    z[k] += excess * C(std::cos(angles[k]), std::sin(angles[k]));
                }
            }
        }
    }

    // Keeps the partials below 0.44 of the sample rate: 48000 Hz and a 1000 Hz note give 21.12, so
    // 21 partials.
    std::size_t count = std::min<std::size_t>(
        num::saturating_cast<std::size_t>(std::floor(0.44 * rate / frequency)), partials);
    if (count == 0) count = 1;

    std::array<double, partials + 1> amplitude{};
    std::array<double, partials + 1> phase{};
    for (std::size_t k = 1; k <= count; ++k) {
        if (mode == 1) {
            amplitude[k] = power[k];
        } else if (mode == 2) {
            amplitude[k] = std::abs(z[k]);
            phase[k] = std::arg(z[k]);
        } else {
            // The phase is taken relative to the partial below (the first compares with the last),
            // so a phase common to the whole state drops out. A product too small to have a
            // meaningful angle counts as 0.
            const std::size_t j = k == 1 ? count : k - 1;
            const C v = z[k] * std::conj(z[j]);
            phase[k] = 0.18 * angles[k] + (std::norm(v) > 1e-22 ? std::arg(v) : 0.0);
            // The root of the state count evens out partials that many states fall on; the floor
            // of 1 covers a partial with none.
            amplitude[k] = std::abs(z[k]) / std::sqrt(std::max(counts[k], 1.0));
        }
    }
    double peak = 1e-12;
    for (std::size_t k = 1; k <= count; ++k) peak = std::max(peak, amplitude[k]);

    const auto single = [](double x) { return static_cast<double>(static_cast<float>(x)); };
    // The exponent runs from 2.15 at brightness 0 to 0.35 at brightness 1: partial 2 is scaled by
    // about 0.23 or 0.78.
    const double tilt = 2.15 - 1.8 * brightness;
    Table table{};
    double sum = 0.0;
    for (std::size_t k = 1; k <= count; ++k) {
        double a = amplitude[k] / peak / std::pow(static_cast<double>(k), tilt);
        if (k == 1) a += 0.32;
        const double right = phase[k] + 0.85 * width * std::sin(angles[k]);
        table[k] = {single(a * std::sin(phase[k])), single(a * std::cos(phase[k])),
                    single(a * std::sin(right)), single(a * std::cos(right))};
        sum += a;
    }
    // No `a` is negative, so scaling their sum to about 0.82 also bounds the summed partials on
    // either channel. Entries past `count` stay zero.
    const double scale = 0.82 / std::max(sum, 1e-12);
    for (auto& entry : table) {
        for (double& x : entry) x = single(x * scale);
    }
    return table;
}

} // namespace sarnet::dsp::chain
