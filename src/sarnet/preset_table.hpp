#pragma once
// The written form of an engine's factory presets: one column per preset
// (in menu order) and one row per parameter that at least one preset
// names, the row given by its row id; `nil` marks a parameter the preset
// leaves alone. `FlatPresets` turns a table into the presets' (index,
// value) lists at compile time and refuses, by failing to compile, a row id
// the engine lacks, rows out of index order, and values outside their
// parameter's range or not whole on a stepped parameter.

#include "src/sarnet/engine_param_conventions.hpp"
#include "src/sarnet/factory.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

namespace sarnet::zephyl::factory {

inline constexpr double nil = std::numeric_limits<double>::quiet_NaN();

template <std::size_t Presets> struct PresetRow {
    std::string_view id;
    std::array<double, Presets> values;
};

template <std::size_t Rows, std::size_t Presets> struct PresetTable {
    dsp::Engine::Id engine;
    std::array<std::string_view, Presets> names;
    std::array<PresetRow<Presets>, Rows> rows;
};

namespace detail {

constexpr bool is_nil(double v) {
    return v != v;
}

// The row's parameter index; an id the engine lacks is no constant.
consteval std::uint32_t row_index(dsp::Engine engine, std::string_view id) {
    const std::optional<std::uint32_t> index = param_index(engine, id);
    if (!index) throw "no parameter row with this id";
    return *index;
}

consteval bool is_whole(double v) {
    return static_cast<double>(static_cast<long long>(v)) == v;
}

template <std::size_t R, std::size_t P>
consteval std::size_t named_count(const PresetTable<R, P>& t) {
    std::size_t n = 0;
    for (const auto& row : t.rows) {
        for (double v : row.values) n += is_nil(v) ? 0 : 1;
    }
    return n;
}

template <std::size_t N, std::size_t R, std::size_t P>
consteval std::array<PresetValue, N> flatten(const PresetTable<R, P>& t) {
    const dsp::Engine engine{t.engine};
    std::array<PresetValue, N> out{};
    std::size_t n = 0;
    long long previous = -1;
    for (const auto& row : t.rows) {
        const std::uint32_t index = row_index(engine, row.id);
        if (static_cast<long long>(index) <= previous) throw "preset rows out of index order";
        previous = index;
    }
    for (std::size_t p = 0; p < P; ++p) {
        for (const auto& row : t.rows) {
            const double v = row.values[p];
            if (is_nil(v)) continue;
            const std::uint32_t index = row_index(engine, row.id);
            const dsp::ParamSpec& spec = engine_rows(engine)[index];
            if (!(spec.min <= v && v <= spec.max)) throw "preset value outside its range";
            if (is_stepped(engine, spec) && !is_whole(v)) throw "preset value not whole";
            out[n++] = PresetValue{index, v};
        }
    }
    return out;
}

} // namespace detail

// The presets of one table, in column order, each naming its column's
// cells in index order.
template <const auto& Table> struct FlatPresets {
    static constexpr std::size_t pair_count = detail::named_count(Table);
    static constexpr std::size_t preset_count = Table.names.size();
    static constexpr std::array<PresetValue, pair_count> pairs = detail::flatten<pair_count>(Table);

    static constexpr std::array<FactoryPreset, preset_count> make_presets() {
        std::array<FactoryPreset, preset_count> out{};
        std::size_t offset = 0;
        for (std::size_t p = 0; p < preset_count; ++p) {
            std::size_t n = 0;
            for (const auto& row : Table.rows) n += detail::is_nil(row.values[p]) ? 0 : 1;
            out[p] = FactoryPreset{Table.names[p],
                                   std::span<const PresetValue>(pairs.data() + offset, n)};
            offset += n;
        }
        return out;
    }
    static constexpr std::array<FactoryPreset, preset_count> presets = make_presets();
};

} // namespace sarnet::zephyl::factory
