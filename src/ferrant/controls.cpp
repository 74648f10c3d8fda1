/*
 * Builds one engine's parameter group and derives the firmware values from it. The public
 * constructors both go through the private pointer constructor, where null selects the table's own
 * defaults and a setup selects the oscillator lane variant. Parameter order is the shared
 * contract: param_map pairs members with table rows by position, and firmware_params fixes the
 * byte order used by firmware and apply_firmware. mapped_cnot repeats the knob routing for a
 * single target, so its control order and scaling must agree with the settings reader's.
 */
#include "src/ferrant/controls.hpp"

#include <algorithm>
#include <cmath>

namespace ferrant {

namespace {

using fw::ParamFlags;

// The lane variant replaces name, default and flags together and takes nothing from the table row,
// but param_map still publishes it under the row's id.
fw::BoolParam make_midi_trigger(const SlotEngineSetup* slot) {
    if (!slot) return bool_param(engine_row("midi_trigger"));
    return fw::BoolParam("Legacy rate mode", slot->legacy_rate_mode,
                         fw::BoolParamOptions{}.with_flags(ParamFlags::Hidden));
}

fw::BoolParam make_bypass(const SlotEngineSetup* slot) {
    if (!slot) return bool_param(engine_row("bypass"));
    return fw::BoolParam("Bypass engine", false);
}

// Picks one setup field through a member pointer. The empty result for a null slot makes
// float_param fall back to the row's default.
std::optional<float> maybe(const SlotEngineSetup* slot, float SlotEngineSetup::*member) {
    if (!slot) return std::nullopt;
    return slot->*member;
}

// Wraps instead of limiting: 256 becomes 0 and -1 becomes 255.
std::uint8_t low_byte(int32_t v) noexcept {
    return static_cast<std::uint8_t>(v & 0xFF);
}

} // namespace

Controls::Controls() : Controls(static_cast<const SlotEngineSetup*>(nullptr)) {}

Controls::Controls(const SlotEngineSetup& slot) : Controls(&slot) {}

// Sets just the four parameters that differ between the variants; the others use their
// initializers in the class. The setup is read during construction and its pointer is not kept.
Controls::Controls(const SlotEngineSetup* slot)
    : midi_trigger(make_midi_trigger(slot)),
      wet(float_param(engine_row("wet"), maybe(slot, &SlotEngineSetup::wet))),
      gain(float_param(engine_row("gain"), maybe(slot, &SlotEngineSetup::gain))),
      bypass(make_bypass(slot)) {}

fw::ParamList Controls::param_map() {
    // Entry i receives the id of kEngineRows[i], so this order must follow the table exactly. Two
    // swapped entries would still compile and would publish each parameter under the other's id.
    const fw::ParamPtr in_order[] = {fw_n1_op,      fw_n1_a,
                                     fw_n1_b,       fw_n2_op,
                                     fw_n2_a,       fw_n2_b,
                                     fw_n3_op,      fw_n3_a,
                                     fw_n3_b,       fw_n4_op,
                                     fw_n4_a,       fw_n4_b,
                                     fw_out_l,      fw_out_r,
                                     fw_feedback,   fw_knob_0,
                                     fw_knob_1,     fw_knob_2,
                                     fw_knob_3,     fw_knob_4,
                                     fw_knob_5,     fw_knob_6,
                                     midi_trigger,  voice_limit,
                                     glissando_ms,  mpe,
                                     bend_range,    mpe_bend_range,
                                     subhex,        dyn_mode,
                                     lab_mode,      lab_clip_enabled,
                                     lab_clip_l,    lab_clip_a,
                                     lab_clip_b,    color_order,
                                     palette21,     octave_down,
                                     anna,          moth_mode,
                                     icosik,        engine_mode,
                                     su3_rate,      su3_feedback,
                                     su3_mix,       su3_twist,
                                     su3_drive,     su3_wet,
                                     su3_level,     rate,
                                     feedback,      wet,
                                     gain,          source,
                                     cnot,          cnot_toggle_ui,
                                     bypass,        engine_blend,
                                     anna_amount,   palette21_amount,
                                     subhex_amount, transform_knobs};
    // Catches a missing or extra entry, but not a wrong order.
    static_assert(std::size(in_order) == kEngineParamCount);
    fw::ParamList out;
    out.reserve(kEngineParamCount);
    for (std::size_t i = 0; i < kEngineParamCount; ++i) {
        out.push_back({std::string(kEngineRows[i].id), in_order[i], {}});
    }
    return out;
}

std::array<fw::IntParam*, kFirmwareParamCount> Controls::firmware_params() noexcept {
    // Position k here is byte k of the configuration, both when firmware reads it and when
    // apply_firmware writes it. A left-out entry would compile and leave a null pointer at the
    // end.
    return {&fw_n1_op,  &fw_n1_a,   &fw_n1_b,     &fw_n2_op,  &fw_n2_a,   &fw_n2_b,
            &fw_n3_op,  &fw_n3_a,   &fw_n3_b,     &fw_n4_op,  &fw_n4_a,   &fw_n4_b,
            &fw_out_l,  &fw_out_r,  &fw_feedback, &fw_knob_0, &fw_knob_1, &fw_knob_2,
            &fw_knob_3, &fw_knob_4, &fw_knob_5,   &fw_knob_6};
}

std::array<const fw::IntParam*, kFirmwareParamCount> Controls::firmware_params() const noexcept {
    // Reuses the list above so that the byte order is written down once. The cast only gathers
    // addresses, and the result is const again.
    const auto mutable_params = const_cast<Controls*>(this)->firmware_params();
    std::array<const fw::IntParam*, kFirmwareParamCount> out{};
    std::copy(mutable_params.begin(), mutable_params.end(), out.begin());
    return out;
}

Controls::FirmwareConfig Controls::firmware() const noexcept {
    quorl::firmware::ConfigBytes bytes{};
    const auto params = firmware_params();
    for (std::size_t k = 0; k < kFirmwareParamCount; ++k) bytes[k] = low_byte(params[k]->value());
    return FirmwareConfig::from_bytes(bytes).validated();
}

float Controls::mapped_cnot() const noexcept {
    // Only the knob assignments are replaced below, as the routing of controls to targets is what
    // matters here.
    FirmwareConfig config{}; // the factory wiring
    const fw::IntParam* knobs[] = {&fw_knob_0, &fw_knob_1, &fw_knob_2, &fw_knob_3,
                                   &fw_knob_4, &fw_knob_5, &fw_knob_6};
    bool identity = true;
    for (std::size_t t = 0; t < quorl::firmware::kControlCount; ++t) {
        config.knobs[t] = low_byte(knobs[t]->value());
        // Identity means that each target t takes control t; one differing knob is enough to need
        // the mapping.
        identity = identity && config.knobs[t] == t;
    }
    // Returns the parameter untouched, without the detour through the mapping and the narrowing
    // from double.
    if (identity) return cnot.value();

    // Maps 2..4000 to 0..1 on a log scale: 2 gives ln(1) = 0, 200 gives ln(100) / ln(2000), about
    // 0.61, and 4000 gives 1. The clamp keeps the logarithm's argument at 1 or more.
    const double circuit_rate =
        std::log(std::clamp(static_cast<double>(rate.value()), 2.0, 4000.0) * 0.5) / kLnRateSpan;
    // The positions are rate, feedback, colour, twist, drive, wet and output. Each is brought to a
    // common scale because a knob may route any of them to another target: twist -1..1 becomes
    // 0..1, and a gain of 0.35 becomes 1.
    const quorl::firmware::Controls front = {
        circuit_rate,
        feedback.value(),
        cnot.value(),
        (static_cast<double>(su3_twist.value()) + 1.0) * 0.5,
        su3_drive.value(),
        wet.value(),
        static_cast<double>(gain.value()) / 0.35,
    };
    // Index of the colour entry in that order, the place cnot itself fills in the input.
    constexpr std::size_t kColourTarget = 2;
    return static_cast<float>(config.map_normalized(front)[kColourTarget]);
}

} // namespace ferrant
