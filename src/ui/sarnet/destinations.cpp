/*
 * Turns destination numbers into labels, list entries and starting depths, and works out the
 * status line of a route. Parameters are read into the plain structs ModuleView and RouteValues,
 * pending host edits first, and the rules then work on those structs alone, so one view can be
 * used for many routes. Where a route has both a module and an engine destination the module one
 * wins; RouteValues::destination and route_status each apply that rule and have to agree. An
 * engine destination is packed into one integer, which decode_engine_destination unpacks and
 * checks for the labels, depths and statuses.
 */
#include "src/ui/sarnet/destinations.hpp"

#include <algorithm>
#include <cmath>

#include "framework/gui/gui_context.hpp"
#include "framework/params/param_ptr.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/sarnet/lanes.hpp"

namespace quillory::ui::sarnet {

namespace {

namespace dsp = ::sarnet::dsp;

constexpr std::array<const char*, 3> kOscillatorShort{"Osc A", "Osc B", "Osc C"};
constexpr std::array<const char*, 3> kLetters{"A", "B", "C"};

std::string enable_message(std::size_t oscillator) {
    return std::string("Enable ") + kOscillatorTitles[oscillator] + " to resume this route.";
}

RouteStatus paused(std::string message) {
    return {"Paused", std::move(message), StatusKind::Paused};
}

} // namespace

std::size_t engine_parameter_count(dsp::Engine engine) noexcept {
    if (engine == dsp::Engine::MemoryMaterial) return 8;
    // Parameters beyond the limit cannot be named by a destination, because decode refuses an
    // index at or above the limit as well.
    return std::min<std::size_t>(dsp::spec_table(engine).size(), sz::kEngineParamLimit);
}

std::optional<EngineDestination> decode_engine_destination(std::uint64_t number) noexcept {
    if (number == 0) return std::nullopt;
    // Numbers start at 1 so that 0 can mean no engine destination. With blocks of 2048 and 32,
    // number 2148 gives d = 2147: oscillator 2147 / 2048 = 1, engine 67 % 64 = 3, parameter 2147 %
    // 32 = 3.
    const std::uint64_t d = number - 1;
    const std::uint64_t e = (d / sz::kEngineBlock) % 64;
    const std::uint64_t k = d % sz::kEngineBlock;
    // The packing leaves gaps: there are 64 engine slots per oscillator but indexes above 18 are
    // refused, and parameter slots past the limit are refused too. This has to come before
    // from_index, whose result is dereferenced without a test.
    if (e > 18 || d >= static_cast<std::uint64_t>(sz::kEngineTargetMax) ||
        k >= sz::kEngineParamLimit) {
        return std::nullopt;
    }
    const dsp::Engine engine = *dsp::Engine::from_index(e);
    // The limit of this particular engine, which can only be asked once the engine is known.
    if (k >= engine_parameter_count(engine)) return std::nullopt;
    return EngineDestination{static_cast<std::size_t>(d / sz::kOscillatorBlock), engine,
                             static_cast<std::size_t>(k)};
}

// The inverse of decode_engine_destination for arguments in range. Nothing is checked, so a
// parameter past its block would land in the numbers of the next engine. Oscillator 1, engine
// index 3, parameter 3 gives 1 + 2048 + 96 + 3 = 2148.
std::uint64_t engine_destination(std::size_t oscillator, dsp::Engine engine,
                                 std::size_t parameter) noexcept {
    return 1 + sz::kOscillatorBlock * oscillator + sz::kEngineBlock * engine.index() + parameter;
}

std::string Destination::label(bool engine, std::uint64_t number) {
    if (engine) {
        const std::optional<EngineDestination> e = decode_engine_destination(number);
        if (!e) return "Unavailable engine control";
        std::string text = kOscillatorShort[e->oscillator];
        text.append(" \u00b7 ").append(e->engine.name()).append(" \u00b7 ");
        text.append(dsp::spec_table(e->engine)[e->parameter].name);
        return text;
    }
    if (number >= sz::kModDestinations.size()) return "Unavailable";
    // Mix levels and pans alternate by oscillator, so (number - 1) / 2 finds it: 3 and 4 both give
    // 1, Osc B. Numbers without a case keep the name from the shared table.
    switch (number) {
    case 1:
    case 3:
    case 5:
        return std::string(kOscillatorShort[(number - 1) / 2]) + " mix level";
    case 2:
    case 4:
    case 6:
        return std::string(kOscillatorShort[(number - 1) / 2]) + " pan";
    case 11:
        return "Rack master level";
    default:
        return std::string(sz::kModDestinations[number]);
    }
}

// The results are positions in the engine's parameter table, as destination_entries compares them
// with its table index; reordering a table means changing them here too.
std::optional<std::size_t> tuning_parameter(dsp::Engine engine) noexcept {
    switch (engine.id()) {
    case dsp::Engine::MemoryMaterial:
        return 1;
    case dsp::Engine::KickFoundry:
        return 3;
    case dsp::Engine::Airtrace:
        return 2;
    case dsp::Engine::Egress:
        return 4;
    case dsp::Engine::ThermoacousticTube:
        return 8;
    case dsp::Engine::ExcitableRing:
        return 6;
    case dsp::Engine::SolitonRacetrack:
        return 5;
    case dsp::Engine::LearningOscillator:
        return 0;
    default:
        return std::nullopt;
    }
}

std::string_view source_name(std::uint64_t source) noexcept {
    return source < sz::kModSources.size() ? sz::kModSources[source] : sz::kModSources[0];
}

Destination RouteValues::destination() const noexcept {
    if (target == 0 && engine_target != 0) {
        // Going through 32 unsigned bits stops a negative value from spreading its sign over 64
        // bits: -1 becomes 4294967295, which decode refuses because its engine slot is 63.
        return {true, static_cast<std::uint64_t>(static_cast<std::uint32_t>(engine_target))};
    }
    return {false, static_cast<std::uint64_t>(std::max(target, 0))};
}

bool RouteValues::free() const noexcept {
    return source == 0 && target == 0 && engine_target == 0 && amount == 0.0f;
}

// The first check that fails decides the text, so their order is part of the behaviour. A route to
// a disabled oscillator with no depth reads "Paused", not "Off", and bypass is reported before a
// missing depth.
RouteStatus route_status(const RouteValues& route, const ModuleView& module) {
    const RouteStatus off_choose{"Off", "Choose a source and a destination.", StatusKind::Off};
    // 1. No source.
    if (route.source == 0) return off_choose;
    enum class Normal : std::uint8_t { Plain, SharedAmp, FreeAmp, PerNoteAmp };
    Normal normal = Normal::Plain;
    // The same precedence as in RouteValues::destination: the engine branch is reached only with a
    // module target of 0.
    if (route.engine_target == 0 || route.target != 0) {
        // 2. A module destination.
        const std::int64_t v = route.target;
        if (v <= 0) return off_choose;
        if (v <= 6) {
            // Two numbers per oscillator: 3 and 4 both give 1, Oscillator B.
            const auto o = static_cast<std::size_t>((v - 1) / 2);
            if (!module.enabled[o]) return paused(enable_message(o));
        } else if (v <= 10) {
            // Two numbers per filter: 7 and 8 give 0, 9 and 10 give 1.
            const auto f = static_cast<std::size_t>((v - 7) / 2);
            if (!module.filter_enabled[f]) {
                return paused(std::string("Enable Filter ") + kLetters[f] +
                              " to resume this route.");
            }
        } else if (v >= 12 && v <= 23) {
            // Pairs A → B, A → C, B → A, B → C, C → A, C → B.
            const auto p = static_cast<std::size_t>((v - 12) % 6);
            // 12..17 and 18..23 each run through the six pairs, and the modulo folds both onto p =
            // 0..5. For v = 21, p = 3, so from = 1 and, p being odd, to = 2: B → C.
            const std::size_t from = p / 2;
            const std::size_t to = (p % 2 == 0) ? (from == 0 ? 1 : 0) : (from == 2 ? 1 : 2);
            if (!module.enabled[from]) return paused(enable_message(from));
            if (!module.enabled[to]) return paused(enable_message(to));
        } else if (v > 27) {
            // Numbers 11 and 24..27 match no branch of this chain, so they go on to the bypass and
            // depth checks without a switch of their own.
            return paused("Choose an available destination.");
        }
    } else {
        // 3. An engine destination.
        const std::optional<EngineDestination> e =
            decode_engine_destination(static_cast<std::uint32_t>(route.engine_target));
        if (!e) return paused("Choose an available engine control.");
        const std::size_t o = e->oscillator;
        // The number names an engine as well as an oscillator, so a route made for one engine is
        // reported as paused while another is loaded, even if that one has a parameter at the same
        // index.
        if (module.engines[o] != e->engine) {
            return paused("Load " + std::string(e->engine.name()) + " on " + kOscillatorTitles[o] +
                          " to resume this route.");
        }
        if (!module.enabled[o]) return paused(enable_message(o));
        // For an engine without a tuning control the optional is empty and so never equals a
        // parameter index.
        if (tuning_parameter(e->engine) == e->parameter && !module.running[o]) {
            return paused("Switch this oscillator to Rate: Free to use its manual tuning control.");
        }
        // Sources 1..4 are the envelopes. On an engine's output level they act as an amp envelope
        // and get their own wording, chosen here but used only when bypass and depth let the route
        // through.
        if (route.source >= 1 && route.source <= 4 &&
            sz::engine_target_is_output(e->engine.index(),
                                        static_cast<std::uint32_t>(e->parameter))) {
            if (e->engine == dsp::Engine::PercolationOscillator ||
                e->engine == dsp::Engine::Ubiquitin) {
                normal = Normal::SharedAmp;
            } else {
                normal = module.running[o] ? Normal::FreeAmp : Normal::PerNoteAmp;
            }
        }
    }
    // 4. Bypass.
    if (module.bypass) return paused("Turn off Sarnet Zephyl bypass to resume this route.");
    // 5. No depth.
    if (route.amount == 0.0f) {
        return {"Off", "Increase or invert the depth to apply modulation.", StatusKind::Off};
    }
    switch (normal) {
    case Normal::SharedAmp:
        // 6.
        return {"Shared amp envelope",
                "This engine mixes its voices internally; the envelope shapes their combined "
                "output.",
                StatusKind::Active};
    case Normal::FreeAmp:
        // 8.
        return {"Active", "In Free mode, this envelope is shared across the engine output.",
                StatusKind::Active};
    case Normal::PerNoteAmp:
        // 9.
        return {"Per-note amp envelope",
                "This envelope shapes each MIDI note before the notes are mixed.",
                StatusKind::Active};
    case Normal::Plain:
        break;
    }
    // 7.
    return {"Active", "This route applies modulation when the source is running.",
            StatusKind::Active};
}

ImU32 status_colour(StatusKind kind, ImU32 weak) noexcept {
    switch (kind) {
    case StatusKind::Active:
        return IM_COL32(144, 238, 144, 255);
    case StatusKind::Paused:
        return IM_COL32(255, 255, 224, 255);
    case StatusKind::Off:
        break;
    }
    return weak;
}

namespace {

bool reported_on(fw::BoolParam& param, const Gestures& gestures) {
    return gestures.current(fw::ParamPtr(param)) >= 0.5f;
}

// A pending edit is known only as a normalized value, so it is converted and rounded to the
// nearest integer; plain truncation would turn 2.9999998 into 2. With nothing pending, the
// parameter's own integer is returned without that round trip.
std::int32_t reported_int(fw::IntParam& param, const Gestures& gestures) {
    const fw::ParamPtr p(param);
    if (gestures.context() != nullptr) {
        if (gestures.context()->pending_normalized_value(p)) {
            return static_cast<std::int32_t>(std::lround(p.preview_plain(gestures.current(p))));
        }
    }
    return param.value();
}

float reported_float(fw::FloatParam& param, const Gestures& gestures) {
    const fw::ParamPtr p(param);
    if (gestures.context() != nullptr) {
        if (const std::optional<float> n = gestures.context()->pending_normalized_value(p)) {
            return param.preview_plain(*n);
        }
    }
    // The plain value itself keeps the sign of a zero.
    return param.value();
}

} // namespace

// All three instances have to exist, as their pointers are followed without a test.
ModuleView module_view(sz::ZephylControls& controls, const Gestures& gestures) {
    ModuleView view;
    for (std::size_t o = 0; o < 3; ++o) {
        view.enabled[o] = reported_on(controls.oscillators[o].osc_enabled, gestures);
        view.engines[o] = engine_of(reported_int(controls.instances[o]->engine, gestures));
        view.running[o] = reported_on(controls.instances[o]->running, gestures);
    }
    for (std::size_t f = 0; f < 2; ++f) {
        view.filter_enabled[f] = reported_on(controls.filters[f].filter_enabled, gestures);
    }
    view.bypass = reported_on(controls.bypass, gestures);
    return view;
}

RouteValues route_values(sz::ModRoute& route, const Gestures& gestures) {
    return {reported_int(route.mod_source, gestures), reported_int(route.mod_target, gestures),
            reported_int(route.mod_engine_target, gestures),
            reported_float(route.mod_amount, gestures)};
}

float default_depth(std::uint64_t source, const Destination& destination) noexcept {
    if (source < 1 || source > 4) return 0.25f;
    if (!destination.engine) {
        const std::uint64_t v = destination.number;
        return v == 1 || v == 3 || v == 5 || v == 11 ? 1.0f : 0.25f;
    }
    // An engine number that does not decode ends at the ordinary 0.25.
    const std::optional<EngineDestination> e = decode_engine_destination(destination.number);
    if (e &&
        sz::engine_target_is_output(e->engine.index(), static_cast<std::uint32_t>(e->parameter))) {
        return 1.0f;
    }
    return 0.25f;
}

// Separators and headings carry a default destination, which equals that of "Off", so a reader has
// to look at the kind before comparing destinations. A disabled oscillator keeps its choices and
// is only marked in its heading.
std::vector<DestinationEntry> destination_entries(const ModuleView& module) {
    using Kind = DestinationEntry::Kind;
    std::vector<DestinationEntry> out;
    out.push_back({Kind::Choice, "Off", {false, 0}, nullptr});
    for (std::size_t o = 0; o < 3; ++o) {
        const dsp::Engine engine = module.engines[o];
        out.push_back({Kind::Separator, {}, {}, nullptr});
        std::string heading =
            std::string(kOscillatorTitles[o]) + " \u00b7 " + std::string(engine.name());
        if (!module.enabled[o]) heading += " \u00b7 Disabled";
        out.push_back({Kind::Heading, std::move(heading), {}, nullptr});
        const auto table = dsp::spec_table(engine);
        const std::optional<std::size_t> tuning = tuning_parameter(engine);
        // The second bound guards the table access, since the count for Memory Material is a fixed
        // 8 and not taken from its table.
        for (std::size_t k = 0; k < engine_parameter_count(engine) && k < table.size(); ++k) {
            std::string text = "    " + std::string(table[k].name);
            if (tuning == k) text += " \u00b7 Free mode";
            out.push_back(
                {Kind::Choice, std::move(text), {true, engine_destination(o, engine, k)}, nullptr});
        }
    }
    out.push_back({Kind::Separator, {}, {}, nullptr});
    out.push_back({Kind::Heading, "Rack controls", {}, nullptr});
    // 27 is also the highest module destination route_status accepts, so the two limits have to
    // change together.
    for (std::uint64_t v = 1; v <= 27; ++v) {
        out.push_back({Kind::Choice,
                       Destination::label(false, v),
                       {false, v},
                       v == 1 || v == 3 || v == 5 ? kMixLevelHover : nullptr});
    }
    return out;
}

} // namespace quillory::ui::sarnet
