/*
 * Routes incoming notes and controllers to the worker's queue, and remembers per note who was sent
 * a note-on. handle_event settles the time, the selected engine and whether the graph takes part,
 * then hands notes to note_on or note_off, which send through push. Their tables change only once
 * the queue has accepted a command, so they mirror what the worker will receive. All notes off is
 * the exception: it empties the tables at once and may wait in pending_all_notes_off, which push
 * sends ahead of newer commands.
 */
#include "src/sarnet/router.hpp"

#include "modules/sarnet-dsp/engines/engine_action.hpp"

#include <cmath>
#include <utility>

namespace sarnet::zephyl {

namespace {

using quillory::framework::TimedEvent;

constexpr std::uint8_t kSustain = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::uint16_t kMostHolds = 0xFFFF;

// Stopping at the limit avoids a wrap to 0, which would make a held note look released.
void count_up(std::uint16_t& n) noexcept {
    if (n < kMostHolds) ++n;
}
void count_down(std::uint16_t& n) noexcept {
    if (n > 0) --n;
}

WorkerCommand to_engine(std::uint64_t engine, const dsp::EngineAction& a,
                        std::uint64_t time) noexcept {
    return WorkerCommand{command::ToEngine{engine, a, time}};
}

} // namespace

Sarnet::Sarnet(std::shared_ptr<Controls> c, std::shared_ptr<DisplayState> d, Worker w)
    : controls(std::move(c)), display(std::move(d)), worker(std::move(w)) {}

bool Sarnet::flush_pending() noexcept {
    if (!pending_all_notes_off) return true;
    if (!worker.bus()->commands.try_push(
            WorkerCommand{command::AllNotesOff{*pending_all_notes_off}})) {
        return false;
    }
    // Cleared only after the queue accepted it; on a full queue the time stays for the next
    // attempt.
    pending_all_notes_off.reset();
    return true;
}

bool Sarnet::push(const WorkerCommand& command) noexcept {
    // Nothing overtakes a pending all notes off, or it would release it.
    if (!flush_pending()) return false;
    return worker.bus()->commands.try_push(command);
}

void Sarnet::note_on(std::uint8_t note, double velocity, std::uint64_t engine, bool graph,
                     std::uint64_t time) {
    const dsp::EngineAction on = dsp::EngineAction::note_on(note, velocity);
    if (graph) {
        // A note sent to the graph leaves note_engines alone, so its release goes to the graph and
        // not to the selected engine.
        if (push(WorkerCommand{command::GraphAction{on, time}})) count_up(graph_holds[note]);
        return;
    }
    if (!push(to_engine(engine, on, time))) return;
    // Repeating a note-on leaves the bit as it was, so for engines other than the piano a single
    // note-off ends the hold.
    note_engines[note] |= 1u << engine;
    if (engine == piano) count_up(piano_holds[note]);
}

void Sarnet::note_off(std::uint8_t note, std::uint64_t time) {
    const dsp::EngineAction off = dsp::EngineAction::note_off(note);
    if (graph_holds[note] > 0 && push(WorkerCommand{command::GraphAction{off, time}})) {
        count_down(graph_holds[note]);
    }
    const std::uint32_t holders = note_engines[note];
    // The selected engine plays no part here: with engines 3 and 10 holding the note, the mask is
    // 0x408 and both get the note-off.
    for (std::uint64_t e = 0; e < dsp::Engine::count; ++e) {
        if ((holders >> e & 1u) == 0) continue;
        // When the queue is full the bit stays set, so a later note-off for this note tries this
        // engine again.
        if (!push(to_engine(e, off, time))) continue;
        if (e == piano) {
            // After two note-ons the count is 2: the first note-off lowers it to 1 and keeps the
            // bit, the second finds 1 and clears it.
            const std::uint16_t before = piano_holds[note];
            count_down(piano_holds[note]);
            if (before > 1) continue;
        }
        note_engines[note] &= ~(1u << e);
    }
}

void Sarnet::handle_event(const TimedEvent& event, bool use_time, std::uint64_t given) {
    const std::uint64_t time = use_time ? given : event.timing;
    const std::uint64_t engine = controls->current_engine().index();
    // The board gives the front engine's index plus one and 0 for no graph, so an empty board
    // cannot match engine 0.
    const bool graph = controls->board.front_engine() == engine + 1;

    switch (event.kind) {
    case TimedEvent::Kind::NoteOn:
    case TimedEvent::Kind::NoteOff: {
        // The note indexes tables of 128 entries, so larger numbers must stop here.
        if (event.note >= notes) return;
        const float velocity = event.value;
        if (event.kind == TimedEvent::Kind::NoteOn) {
            // As the slot's own note tables: such a note-on is no event.
            if (!std::isfinite(velocity)) return;
            // A note-on with velocity zero or below falls through and is handled as a note-off.
            if (velocity > 0.0f) {
                note_on(event.note, static_cast<double>(velocity), engine, graph, time);
                return;
            }
        }
        note_off(event.note, time);
        return;
    }
    case TimedEvent::Kind::ControlChange:
        break;
    default:
        return;
    }

    switch (event.controller()) {
    case kSustain: {
        // A value that is not a number counts as up.
        const bool down = event.value >= 0.5f;
        // With the graph in front, pedal down goes to the graph alone, but pedal up goes on to the
        // selected engine too, so a down it was sent earlier is followed by an up.
        if (graph) {
            (void)push(WorkerCommand{command::Pedal{time, down}});
            if (down) return;
        }
        (void)push(
            to_engine(engine, dsp::EngineAction::simple(dsp::op::pedal, down ? 1 : 0), time));
        return;
    }
    case kAllSoundOff:
    case kAllNotesOff:
        // The tables are cleared either way: a push that does not fit stays
        // pending (a newer one takes its place) and goes out first later.
        pending_all_notes_off = time;
        (void)flush_pending();
        // With empty tables, note-offs arriving later for the silenced notes find no holder and
        // push nothing.
        note_engines.fill(0);
        piano_holds.fill(0);
        graph_holds.fill(0);
        return;
    default:
        return;
    }
}

} // namespace sarnet::zephyl
