/*
 * Turns one configuration into an ordered series of calls on the engine host and, when there is
 * one, the graph renderer. `configure` takes a lent rack back if the graph's front is another
 * engine, releases the old drone note, sets up the rack, lends it out, passes the controls on and
 * strikes the new note last. The release and strike tests compare the applied configuration with
 * the next, so repeating a configuration leaves a held note sounding. This relies on `applied`
 * keeping the old configuration until the last step.
 */
#include "src/sarnet/board_audio.hpp"

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"

#include <algorithm>

namespace sarnet::zephyl {

namespace {

using dsp::Engine;

// Engines that hold `drone_note` while droning with `drone_trigger` set.
bool holds_triggered_note(std::uint64_t engine) noexcept {
    switch (engine) {
    case Engine::Chain:
    case Engine::Snowflake:
    case Engine::OmniSynth:
    case Engine::MaterialPiano:
    case Engine::Contact:
    case Engine::Ubiquitin:
        return true;
    default:
        return false;
    }
}

bool is_percolation(std::uint64_t engine) noexcept {
    return engine == Engine::PercolationOscillator;
}

// Strike and release both take their note from here, so the note-off names the note that was
// struck: 48 for Percolation Oscillator even when `drone_note` is 60.
std::uint8_t held_note(const WorkerConfig& c) noexcept {
    return is_percolation(c.engine) ? percolation_drone_note : c.drone_note;
}

// Both drones hold the same note, or neither holds one by trigger.
bool same_trigger(const WorkerConfig& a, const WorkerConfig& b) noexcept {
    return (a.drone_trigger && b.drone_trigger && a.drone_note == b.drone_note) ||
           (!a.drone_trigger && !b.drone_trigger);
}

bool releases_drone(const WorkerConfig& applied, const WorkerConfig& next) noexcept {
    if (!applied.drone) return false;
    if (applied.engine == next.engine && next.drone) {
        // Chain going from a triggered 60 to a triggered 62 gives true here, and `strikes_drone`
        // then strikes 62; staying on 60 gives false in both.
        if (applied.drone_trigger) {
            return !(next.drone_trigger && next.drone_note == applied.drone_note);
        }
        // With the old trigger off, only Percolation Oscillator still holds a note. Its trigger
        // turning on counts as a change, so 48 is released and struck again.
        return is_percolation(applied.engine) && next.drone_trigger;
    }
    return is_percolation(applied.engine) || applied.drone_trigger;
}

bool strikes_drone(const std::optional<WorkerConfig>& applied, const WorkerConfig& next) noexcept {
    if (!next.drone) return false;
    if (!is_percolation(next.engine) &&
        !(holds_triggered_note(next.engine) && next.drone_trigger)) {
        return false;
    }
    return !(applied && applied->engine == next.engine && applied->drone &&
             same_trigger(*applied, next));
}

} // namespace

std::uint64_t front_voice_limit(const WorkerConfig& c) noexcept {
    // With 0 voices an amplitude-driven front gets 1, any other kind stays at 0; 4 voices give 4
    // either way.
    return std::max<std::uint64_t>(c.voices, c.voice_amp.kind == dsp::VoiceAmp::amplitude ? 1 : 0);
}

void BoardAudio::update_controls(const WorkerConfig& config,
                                 const std::optional<WorkerConfig>& previous) {
    if (!renderer) return;
    renderer->set_voice_limits(config.voices, front_voice_limit(config));
    renderer->set_running(true);
    renderer->set_midi_mode(!config.drone);
    if (front_engine != config.engine) return;

    renderer->set_front_voice_amp(config.voice_amp);
    const EngineValues now = config.engine_values();
    if (now.count == 0) return;
    // Values of different engines cannot be compared by index, so a first configuration or an
    // engine change sends every face.
    const bool all = !previous || previous->engine != config.engine;
    const EngineValues before = all ? EngineValues{} : previous->engine_values();
    for (std::size_t i = 0; i < now.count; ++i) {
        // A NaN on either side counts as a change.
        if (!all && now.values[i] == before.values[i]) continue;
        renderer->set_face(i, dsp::graph::normalize(config.engine, i, now.values[i]));
    }
}

void configure(dsp::Rack& rack, BoardAudio& board, std::optional<WorkerConfig>& applied,
               const WorkerConfig& config) {
    const std::optional<Engine> engine = Engine::from_index(config.engine);
    if (!engine) return;

    // The graph's front changes engine: the engine host comes back from it.
    if (board.renderer && board.front_engine != config.engine && board.swapped) {
        board.renderer->all_notes_off();
        board.renderer->midi_pedal(false);
        board.renderer->swap_front_rack(rack);
        board.swapped = false;
    }

    if (applied && releases_drone(*applied, config)) {
        // The note-off has to reach the engine that struck the note, so that engine is selected
        // for this one call. The dereference holds because `applied` is only ever set after its
        // index passed the check above.
        const Engine selected = rack.engine;
        rack.engine = *Engine::from_index(applied->engine);
        rack.action(dsp::EngineAction::note_off(held_note(*applied)));
        rack.engine = selected;
    }

    rack.set_voice_limit(front_voice_limit(config));
    rack.set_midi_mode(!config.drone);
    rack.configure(*engine, config.patch, true);
    rack.set_voice_amp(config.voice_amp);

    dsp::Params material;
    material.rate = config.material[0];
    material.drive = config.material[1];
    material.yield = config.material[2];
    material.coupling = config.material[3];
    material.recovery = config.material[4];
    material.loss = config.material[5];
    material.level = config.material[6];
    material.running = true;
    material.sustain = config.sustain;
    rack.renderer.configure(material);

    rack.set_rhythm(config.rhythm);

    if (board.renderer) {
        if (!board.swapped && rack.engine.index() == board.front_engine) {
            // A refused swap leaves `swapped` false, so the next `configure` tries again.
            board.swapped = board.renderer->swap_front_rack(rack);
        }
        board.update_controls(config, applied);
    }

    if (strikes_drone(applied, config)) {
        rack.action(dsp::EngineAction::note_on(held_note(config), drone_velocity));
    }

    applied = config;
}

} // namespace sarnet::zephyl
