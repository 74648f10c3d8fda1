/*
 * Compares worker configurations and applies one engine's parameter modulation to a copy of a
 * configuration. The modulation reads the engine's parameters into one flat list, moves and shapes
 * the selected entries, and writes the list back, so the reading and writing methods must agree on
 * its layout. That list hides a split in storage: engine 0 keeps its values in the sustain flag
 * and the material array, the other engines in the patch.
 */
#include "src/sarnet/worker_config.hpp"

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::zephyl {

namespace {

// An index that names no engine counts as zero parameters, so a loop bounded by the count does not
// run.
std::size_t parameter_count(std::uint64_t engine) noexcept {
    const std::optional<dsp::Engine> e = dsp::Engine::from_index(engine);
    return e ? dsp::spec_table(*e).size() : 0;
}

// Plain == on every element: a NaN differs from everything, -0.0 equals 0.0.
template <typename T, std::size_t N>
bool same_numbers(const std::array<T, N>& a, const std::array<T, N>& b) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

bool same_envelopes(const std::array<dsp::EnvelopeSetting, 4>& a,
                    const std::array<dsp::EnvelopeSetting, 4>& b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i].attack == b[i].attack && a[i].decay == b[i].decay &&
              a[i].sustain == b[i].sustain && a[i].release == b[i].release)) {
            return false;
        }
    }
    return true;
}

// The amplitude shaping of one parameter by an envelope: the value moves
// from `keep` of itself toward the top of its range as the envelope opens.
double shaped(const dsp::ParamSpec& row, double value, const ModulationSource& source) noexcept {
    const double lo = row.min;
    const double hi = row.max;
    const double amount = source.amount;
    const double envelope = source.envelope;
    const double offset = source.offset;
    // An amount above 1 counts as 1 here, so `keep` does not turn negative.
    const double keep = 1.0 - std::min(amount, 1.0);
    if (lo < 0.0) {
        // A decibel parameter: shaped as a gain, read back in decibels.
        const double g = std::pow(10.0, value / 20.0);
        const double top = std::pow(10.0, hi / 20.0);
        const double floor = std::pow(10.0, lo / 20.0);
        double w = keep * g - top * offset;
        if (amount > 0.0) w += (std::min(top, g + top * amount) - keep * g) * envelope / amount;
        // The floor comes before the logarithm because w can be 0 or negative. With a range of -60
        // to 0, value -20, amount 1 and offset 0, a closed envelope gives w = 0, which becomes
        // 0.001 and reads back as -60.
        if (std::isnan(w) || w < floor) w = floor;
        return std::clamp(20.0 * std::log10(w), lo, hi);
    }
    // The envelope term is divided by the amount, so the move is complete when envelope equals
    // amount. With range 0 to 1, value 0.4, amount 0.5 and offset 0, the result is 0.2 at envelope
    // 0, 0.55 at 0.25 and 0.9 at 0.5.
    double w = keep * value - hi * offset;
    if (amount > 0.0) w += (std::min(hi, value + hi * amount) - keep * value) * envelope / amount;
    // As in the decibel branch, a value that cannot be computed is the floor.
    if (std::isnan(w)) return lo;
    return std::clamp(w, lo, hi);
}

} // namespace

bool operator==(const dsp::VoiceAmp& a, const dsp::VoiceAmp& b) noexcept {
    return a.kind == b.kind && a.param == b.param && a.engine == b.engine &&
           same_envelopes(a.envelopes, b.envelopes) && same_numbers(a.depths, b.depths);
}

// The generation takes part, so configurations that differ in nothing else are still unequal.
bool operator==(const WorkerConfig& a, const WorkerConfig& b) noexcept {
    return a.voice_amp == b.voice_amp && a.engine == b.engine &&
           same_numbers(a.material, b.material) && a.running == b.running &&
           a.sustain == b.sustain && a.voices == b.voices &&
           same_numbers(a.patch.values, b.patch.values) && a.patch.seed == b.patch.seed &&
           a.generation == b.generation && a.rhythm == b.rhythm &&
           a.drone_trigger == b.drone_trigger && a.drone_note == b.drone_note && a.drone == b.drone;
}

EngineValues WorkerConfig::engine_values() const noexcept {
    EngineValues out;
    out.count = parameter_count(engine);
    if (engine == 0) {
        out.values[0] = sustain ? 1.0 : 0.0;
        std::copy(material.begin(), material.end(), out.values.begin() + 1);
    } else {
        out.values = patch.values;
    }
    return out;
}

void WorkerConfig::set_engine_values(const EngineValues& v) noexcept {
    // The count is not read, and the storage the engine does not use keeps its contents.
    if (engine == 0) {
        sustain = v.values[0] >= 0.5;
        std::copy(v.values.begin() + 1, v.values.begin() + 1 + material_count, material.begin());
    } else {
        patch.values = v.values;
    }
}

WorkerConfig EngineParameterModulation::apply(const WorkerConfig& config) const noexcept {
    if (engine != config.engine || mask == 0) return config;
    const std::optional<dsp::Engine> e = dsp::Engine::from_index(engine);
    if (!e) return config;

    EngineValues v = config.engine_values();
    for (std::size_t i = 0; i < v.count; ++i) {
        // Offset and shaping both sit behind this bit, so a source whose parameter is not in the
        // mask has no effect.
        if ((mask >> i & 1u) == 0) continue;
        const double offset = offsets[i];
        // A zero or non-finite offset skips the trip through normalized units, which could alter
        // the value by rounding.
        if (std::isfinite(offset) && offset != 0.0) {
            const double position = dsp::graph::normalize(engine, i, v.values[i]) + offset;
            v.values[i] = dsp::graph::denormalize(engine, i, position);
        }
        // Shaping comes second and works on the value the offset has already moved.
        if (source.kind == ModulationSource::shapes && source.param == i) {
            v.values[i] = shaped(*dsp::spec_row(*e, i), v.values[i], source);
        }
    }
    WorkerConfig out = config;
    out.set_engine_values(v);
    return out;
}

} // namespace sarnet::zephyl
