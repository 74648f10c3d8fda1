#include "src/caldris/caldris_controls.hpp"

#include "framework/params/float_range.hpp"
#include "modules/numeric/numeric.hpp"

#include <cmath>
#include <string>

namespace quillory::caldris {
namespace {

namespace params = ::caldris::params;
using framework::FloatParam;
using framework::ParamFlags;
using params::ParamKind;

constexpr auto kRelaxed = std::memory_order_relaxed;

bool has_host_param(ParamKind kind) {
    return kind == ParamKind::Linear || kind == ParamKind::Exponential ||
           kind == ParamKind::Choice || kind == ParamKind::Switch;
}

bool is_stepped(ParamKind kind) {
    return kind == ParamKind::Choice || kind == ParamKind::Switch;
}

bool is_hidden_slot(std::uint32_t slot) {
    return slot == params::slot::kLegacyEngine || slot == params::slot::kPreviousEngine ||
           (slot >= params::slot::kOrderFirst && slot < params::slot::kOrderFirst + 3);
}

std::unique_ptr<FloatParam> make_param(const params::ParamDef& row, double default_value) {
    const std::uint32_t slot = row.slot;
    auto options = FloatParam::Options{}
                       .with_value_to_string(framework::make_value_to_string<float>(
                           [slot](float v) { return format_value(slot, v); }))
                       .with_string_to_value(framework::make_string_to_value<float>(
                           [slot](std::string_view text) -> std::optional<float> {
                               const std::optional<double> v = parse_value(slot, text);
                               if (!v) return std::nullopt;
                               return static_cast<float>(*v);
                           }));
    if (is_stepped(row.kind)) {
        options = options.with_step_size(static_cast<float>(1.0 / (row.max - row.min)));
    }
    if (is_hidden_slot(slot)) options = options.with_flags(ParamFlags::Hidden);
    return std::make_unique<FloatParam>(std::string(row.name), static_cast<float>(default_value),
                                        framework::FloatRange::linear(0.0f, 1.0f),
                                        std::move(options));
}

} // namespace

bool rack_target_supported(std::uint32_t slot) noexcept {
    return (slot >= 11 && slot <= 15) || (slot >= 31 && slot <= 37) || (slot >= 61 && slot <= 75);
}

CaldrisControls::CaldrisControls() {
    const Values defaults = params::default_values();
    for (std::size_t i = 0; i < kSlotCount; ++i) values_[i].store(defaults[i], kRelaxed);
    for (const params::ParamDef& row : params::kParamTable) {
        if (has_host_param(row.kind)) params_[row.slot] = make_param(row, defaults[row.slot]);
    }
}

framework::ParamList CaldrisControls::param_map() {
    framework::ParamList list;
    for (const params::ParamDef& row : params::kParamTable) {
        if (FloatParam* p = params_[row.slot].get()) {
            std::string id = "p";
            id += std::to_string(row.slot);
            list.push_back({std::move(id), framework::ParamPtr(*p), ""});
        }
    }
    return list;
}

framework::FieldMap CaldrisControls::serialize_fields() const {
    const Values values = current_values();
    return {{"state", hex_text(params::encode_state(values))}};
}

void CaldrisControls::deserialize_fields(const framework::FieldMap& fields) {
    const auto it = fields.find("state");
    if (it == fields.end()) return;
    const std::optional<Values> decoded = decode_persisted_state(it->second);
    if (!decoded) return;
    // A restore writes many slots: the audio side must not apply a mix.
    const EditScope edit(*this);
    for (const params::ParamDef& row : params::kParamTable) {
        store_slot(row.slot, (*decoded)[row.slot]);
    }
}

FloatParam* CaldrisControls::param(std::uint32_t slot) noexcept {
    return slot < kSlotCount ? params_[slot].get() : nullptr;
}

const FloatParam* CaldrisControls::param(std::uint32_t slot) const noexcept {
    return slot < kSlotCount ? params_[slot].get() : nullptr;
}

double CaldrisControls::value(std::uint32_t slot) const noexcept {
    return slot < kSlotCount ? values_[slot].load(kRelaxed) : 0.0;
}

CaldrisControls::Values CaldrisControls::current_values() const noexcept {
    Values out{};
    for (const params::ParamDef& row : params::kParamTable) {
        double v = values_[row.slot].load(kRelaxed);
        if (const FloatParam* p = params_[row.slot].get()) {
            const float host = p->value();
            if (std::isfinite(host) && host != static_cast<float>(v)) {
                v = numeric::clamp(static_cast<double>(host), 0.0, 1.0);
            }
        }
        out[row.slot] = v;
    }
    return out;
}

// The sequence word pairs with the stored values as a sequence lock. The
// values (and the host parameters' own atomic values) are loaded and stored
// relaxed; the ordering comes from the word alone:
// - a reader that sees an even word through its acquire load also sees
//   every store made before the release increment that closed that edit;
// - the writer's release fence after the opening increment pairs with the
//   reader's acquire fence after its loads: a reader that loaded any store
//   of an open edit then loads a changed word and drops what it read.
//
// Every open and close changes the word, and a close of the last open scope
// also raises the finished count, so the word never comes back to a value
// with no edit open: a reader that finds the same such word before and
// after its loads saw no edit begin or end in between.
bool CaldrisControls::try_read_values(Values& out) const noexcept {
    const std::uint64_t before = edit_word_.load(std::memory_order_acquire);
    if ((before & kOpenMask) != 0) return false;
    out = current_values();
    std::atomic_thread_fence(std::memory_order_acquire);
    return edit_word_.load(kRelaxed) == before;
}

void CaldrisControls::begin_edit() noexcept {
    // The raised count must be visible before any of the edit's stores.
    edit_word_.fetch_add(1, kRelaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void CaldrisControls::end_edit() noexcept {
    // Every store of the edit is visible before the lowered count.
    std::uint64_t word = edit_word_.load(kRelaxed);
    std::uint64_t next = 0;
    do {
        next =
            (word & kOpenMask) == 1 ? (word - 1) + (std::uint64_t{1} << kFinishedShift) : word - 1;
    } while (!edit_word_.compare_exchange_weak(word, next, std::memory_order_release, kRelaxed));
}

void CaldrisControls::store_and_set(std::uint32_t slot, ParamSetter& setter, double v) {
    FloatParam* p = params_[slot].get();
    if (p == nullptr) return;
    store_slot(slot, v);
    setter.raw_set_parameter_normalized(framework::ParamPtr(*p), static_cast<float>(v));
}

void CaldrisControls::set_value(std::uint32_t slot, ParamSetter& setter, double v) {
    const params::ParamDef* row = params::row_of(slot);
    if (row == nullptr || !std::isfinite(v)) return;
    v = numeric::clamp(v, 0.0, 1.0);
    if (is_stepped(row->kind)) v = row->normalized(row->plain(v));

    const std::uint32_t first_switch = params::slot::kEnabledFirst;
    if (slot >= first_switch && slot < first_switch + 3) {
        // Switching one realm by hand means the realms run independently.
        const EditScope edit(*this);
        store_slot(params::slot::kStageBypassMode, 1.0);
        store_and_set(slot, setter, v);
        return;
    }

    const bool solo = values_[params::slot::kStageBypassMode].load(kRelaxed) < 0.5;
    if (slot != params::slot::kEngine || !solo) {
        store_and_set(slot, setter, v);
        return;
    }

    // Solo mode: the engine decides which realm runs. The host sees one
    // gesture per realm switch; the audio side never applies a state with
    // the switches half changed.
    const double engine = row->plain(v);
    const EditScope edit(*this);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t s = first_switch + k;
        const double on = engine == static_cast<double>(k) ? 1.0 : 0.0;
        FloatParam* p = params_[s].get();
        setter.raw_begin_set_parameter(framework::ParamPtr(*p));
        store_and_set(s, setter, on);
        setter.raw_end_set_parameter(framework::ParamPtr(*p));
    }
    store_and_set(slot, setter, v);
}

void CaldrisControls::request_command(std::uint32_t slot) noexcept {
    const std::uint32_t bit = command_bit(slot);
    if (bit != 0) pending_commands_.fetch_or(bit, std::memory_order_release);
}

std::uint32_t CaldrisControls::take_pending_commands() noexcept {
    return pending_commands_.exchange(0, std::memory_order_acq_rel);
}

} // namespace quillory::caldris
