#pragma once
// `Sarnet`: the MIDI router of one engine instance and the state it keeps.
// It turns the note events reaching the instance into timed commands for the
// instance's worker: to the graph as a whole while the instance's graph has
// the instance's own engine in its front slot, else to the selected engine.
// Because the selected engine may change while notes sound, the router keeps
// which engines hold each note, so that a note-off reaches every engine that
// received its note-on.
//
// Audio thread only: no allocation, no lock; commands are built on the stack
// and pushed into the worker's lock-free queue. A command that finds the
// queue full is lost and the note tables follow only what was queued, except
// for all notes off, which stays pending and goes out before anything else.

#include "framework/audio/records.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/worker.hpp"
#include "src/sarnet/worker_command.hpp"
#include "src/sarnet/worker_config.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace sarnet::zephyl {

struct Sarnet {
    static constexpr std::size_t notes = 128;
    // The engine whose repeated note-ons are counted (Material Piano).
    static constexpr std::uint64_t piano = 10;

    Sarnet(std::shared_ptr<Controls> controls, std::shared_ptr<DisplayState> display,
           Worker worker);

    // Turns a note event into worker commands. The command time is `time`
    // when `use_time` is set (the slot passes the instance's frame count),
    // else the event's own timing. Note on and off, controller 64 (sustain)
    // and controllers 120 and 123 (all sound off, all notes off) are taken;
    // every other event is ignored, as is a note-on whose velocity is not
    // finite.
    void handle_event(const quillory::framework::TimedEvent& event, bool use_time,
                      std::uint64_t time);

    // Pushes `command` into the worker's queue, after a pending all notes
    // off; false (and nothing pushed) when the queue is full.
    bool push(const WorkerCommand& command) noexcept;
    // Sends a pending all notes off; true when none is left. The slot calls
    // it once per block.
    bool flush_pending() noexcept;
    bool has_pending_all_notes_off() const noexcept { return pending_all_notes_off.has_value(); }

    // The configuration last sent to the worker by the slot; none at start.
    std::optional<WorkerConfig> last_config;
    std::shared_ptr<Controls> controls;
    std::shared_ptr<DisplayState> display;
    Worker worker;
    // Kept by the slot; 0 at start.
    std::uint64_t generation = 0;
    // Per note: bit e set while engine e (0 to 18) holds a note-on not yet
    // released.
    std::array<std::uint32_t, notes> note_engines{};
    // Per note: note-ons sent to Material Piano, and to the graph, not yet
    // released; both saturate at 65,535.
    std::array<std::uint16_t, notes> piano_holds{};
    std::array<std::uint16_t, notes> graph_holds{};
    // The time of an all notes off that found the queue full.
    std::optional<std::uint64_t> pending_all_notes_off;

  private:
    void note_on(std::uint8_t note, double velocity, std::uint64_t engine, bool graph,
                 std::uint64_t time);
    void note_off(std::uint8_t note, std::uint64_t time);
};

} // namespace sarnet::zephyl
