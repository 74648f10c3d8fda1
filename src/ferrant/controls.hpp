#pragma once
// `Controls`: the 62 host parameters of one oscillator engine of a Ferrant
// slot, the firmware block first. The sound engine reads them every block
// without locks; the editor writes the firmware block through gestures.

#include "framework/params/params.hpp"
#include "modules/quorl-dsp/firmware.hpp"
#include "src/ferrant/builders.hpp"
#include "src/ferrant/engine_table.hpp"

#include <array>
#include <cstdint>

namespace ferrant {

enum class EngineMode : std::uint8_t { Original = 0, Su3 = 1 };
enum class InputSource : std::uint8_t { Mid = 0, Left = 1, Right = 2, Side = 3 };

// What an oscillator lane of a slot changes in its engine group: "MIDI
// triggered circuit" becomes the hidden "Legacy rate mode", the engine's
// "Bypass" a plain "Bypass engine", and "Dry / wet" and "Output level" take
// the lane's defaults.
struct SlotEngineSetup {
    float wet = 0.5f;
    float gain = 0.0f;
    bool legacy_rate_mode = false;
};

// ln(2000): the span of the circuit-rate control on its log scale.
inline constexpr double kLnRateSpan = 7.600902459542082;

class Controls final : public fw::Params {
  public:
    using FirmwareConfig = quorl::firmware::FirmwareConfig;

    // The group with its own defaults (`Controls::default`).
    Controls();
    // The group as an oscillator lane of a slot holds it.
    explicit Controls(const SlotEngineSetup& slot);

    fw::IntParam fw_n1_op = int_param(engine_row("fw_n1_op"));
    fw::IntParam fw_n1_a = int_param(engine_row("fw_n1_a"));
    fw::IntParam fw_n1_b = int_param(engine_row("fw_n1_b"));
    fw::IntParam fw_n2_op = int_param(engine_row("fw_n2_op"));
    fw::IntParam fw_n2_a = int_param(engine_row("fw_n2_a"));
    fw::IntParam fw_n2_b = int_param(engine_row("fw_n2_b"));
    fw::IntParam fw_n3_op = int_param(engine_row("fw_n3_op"));
    fw::IntParam fw_n3_a = int_param(engine_row("fw_n3_a"));
    fw::IntParam fw_n3_b = int_param(engine_row("fw_n3_b"));
    fw::IntParam fw_n4_op = int_param(engine_row("fw_n4_op"));
    fw::IntParam fw_n4_a = int_param(engine_row("fw_n4_a"));
    fw::IntParam fw_n4_b = int_param(engine_row("fw_n4_b"));
    fw::IntParam fw_out_l = int_param(engine_row("fw_out_l"));
    fw::IntParam fw_out_r = int_param(engine_row("fw_out_r"));
    fw::IntParam fw_feedback = int_param(engine_row("fw_feedback"));
    fw::IntParam fw_knob_0 = int_param(engine_row("fw_knob_0"));
    fw::IntParam fw_knob_1 = int_param(engine_row("fw_knob_1"));
    fw::IntParam fw_knob_2 = int_param(engine_row("fw_knob_2"));
    fw::IntParam fw_knob_3 = int_param(engine_row("fw_knob_3"));
    fw::IntParam fw_knob_4 = int_param(engine_row("fw_knob_4"));
    fw::IntParam fw_knob_5 = int_param(engine_row("fw_knob_5"));
    fw::IntParam fw_knob_6 = int_param(engine_row("fw_knob_6"));
    fw::BoolParam midi_trigger; // set by the constructors
    fw::IntParam voice_limit = int_param(engine_row("voice_limit"));
    fw::FloatParam glissando_ms = float_param(engine_row("glissando_ms"));
    fw::BoolParam mpe = bool_param(engine_row("mpe"));
    fw::FloatParam bend_range = float_param(engine_row("bend_range"));
    fw::FloatParam mpe_bend_range = float_param(engine_row("mpe_bend_range"));
    fw::BoolParam subhex = bool_param(engine_row("subhex"));
    fw::IntParam dyn_mode = int_param(engine_row("dyn_mode"));
    fw::IntParam lab_mode = int_param(engine_row("lab_mode"));
    fw::BoolParam lab_clip_enabled = bool_param(engine_row("lab_clip_enabled"));
    fw::FloatParam lab_clip_l = float_param(engine_row("lab_clip_l"));
    fw::FloatParam lab_clip_a = float_param(engine_row("lab_clip_a"));
    fw::FloatParam lab_clip_b = float_param(engine_row("lab_clip_b"));
    fw::IntParam color_order = int_param(engine_row("color_order"));
    fw::BoolParam palette21 = bool_param(engine_row("palette21"));
    fw::BoolParam octave_down = bool_param(engine_row("octave_down"));
    fw::BoolParam anna = bool_param(engine_row("anna"));
    fw::IntParam moth_mode = int_param(engine_row("moth_mode"));
    fw::BoolParam icosik = bool_param(engine_row("icosik"));
    fw::EnumParam<EngineMode> engine_mode = enum_param<EngineMode>(engine_row("engine_mode"));
    fw::FloatParam su3_rate = float_param(engine_row("su3_rate"));
    fw::FloatParam su3_feedback = float_param(engine_row("su3_feedback"));
    fw::FloatParam su3_mix = float_param(engine_row("su3_mix"));
    fw::FloatParam su3_twist = float_param(engine_row("su3_twist"));
    fw::FloatParam su3_drive = float_param(engine_row("su3_drive"));
    fw::FloatParam su3_wet = float_param(engine_row("su3_wet"));
    fw::FloatParam su3_level = float_param(engine_row("su3_level"));
    fw::FloatParam rate = float_param(engine_row("rate"));
    fw::FloatParam feedback = float_param(engine_row("feedback"));
    fw::FloatParam wet;  // set by the constructors
    fw::FloatParam gain; // set by the constructors
    fw::EnumParam<InputSource> source = enum_param<InputSource>(engine_row("source"));
    fw::FloatParam cnot = float_param(engine_row("cnot"));
    fw::BoolParam cnot_toggle_ui = bool_param(engine_row("cnot_toggle_ui"));
    fw::BoolParam bypass; // set by the constructors
    fw::FloatParam engine_blend = float_param(engine_row("engine_blend"));
    fw::FloatParam anna_amount = float_param(engine_row("anna_amount"));
    fw::FloatParam palette21_amount = float_param(engine_row("palette21_amount"));
    fw::FloatParam subhex_amount = float_param(engine_row("subhex_amount"));
    fw::BoolParam transform_knobs = bool_param(engine_row("transform_knobs"));

    // The 62 entries in table order, with empty groups.
    fw::ParamList param_map() override;

    // The firmware parameters in byte order (`fw_n1_op` first, `fw_knob_6` last).
    std::array<fw::IntParam*, kFirmwareParamCount> firmware_params() noexcept;
    std::array<const fw::IntParam*, kFirmwareParamCount> firmware_params() const noexcept;

    // The configuration as the engine reads it: the low byte of each
    // firmware parameter's value, validated. Lock-free, no allocation.
    FirmwareConfig firmware() const noexcept;

    // The CNOT amount the engine applies: `cnot` itself under the identity
    // knob assignment, else the value the assignment routes to the "Colour"
    // target. Lock-free, no allocation.
    float mapped_cnot() const noexcept;

    // Writes the configuration, validated, into the 22 firmware parameters:
    // one complete gesture (begin, set normalized, end) per parameter, in
    // byte order, whether or not a value changes. The context is anything
    // with the editor context's three raw gesture operations on a ParamPtr.
    template <typename Context>
    void apply_firmware(Context& context, const FirmwareConfig& config) {
        const quorl::firmware::ConfigBytes bytes = config.validated().to_bytes();
        const auto params = firmware_params();
        for (std::size_t k = 0; k < kFirmwareParamCount; ++k) {
            const fw::ParamPtr p(*params[k]);
            context.raw_begin_set_parameter(p);
            context.raw_set_parameter_normalized(p, params[k]->range().normalize(bytes[k]));
            context.raw_end_set_parameter(p);
        }
    }

  private:
    explicit Controls(const SlotEngineSetup* slot);
};

} // namespace ferrant
