/*
 * Turns clicks in the editor into parameter writes and engine actions for one oscillator. Buttons
 * and setups both end in the same two calls: write, which stores a value, and engine_action, which
 * queues a command. Where a click needs both, the values are written first and the action follows.
 * The preset lists only remember a pick while they are open and apply it once the combo is closed.
 * The one state kept here between calls is the pointer to the record of drawn items.
 */
#include "src/ui/sarnet/engine_actions.hpp"

#include <algorithm>

#include "modules/rack-modulation/drag.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/factory.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/worker.hpp"
#include "src/sarnet/worker_command.hpp"

namespace quillory::ui::sarnet::engine_ui {

namespace {

// Not owned: the record must outlive its use here, until record_into is given another one or null.
// Items are only appended, so its owner has to empty it between frames.
Drawn* g_drawn = nullptr;

// The first value is an engine number; the others are parameter rows, the k that write takes, and
// must follow the row order of their engine's table.
constexpr std::uint64_t kLearningOscillator = 12;
constexpr std::size_t kLearningLevel = 12;
constexpr std::uint32_t kLearningFreeze = 15;
constexpr std::size_t kLearningCuriosity = 3;
constexpr std::size_t kContactDrone = 12;
constexpr std::size_t kLoomFreeze = 17;

// The record has to be taken straight after the button, because ImGui reports the rectangle of the
// last item only.
bool button(const char* label) {
    const bool clicked = ImGui::Button(label);
    note_item(label);
    return clicked;
}

// An engine's own buttons after the first.
struct OwnButton {
    const char* label;
    dsp::EngineAction action;
};

// Engines without an entry get an empty list and so show just the first button. The order here is
// the order on screen.
std::vector<OwnButton> own_buttons(dsp::Engine engine) {
    using dsp::EngineAction;
    switch (engine.index()) {
    case 2:
        return {{"Measure Q1", EngineAction::with_index(dsp::op::engine_action, 0)}};
    case 6:
        return {{"Cold reset", EngineAction::simple(dsp::op::cold_reset)}};
    case 8:
        return {{"Reverse", EngineAction::simple(dsp::op::reverse)}};
    case 11:
        return {{"New fuel", EngineAction::simple(dsp::op::reseed)}};
    case 12:
        return {{"New trajectory", EngineAction::simple(dsp::op::reseed)}};
    case 14:
    case 15:
        return {{"New seed", EngineAction::simple(dsp::op::reseed)}};
    case 16:
        // The two buttons differ in their op, and engine_actions relies on that to treat the step
        // differently from the new seed.
        return {{"One step", EngineAction::with_index(dsp::op::engine_action, 0)},
                {"New seed", EngineAction::simple(dsp::op::reseed)}};
    case 17:
        return {{"Restart", EngineAction::simple(dsp::op::reset)}};
    default:
        return {};
    }
}

// Only a connected editor reports. Callers do this once, after all values of a setup are written,
// not for each parameter.
void report_replaced(Target& target) {
    if (target.gestures.connected() && target.drag != nullptr) {
        ::rack_modulation::module_replaced(*target.drag);
    }
}

} // namespace

// With repeated labels the first one drawn wins. The pointer refers into the vector, so a later
// note_item can invalidate it.
const DrawnItem* Drawn::find(std::string_view label) const {
    for (const DrawnItem& item : items) {
        if (item.label == label) return &item;
    }
    return nullptr;
}

void record_into(Drawn* drawn) noexcept {
    g_drawn = drawn;
}

void note_item(std::string_view label, std::string_view text) {
    if (g_drawn == nullptr) return;
    g_drawn->items.push_back(
        {std::string(label), std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

std::shared_ptr<sz::Bus> preview_bus(const UiState& ui) {
    return ui.preview_worker ? ui.preview_worker->bus() : nullptr;
}

bool engine_action(const std::shared_ptr<sz::Bus>& preview, sz::DisplayState& display,
                   const Gestures& gestures, std::uint64_t engine,
                   const dsp::EngineAction& action) {
    // Triggers and settles are not the editor's to send.
    if (action.op == dsp::op::trigger || action.op == dsp::op::settle) return false;
    // Numbers past the last engine fall back to engine 0 and are not rejected.
    if (engine > 18) engine = 0;
    // A connected editor uses this queue alone: when it is full the result is false, and the
    // preview is not tried instead.
    if (gestures.connected()) return display.actions.try_push(sz::QueuedAction{engine, action});
    if (!preview) return false;
    sz::WorkerCommand command;
    // Unlike the queued action above, the preview command carries no engine number.
    command.payload = sz::command::Action{action};
    return preview->commands.try_push(command);
}

bool engine_action(UiState& ui, sz::DisplayState& display, const Gestures& gestures,
                   std::uint64_t engine, const dsp::EngineAction& action) {
    return engine_action(preview_bus(ui), display, gestures, engine, action);
}

bool engine_action(Target& target, const dsp::EngineAction& action) {
    return engine_action(target.preview, target.display, target.gestures, target.engine.index(),
                         action);
}

void write(Target& target, std::size_t k, float v) {
    // A row beyond the engine's parameters, or one with a null entry, is skipped for the host but
    // can still be stored locally below.
    if (target.gestures.connected() && k < target.floats.size() && target.floats[k] != nullptr) {
        fw::FloatParam& param = *target.floats[k];
        // The gesture takes a normalized value while v is in the parameter's own units, so it is
        // converted first.
        target.gestures.discrete(fw::ParamPtr(param), param.preview_normalized(v));
    }
    // Stored with a host as well, so the local copy follows what the host was given. Rows past its
    // end are ignored.
    if (k < target.ui.local_engine_values.size()) target.ui.local_engine_values[k] = v;
}

std::array<double, dsp::Patch::value_count> current_values(const Target& target,
                                                           const dsp::Patch& patch) {
    std::array<double, dsp::Patch::value_count> values = patch.values;
    if (!target.gestures.connected()) {
        for (std::size_t k = 0; k < values.size() && k < target.ui.local_engine_values.size();
             ++k) {
            // Only rows that have been set locally replace the record's value; an unset one leaves
            // it as it is.
            if (const std::optional<float> v = target.ui.local_engine_values[k]) values[k] = *v;
        }
    }
    return values;
}

// Only the wording differs: engine_actions sends the same reset op behind every one of these
// labels.
std::string_view first_button_label(dsp::Engine engine) noexcept {
    switch (engine.index()) {
    case 9:
    case 10:
    case 13:
        return "Panic";
    case 12:
        return "Rebirth / sine";
    case 14:
    case 15:
        return "Clear memory";
    case 16:
        return "Reset thread";
    default:
        return "Reset";
    }
}

void engine_actions(Target& target, std::span<const double> current) {
    const std::string first(first_button_label(target.engine));
    if (button(first.c_str())) {
        // Two engines need parameters changed along with the reset: the Learning Oscillator goes
        // back to its defaults except for the level, and Contact has its drone row set to 0.
        if (target.engine == dsp::Engine::LearningOscillator) learning_rebirth(target);
        if (target.engine == dsp::Engine::Contact) write(target, kContactDrone, 0.0f);
        engine_action(target, dsp::EngineAction::simple(dsp::op::reset));
    }
    for (const OwnButton& own : own_buttons(target.engine)) {
        ImGui::SameLine();
        if (!button(own.label)) continue;
        // Testing the engine is enough here, as its list holds a single own button.
        if (target.engine == dsp::Engine::LearningOscillator) {
            learning_mutate_targets(target, current);
        }
        // Only the single step switches the freeze row on; a new seed for the same engine leaves
        // it alone.
        if (target.engine == dsp::Engine::ColorLoom && own.action.op == dsp::op::engine_action) {
            write(target, kLoomFreeze, 1.0f);
        }
        engine_action(target, own.action);
    }
}

void learning_rebirth(Target& target) {
    const std::span<const dsp::ParamSpec> specs = dsp::spec_table(dsp::Engine::LearningOscillator);
    for (std::size_t k = 0; k < specs.size(); ++k) {
        // The level is left out so that a rebirth does not change how loud the user has set the
        // engine.
        if (k == kLearningLevel) continue;
        write(target, k, static_cast<float>(specs[k].default_value));
    }
}

void learning_mutate_targets(Target& target, std::span<const double> current) {
    write(target, kLearningFreeze, 0.0f);
    // A span too short to hold the row counts as 0 and so gets the new value too. A curiosity of
    // 0.05 becomes 0.55, while 0.3 is kept.
    const double curiosity =
        kLearningCuriosity < current.size() ? current[kLearningCuriosity] : 0.0;
    if (curiosity < 0.12) write(target, kLearningCuriosity, 0.55f);
}

void apply_factory_preset(Target& target, std::size_t index) {
    const std::span<const sz::factory::FactoryPreset> list =
        sz::factory::preset_view(target.engine.index());
    if (index >= list.size()) return;
    const std::uint64_t e = target.engine.index();
    // Below Omni Synth a setup starts from the defaults.
    if (e >= 1 && e <= 8) {
        const std::span<const dsp::ParamSpec> specs = dsp::spec_table(target.engine);
        for (std::size_t k = 0; k < specs.size(); ++k) {
            write(target, k, static_cast<float>(specs[k].default_value));
        }
    }
    // Runs after the defaults so that the setup's values win. A listed row is therefore written
    // twice for engines 1 to 8.
    for (const sz::factory::PresetValue& pair : list[index].values) {
        write(target, pair.index, static_cast<float>(pair.value));
    }
    // Engines 1 to 8 restart with the new values and Ember is reseeded; for the others a setup
    // only writes parameters.
    if (e >= 1 && e <= 8) {
        engine_action(target, dsp::EngineAction::simple(dsp::op::reset));
    } else if (target.engine == dsp::Engine::Ember) {
        engine_action(target, dsp::EngineAction::simple(dsp::op::reseed));
    }
    report_replaced(target);
}

void factory_presets(Target& target, float width, std::span<const double> current) {
    // This picker alone uses width and current; the general list below needs neither.
    if (target.engine == dsp::Engine::LearningOscillator) {
        learning_presets(target, width, current);
        return;
    }
    const std::span<const sz::factory::FactoryPreset> list =
        sz::factory::preset_view(target.engine.index());
    if (list.empty()) return;
    std::optional<std::size_t> picked;
    const bool open = ImGui::BeginCombo("##factory-setups", "Factory starting setups");
    note_item("Factory starting setups");
    if (open) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string name(list[i].name);
            // The index serves as ID, so two setups with the same name remain separate rows.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(name.c_str(), false)) picked = i;
            note_item(name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (picked) apply_factory_preset(target, *picked);
}

std::string learning_preset_face(std::span<const double> current) {
    const std::span<const sz::factory::FactoryPreset> list =
        sz::factory::preset_view(kLearningOscillator);
    // Takes the same arguments as the lookup in learning_presets, so the face and the highlighted
    // row agree.
    const std::optional<std::size_t> match =
        sz::factory::matching_preset(list, current, kLearningFreeze);
    const std::string_view name =
        match ? list[*match].name : std::string_view(sz::factory::kCustomPresetLabel);
    return "Preset \u00b7 " + std::string(name);
}

void learning_presets(Target& target, float width, std::span<const double> current) {
    const std::span<const sz::factory::FactoryPreset> list =
        sz::factory::preset_view(kLearningOscillator);
    const std::optional<std::size_t> match =
        sz::factory::matching_preset(list, current, kLearningFreeze);
    const std::string face = learning_preset_face(current);
    std::optional<std::size_t> picked;
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo("##learning-presets", face.c_str());
    note_item("learning presets", face);
    if (open) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string name(list[i].name);
            ImGui::PushID(static_cast<int>(i));
            // An empty match equals no index, so no row is highlighted when the values fit no
            // preset.
            if (ImGui::Selectable(name.c_str(), match == i)) picked = i;
            note_item(name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (!picked) return;
    // Unlike apply_factory_preset for engines 1 to 8, this writes no defaults first and sends no
    // reset: unlisted rows keep their values and the engine plays on.
    for (const sz::factory::PresetValue& pair : list[*picked].values) {
        write(target, pair.index, static_cast<float>(pair.value));
    }
    report_replaced(target);
}

} // namespace quillory::ui::sarnet::engine_ui
