/*
 * Flattens a colour chain into one byte vector by recursion: `state_bytes` starts an empty
 * `StateBytes` and streams the chain into it, and each struct overload passes its fields on until
 * they reach arithmetic values, which append to the shared buffer. The order of the fields in each
 * overload fixes the layout, so two results can be compared only if both came from the same code.
 */
#pragma once
// Every field of a head's colour chain written out as bytes (floating-point
// values as their bits), so that tests can compare two chains' whole state
// bit for bit.

#include "modules/quorl-dsp/head_stages.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace quorl::test {

// The overloads list their fields by hand, so a field added to one of these structs is left out of
// the comparison until it is added here too.
class StateBytes {
  public:
    // Enums and pointers don't satisfy the constraint, so a field of such a type fails to compile
    // instead of being written.
    template <typename T>
    requires std::is_arithmetic_v<T> StateBytes& operator<<(T v) {
        if constexpr (std::is_same_v<T, bool>) {
            bytes_.push_back(v ? 1 : 0);
        } else {
            // Comparing bits tells 0.0 from -0.0 and lets a NaN equal another with the same bits,
            // which `==` would not.
            const auto bits = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(v);
            bytes_.insert(bytes_.end(), bits.begin(), bits.end());
        }
        return *this;
    }
    // No length is written, since N is part of the type and the same on both sides.
    template <typename T, std::size_t N> StateBytes& operator<<(const std::array<T, N>& a) {
        for (const T& v : a) *this << v;
        return *this;
    }
    // The flag comes first so that empty and zero differ: an empty optional float gives the single
    // byte 0, one holding 0.0f gives 1 and then four zero bytes.
    template <typename T> StateBytes& operator<<(const std::optional<T>& v) {
        *this << v.has_value();
        if (v) *this << *v;
        return *this;
    }
    StateBytes& operator<<(const lab_color::Lab& v) { return *this << v.l << v.a << v.b; }
    // The contents are written even when `valid` is false, so leftovers in an unused entry count
    // as a difference.
    StateBytes& operator<<(const lab_output::CacheEntry& e) {
        return *this << e.key << e.valid << e.has_lab << e.lab << e.has_variant << e.variants;
    }
    StateBytes& operator<<(const lab_output::LabOutput& o) {
        return *this << o.cache << o.fade << o.grid_entries << o.colors << o.bytes
                     << o.use_grid_table << o.mode << o.previous_mode << o.phase
                     << o.previous_phase;
    }
    StateBytes& operator<<(const dyn_output::DynOutput& o) {
        return *this << o.colors << o.fade << o.transform << o.code << o.mode << o.previous_mode
                     << o.alternate << o.previous_alternate;
    }
    StateBytes& operator<<(const color_output::ColorOutput& o) {
        return *this << o.lab << o.dyn << o.anna_amount << o.anna << o.dyn_colors << o.dyn_samples;
    }
    StateBytes& operator<<(const lab_clip::CacheEntry& e) {
        return *this << e.valid << e.color << e.sample << e.mix << e.key;
    }
    StateBytes& operator<<(const lab_clip::Output& o) {
        return *this << o.entries << o.active << o.colors << o.l_offset << o.a_offset << o.b_offset
                     << o.enabled << o.fade;
    }
    StateBytes& operator<<(const moth_output::Step& s) { return *this << s.colors << s.samples; }
    StateBytes& operator<<(const moth_output::MothOutput& m) {
        return *this << m.captured << m.steps << m.output_valid << m.colors << m.phase << m.fade
                     << m.tuning << m.mode;
    }
    StateBytes& operator<<(const firmware::Node& n) { return *this << n.op << n.a << n.b; }
    StateBytes& operator<<(const firmware::FirmwareConfig& c) {
        return *this << c.modules << c.output_l << c.output_r << c.loop_source << c.knobs;
    }
    StateBytes& operator<<(const firmware::Firmware& f) {
        return *this << f.modules << f.inputs << f.previous_out << f.recorded << f.last_input
                     << f.config << f.factory << f.has_run;
    }
    StateBytes& operator<<(const color_order::ColorOrderFade& o) {
        return *this << o.from << o.fade << o.order;
    }
    StateBytes& operator<<(const head_stages::HeadStages& s) {
        return *this << s.output() << s.clip() << s.moth() << s.firmware() << s.order()
                     << s.subhex_target() << s.subhex() << s.palette21_amount() << s.icosik()
                     << s.octave_down() << s.only_encodes() << s.ramps_settled();
    }

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// The bytes of every field of a chain.
inline std::vector<std::uint8_t> state_bytes(const head_stages::HeadStages& s) {
    // A fresh buffer for each call, because `<<` only appends.
    StateBytes b;
    b << s;
    return b.bytes();
}

} // namespace quorl::test
