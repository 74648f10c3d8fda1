/*
 * Renders one engine instance ahead of playback on a thread of its own. `Worker::spawn` creates
 * the bus, starts `thread_body` and waits for its promise; there a `Loop` repeats `cycle` until
 * `stop` is set. A cycle takes in a changed board, works out a frame budget, drains commands and
 * renders pieces through either the engine host or the graph renderer, publishing readouts and
 * views at intervals. `rendered_` is the common clock: frame indices, the piece grid and a paced
 * worker's budget and command times are all measured against it.
 */
#include "src/sarnet/worker.hpp"

#include "framework/log/log.hpp"
#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <exception>
#include <future>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace sarnet::zephyl {

namespace {

constexpr std::string_view kModule = "sarnet::zephyl::worker";
constexpr auto kIdleSleep = std::chrono::microseconds(500);
// A worker with nothing to do for this many cycles in a row (about 0.1 s)
// doubles its sleep up to `kLongestIdleSleep`, so that idle instances cost
// next to nothing; the longest sleep stays far below the shortest latency
// (1,024 frames, 21 ms at 48 kHz), so a worker woken by playback still
// renders well before its frames are due.
constexpr std::uint64_t kIdleCyclesBeforeBackoff = 200;
constexpr auto kLongestIdleSleep = std::chrono::milliseconds(8);
constexpr auto kFillPoll = std::chrono::microseconds(100);
constexpr std::uint64_t kNoVersion = ~std::uint64_t{0};
// Room reserved up front in `pending_`, so queuing up to this many waiting commands does not
// reallocate; beyond it the vector grows.
constexpr std::size_t kPendingSlots = 256;

// A timed command held back until its frame comes. `wait` is the number of frames still to render
// before it; 0 means due now.
struct Pending {
    std::uint64_t wait = 0;
    WorkerCommand command;
};

// The thread's own state; nothing here is shared.
class Loop {
  public:
    Loop(Bus& bus, BoardStore board, double rate, std::size_t capacity, bool paced)
        : bus_(bus), board_(std::move(board)), rack_(rate), rate_(rate), capacity_(capacity),
          paced_(paced) {
        pending_.reserve(kPendingSlots);
    }

    dsp::Rack& rack() noexcept { return rack_; }
    BoardAudio& board_audio() noexcept { return board_audio_; }

    // `stop` is looked at only between cycles, so a stopping thread first finishes its current
    // piece or its current sleep of at most 8 ms.
    void run() {
        while (true) {
            cycle();
            if (bus_.stop.load(std::memory_order_acquire)) return;
        }
    }

  private:
    // Decides which side renders, takes `Action` commands and supplies the readout. It compares
    // engines only and does not ask whether the racks are swapped; `is_swapped_front` is the check
    // for that.
    bool graph_plays() const noexcept {
        return board_audio_.renderer && rack_.engine.index() == board_audio_.front_engine;
    }

    // Undoes the front swap. Notes and pedal are released while the renderer still holds the
    // swapped state, and the swap comes last. Does nothing when nothing is swapped, so callers
    // need not check.
    void give_rack_back() {
        if (!board_audio_.swapped || !board_audio_.renderer) return;
        board_audio_.renderer->all_notes_off();
        board_audio_.renderer->midi_pedal(false);
        board_audio_.renderer->swap_front_rack(rack_);
        board_audio_.swapped = false;
    }

    // The rack must go back before the reset, or the host's swapped-out state would be destroyed
    // together with the renderer.
    void drop_renderer() {
        give_rack_back();
        board_audio_.renderer.reset();
        board_audio_.swapped = false;
    }

    void read_board() {
        // The version is read before the snapshot. If it moves on between the two calls, the older
        // number is the one remembered, so the next cycle sees a difference and reads again.
        const std::uint64_t version = board_.version();
        if (version == last_version_) return;
        std::optional<dsp::graph::GraphPatch> graph = board_.snapshot();
        if (!graph) {
            if (board_audio_.renderer) drop_renderer();
        } else if (const dsp::graph::Slot* front = graph->slot(0)) {
            // An engine number outside 1 to `count` - 1 falls back to engine 0. A graph without a
            // slot 0 skips this branch and leaves the present renderer as it is.
            const std::uint64_t e =
                front->engine >= 1 && front->engine < dsp::Engine::count ? front->engine : 0;
            if (!board_audio_.renderer) {
                board_audio_.renderer = std::make_unique<dsp::graph::GraphRenderer>(rate_);
                board_audio_.front_engine = e;
                board_audio_.swapped = false;
            }
            // Hand the rack back while `front_engine` still names the engine it was swapped for;
            // the swap below may then be made anew for the new front.
            if (board_audio_.front_engine != e && board_audio_.swapped) give_rack_back();
            board_audio_.front_engine = e;
            if (board_audio_.renderer->configure(*graph)) {
                drop_renderer();
            } else if (applied_) {
                update_base_patch();
                if (!board_audio_.swapped && rack_.engine.index() == board_audio_.front_engine) {
                    board_audio_.swapped = board_audio_.renderer->swap_front_rack(rack_);
                }
                board_audio_.update_controls(*applied_, std::nullopt);
            }
        }
        last_version_ = version;
    }

    // While a field engine is modulated, the racks get the stored, unmodulated patch as their
    // pitch reference; otherwise the reference is cleared. It goes to the host and to node 0
    // alike, as either may be the one playing. Call it after every change to `stored_` or
    // `modulation_`.
    void update_base_patch() {
        std::optional<std::pair<dsp::Engine, dsp::Patch>> base;
        if (stored_ && modulation_) {
            if (const std::optional<dsp::Engine> e = dsp::Engine::from_index(stored_->engine);
                e && e->is_field()) {
                base = std::pair{*e, stored_->patch};
            }
        }
        rack_.pitch_reference = base;
        if (board_audio_.renderer && board_audio_.renderer->nodes[0]) {
            board_audio_.renderer->nodes[0]->rack.pitch_reference = base;
        }
    }

    void apply_config(const WorkerConfig& c) {
        // Must run before `stored_` is overwritten, since it compares the old engine with the new
        // one. Modulation survives a new configuration of the same engine but not a change of
        // engine.
        if (!stored_ || stored_->engine != c.engine) modulation_.reset();
        stored_ = c;
        update_base_patch();
        configure(rack_, board_audio_, applied_, modulation_ ? modulation_->apply(c) : c);
    }

    // Modulation is laid over `stored_`, not over `applied_`, so successive modulations do not
    // pile up and clearing one brings the stored values back. Modulation for an engine other than
    // the stored one is dropped.
    void apply_modulation(const EngineParameterModulation& m) {
        if (!stored_ || stored_->engine != m.engine) return;
        if (m.source.kind == ModulationSource::absent || m.mask == 0) {
            modulation_.reset();
        } else {
            modulation_ = m;
        }
        update_base_patch();
        const WorkerConfig next = modulation_ ? modulation_->apply(*stored_) : *stored_;
        // The pitch reference is already updated at this point, because it can change even when
        // the resulting configuration does not.
        if (applied_ && *applied_ == next) return;
        configure(rack_, board_audio_, applied_, next);
    }

    // Runs `a` on the engine host with engine `e` selected for the call.
    void rack_action_for(std::uint64_t e, const dsp::EngineAction& a) {
        const std::optional<dsp::Engine> engine = dsp::Engine::from_index(e);
        if (!engine) return;
        const dsp::Engine selected = rack_.engine;
        rack_.engine = *engine;
        rack_.action(a);
        rack_.engine = selected;
    }

    bool is_swapped_front(std::uint64_t e) const noexcept {
        return board_audio_.renderer && board_audio_.swapped && board_audio_.front_engine == e;
    }

    // Handles the payloads that carry a `time`. The other kinds match no branch here;
    // `drain_commands` sends them to `apply_untimed` and never queues them.
    void apply_timed(const WorkerCommand& command) {
        std::visit(
            [this](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, command::Configure>) {
                    apply_config(c.config);
                } else if constexpr (std::is_same_v<T, command::Modulation>) {
                    apply_modulation(c.modulation);
                } else if constexpr (std::is_same_v<T, command::ToEngine>) {
                    if (is_swapped_front(c.engine)) {
                        board_audio_.renderer->action(0, c.action);
                    } else {
                        rack_action_for(c.engine, c.action);
                    }
                } else if constexpr (std::is_same_v<T, command::GraphAction>) {
                    if (board_audio_.renderer) board_audio_.renderer->broadcast(c.action);
                } else if constexpr (std::is_same_v<T, command::Pedal>) {
                    if (board_audio_.renderer) board_audio_.renderer->midi_pedal(c.on);
                } else if constexpr (std::is_same_v<T, command::AllNotesOff>) {
                    const auto off = dsp::EngineAction::simple(dsp::op::all_notes_off);
                    for (std::uint64_t e = 0; e < dsp::Engine::count; ++e) {
                        // The swapped front is passed over because its state sits in the renderer,
                        // where the broadcast below reaches it.
                        if (!is_swapped_front(e)) rack_action_for(e, off);
                    }
                    if (board_audio_.renderer) board_audio_.renderer->broadcast(off);
                }
            },
            command.payload);
    }

    void apply_untimed(const WorkerCommand& command) {
        if (const auto* c = std::get_if<command::ConfigureNow>(&command.payload)) {
            apply_config(c->config);
        } else if (const auto* a = std::get_if<command::Action>(&command.payload)) {
            if (graph_plays()) {
                board_audio_.renderer->action(0, a->action);
            } else {
                rack_.action(a->action);
            }
        } else if (const auto* n = std::get_if<command::NodeAction>(&command.payload)) {
            if (board_audio_.renderer) board_audio_.renderer->action(n->node, n->action);
        }
    }

    // True when a command came.
    bool drain_commands() {
        WorkerCommand command;
        bool any = false;
        while (bus_.commands.try_pop(command)) {
            any = true;
            const std::optional<std::uint64_t> time = command.time();
            // Untimed commands take effect here, ahead of timed ones that arrived earlier and
            // still wait. A pending `Configure` therefore still replaces a later `ConfigureNow`
            // once its frame comes.
            if (!time) {
                apply_untimed(command);
                continue;
            }
            // Turns an absolute frame into a distance: with 1,000 frames rendered, time 1,100
            // gives a wait of 100, and time 900 gives 0, so a late command applies before the next
            // piece instead of wrapping around.
            const std::uint64_t wait = paced_ ? (*time > rendered_ ? *time - rendered_ : 0) : *time;
            pending_.push_back({wait, command});
        }
        return any;
    }

    // Applies, in arrival order, every pending command that is due now.
    void apply_due() {
        // Compacts in place and keeps the order: waits of 0, 40, 0, 7 apply the first and third
        // command and leave 40, 7.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (pending_[i].wait == 0) {
                apply_timed(pending_[i].command);
            } else {
                pending_[kept++] = pending_[i];
            }
        }
        pending_.resize(kept);
    }

    void render_piece(std::size_t at, std::size_t n) {
        const std::span<dsp::Frame> out(buffer_.data() + at, n);
        if (graph_plays()) {
            board_audio_.renderer->render(out);
        } else {
            rack_.render(out);
        }
        // Brings every waiting command closer by the frames just rendered. The pieces end no later
        // than the nearest wait, so a command reaches 0 exactly at a piece boundary.
        for (Pending& p : pending_) p.wait -= std::min<std::uint64_t>(p.wait, n);
        for (const dsp::Frame& f : out) {
            // The ring has room for a whole cycle beyond `capacity`.
            (void)bus_.audio.try_push(AudioFrame{rendered_, f.left, f.right});
            ++rendered_;
        }
    }

    // `whole`: render only pieces that fit the budget whole.
    void render(std::uint64_t budget, bool whole) {
        std::size_t done = 0;
        while (done < budget) {
            apply_due();
            // The next cut: the grid or the next due command.
            std::uint64_t cut = worker_piece_frames - rendered_ % worker_piece_frames;
            // After `apply_due` every remaining wait is at least 1, so the cut is too and the loop
            // always advances. Example: at frame 1,000 with a wait of 100, the grid cuts after 24
            // frames; at 1,024 the wait is 76, so the next piece ends at 1,100, where the command
            // is due.
            for (const Pending& p : pending_) cut = std::min(cut, p.wait);
            // With 100 frames of budget at frame 256 and nothing pending, the cut is 128: `whole`
            // returns without rendering, while otherwise a piece of 100 frames is rendered.
            if (whole && cut > budget - done) return;
            const std::uint64_t n = std::min(cut, budget - done);
            render_piece(done, static_cast<std::size_t>(n));
            done += n;
        }
    }

    void publish() {
        std::optional<std::pair<std::uint64_t, double>> readout =
            graph_plays() ? board_audio_.renderer->front_voice_amp_readout()
                          : rack_.voice_amp_readout();
        std::uint32_t mask = 0;
        std::uint64_t engine = 0;
        EngineValues values;
        // Unless the applied engine is the modulated one, the mask stays 0 and every readout word
        // below is stored as 0, which clears the words of an earlier modulation.
        if (applied_ && modulation_ && applied_->engine == modulation_->engine) {
            mask = modulation_->mask;
            engine = applied_->engine;
            values = applied_->engine_values();
        }
        // The live voice amplitude replaces the configured value at its index; it is published
        // only if the mask covers that index.
        if (readout && readout->first < Bus::readout_count)
            values.values[readout->first] = readout->second;
        for (std::size_t i = 0; i < Bus::readout_count; ++i) {
            const std::uint64_t word =
                (mask >> i & 1u) != 0
                    ? Bus::readout_word(engine, static_cast<float>(values.values[i]))
                    : 0;
            bus_.readouts[i].store(word, std::memory_order_release);
        }

        bus_.memory.try_with(
            [this](std::optional<dsp::Snapshot>& s) { s = rack_.memory_snapshot(); });
        bus_.view.try_with([this](std::pair<std::uint64_t, dsp::View>& v) {
            if (graph_plays()) {
                bus_.mix_view.try_with(
                    [this](dsp::View& mix) { mix = board_audio_.renderer->mix_view(); });
                std::optional<dsp::View> front = board_audio_.renderer->view(0);
                v = {rack_.engine.index(), front ? std::move(*front) : dsp::View{}};
            } else {
                v = {rack_.engine.index(), rack_.view()};
            }
        });
    }

    void idle() {
        // `busy` resets only the counter; the first idle cycle after it brings the sleep back to
        // 500 µs. Past the threshold the sleeps run 1, 2, 4 and then 8 ms.
        if (idle_cycles_ < kIdleCyclesBeforeBackoff) {
            ++idle_cycles_;
            sleep_ = kIdleSleep;
        } else {
            sleep_ = std::min<std::chrono::microseconds>(sleep_ * 2, kLongestIdleSleep);
        }
        std::this_thread::sleep_for(sleep_);
    }

    void busy() noexcept { idle_cycles_ = 0; }

    void cycle() {
        rack_.set_omni_realtime(bus_.realtime.load(std::memory_order_relaxed));
        read_board();
        // Repeated every cycle, so a renderer that `read_board` has just created is set up before
        // it renders.
        if (board_audio_.renderer) {
            board_audio_.renderer->set_omni_realtime(bus_.realtime.load(std::memory_order_relaxed));
            if (applied_) {
                board_audio_.renderer->set_voice_limits(applied_->voices,
                                                        front_voice_limit(*applied_));
                board_audio_.renderer->set_midi_mode(!applied_->drone);
            }
        }

        std::uint64_t budget = worker_piece_frames;
        if (paced_) {
            const std::uint64_t consumed = bus_.consumed.load(std::memory_order_acquire);
            // Consumed 640 and rendered 600 leaves 40 frames; a worker that is level or ahead gets
            // 0 and idles.
            budget = consumed > rendered_ ? consumed - rendered_ : 0;
        }
        // After reading `consumed`: every command due before it is queued.
        if (drain_commands()) busy();

        if (budget == 0 || bus_.audio.size() >= capacity_) {
            idle();
            return;
        }
        const std::uint64_t before = rendered_;
        // Offline, a paced worker waits until the piece up to the next cut
        // fits whole, so that the pieces do not follow the audio thread's
        // timing; in real time it renders what it may at once, keeping the
        // whole latency as its lead.
        const bool whole = paced_ && !bus_.realtime.load(std::memory_order_relaxed);
        render(std::min<std::uint64_t>(budget, worker_piece_frames), whole);
        // Nothing was rendered because the next piece did not fit whole. Sleeping here keeps the
        // thread from spinning until more frames are consumed.
        if (rendered_ == before) {
            idle();
            return;
        }
        busy();
        ++cycles_;
        // `cycles_` counts only cycles that rendered, so an idle worker publishes nothing new. An
        // unpaced worker publishes whether or not `visible` is set.
        if (cycles_ % worker_publish_cycles == 0 &&
            (!paced_ || bus_.visible.load(std::memory_order_relaxed))) {
            publish();
        }
    }

    Bus& bus_;
    BoardStore board_;
    dsp::Rack rack_;
    BoardAudio board_audio_;
    // The configuration in effect, modulation included. `Loop` never assigns it directly; it only
    // hands it to `configure`. `stored_` is the same without modulation.
    std::optional<WorkerConfig> applied_;
    std::optional<WorkerConfig> stored_;
    std::optional<EngineParameterModulation> modulation_;
    std::vector<Pending> pending_;
    std::array<dsp::Frame, worker_piece_frames> buffer_{};
    double rate_;
    std::size_t capacity_;
    // Frames rendered since the start, and so the index of the next frame.
    std::uint64_t rendered_ = 0;
    std::uint64_t last_version_ = kNoVersion;
    std::uint64_t cycles_ = 0;
    std::uint64_t idle_cycles_ = 0;
    std::chrono::microseconds sleep_ = kIdleSleep;
    bool paced_;
};

// Logs why the thread ends early; a failure to log is ignored.
void report_end(const char* reason) noexcept {
    try {
        quillory::log::error(kModule, "The engine worker stopped: {}", reason);
    } catch (...) {
    }
}

void thread_body(std::shared_ptr<Bus> bus, BoardStore board, double rate, std::size_t capacity,
                 bool paced, std::promise<void> ready, WorkerHooks hooks,
                 std::shared_ptr<std::atomic<bool>> finished) noexcept {
    try {
        quillory::log::set_thread_name(worker_thread_name);
        // Declared inside the `try`, so the loop and its engines are destroyed on this thread
        // before `finished` is set below.
        std::optional<Loop> loop;
        loop.emplace(*bus, std::move(board), rate, capacity, paced);
        // Runs before the promise is fulfilled: if the hook throws, `spawn` returns none.
        if (hooks.on_start) hooks.on_start(loop->rack());
        ready.set_value();
        if (!bus->stop.load(std::memory_order_acquire)) loop->run();
        if (hooks.on_end) hooks.on_end(loop->rack(), loop->board_audio());
    } catch (const std::exception& e) {
        report_end(e.what());
    } catch (...) {
        report_end("an unknown error");
    }
    // Readers of the bus take it as stale from now on.
    bus->stop.store(true, std::memory_order_release);
    finished->store(true, std::memory_order_release);
    // `ready`, if never set, breaks here and wakes the spawning thread.
}

} // namespace

std::optional<Worker> Worker::spawn(BoardStore board, bool paced, bool offline,
                                    std::size_t capacity, double sample_rate, WorkerHooks hooks) {
    Worker worker;
    worker.bus_ = std::make_shared<Bus>(capacity);
    worker.bus_->realtime.store(!offline, std::memory_order_relaxed);
    worker.finished_ = std::make_shared<std::atomic<bool>>(false);

    std::promise<void> ready;
    std::future<void> is_ready = ready.get_future();
    try {
        if (hooks.refuse_thread) {
            // The same exception type `std::thread` throws when it cannot start, so the hook takes
            // the real failure path.
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        worker.thread_ =
            std::thread(thread_body, worker.bus_, std::move(board), sample_rate, capacity, paced,
                        std::move(ready), std::move(hooks), worker.finished_);
    } catch (const std::system_error& e) {
        quillory::log::error(kModule, "Could not start an engine worker: {}", e.what());
        return std::nullopt;
    }

    try {
        is_ready.get();
    } catch (const std::future_error&) {
        // The thread ended before it was ready; `worker` joins it.
        return std::nullopt;
    }

    if (!paced) {
        // The `finished` check ends the wait if the thread dies while filling; the caller then
        // still gets a worker, one whose `finished()` is true.
        while (worker.bus_->audio.size() < capacity && !worker.finished()) {
            std::this_thread::sleep_for(kFillPoll);
        }
    }
    return worker;
}

Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first: assigning over a joinable `std::thread` terminates
        // the program.
        stop_and_join();
        bus_ = std::move(other.bus_);
        finished_ = std::move(other.finished_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Worker::~Worker() {
    stop_and_join();
}

void Worker::stop_and_join() noexcept {
    // A moved-from worker has neither bus nor joinable thread, so this does nothing for it.
    // Otherwise `stop` must be set before the join, or the join would wait on a loop that never
    // ends.
    if (bus_) bus_->stop.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        try {
            thread_.join();
        } catch (const std::system_error&) {
            // Nothing more can be done for a thread that cannot be joined.
        }
    }
}

} // namespace sarnet::zephyl
