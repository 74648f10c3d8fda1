#pragma once
// `Worker`: the thread, named "Sarnet engines", that renders one engine
// instance (its engine host, or its patchboard graph) ahead of the audio
// thread into the audio queue of its `Bus`.
//
// Threads: `spawn` and the destructor run on the main thread (or the
// editor's, for preview workers), never on the audio thread: `spawn` waits
// until the thread is ready and, unpaced, until the first `capacity` frames
// are queued; the destructor sets `stop` and joins. The thread itself touches
// shared state only through the `Bus` (lock-free queues, atomic words,
// try-locked views) and the `BoardStore`, and lets no exception out.
//
// Pacing: a paced worker renders frame k only once the instance has consumed
// more than k frames, so it leads playback by at most the instance's latency.
// Frames are rendered in pieces cut at every 128th frame and at the exact
// frame at which a timed command is due. Offline, a paced worker renders a
// piece only once its budget covers the piece whole, so the pieces, and with
// them the output of an offline render, do not depend on how the threads are
// timed; in real time it renders as soon as frames may be rendered.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "src/sarnet/board_audio.hpp"
#include "src/sarnet/board_store.hpp"
#include "src/sarnet/bus.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace sarnet::zephyl {

inline constexpr const char* worker_thread_name = "Sarnet engines";
// Frames per rendering piece at most, and the grid the pieces are cut on.
inline constexpr std::size_t worker_piece_frames = 128;
// Readouts and views go out every this many rendering cycles.
inline constexpr std::uint64_t worker_publish_cycles = 12;

// Seams for tests and benchmarks; empty in the plug-in.
struct WorkerHooks {
    // On the worker thread, once its engine host exists and before it
    // reports ready (to put engines of one's own in, for instance).
    std::function<void(dsp::Rack&)> on_start;
    // On the worker thread after its last cycle, before its state is dropped.
    std::function<void(dsp::Rack&, BoardAudio&)> on_end;
    // Behave as when the system refuses to start another thread.
    bool refuse_thread = false;
};

class Worker {
  public:
    // Starts the thread. `capacity`: the frames the worker keeps ready (the
    // instance's latency). `paced`: render only what the instance consumed
    // (else the commands' times count frames from now and the worker keeps
    // `capacity` frames queued). `offline`: the host renders offline, so the
    // engines build inline what they would build on threads of their own.
    // None when the thread cannot be started or ends before it is ready.
    static std::optional<Worker> spawn(BoardStore board, bool paced, bool offline,
                                       std::size_t capacity, double sample_rate,
                                       WorkerHooks hooks = {});

    Worker(Worker&& other) noexcept = default;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Sets `stop` and joins the thread; it ends after its current cycle.
    ~Worker();

    const std::shared_ptr<Bus>& bus() const noexcept { return bus_; }
    // The thread has left its body (stopped, or ended by an error).
    bool finished() const noexcept {
        return finished_ && finished_->load(std::memory_order_acquire);
    }

  private:
    Worker() = default;
    void stop_and_join() noexcept;

    std::shared_ptr<Bus> bus_;
    std::shared_ptr<std::atomic<bool>> finished_;
    std::thread thread_;
};

} // namespace sarnet::zephyl
