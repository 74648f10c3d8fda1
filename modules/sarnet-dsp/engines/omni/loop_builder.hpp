#pragma once
// The Omni wavetable builder: a background thread computing the waves that
// an engine's voices are missing. The engine hands over the whole list of
// missing waves (replacing what was queued) and collects finished waves
// with a try-lock, so its audio path never waits. In real-time mode an
// engine runs two: one for the waves silent voices wait for (notes that
// cannot sound yet), at the priority the engine was made at, and one for
// new tones of voices that keep playing their old wave meanwhile, at the
// weakest nice level, so that continuous tone changes keep the audio thread
// and the engine workers off a processor for little. Each has its own lock:
// a tone builder held up while it holds its lock holds up no new note.
// The engine also hands the builders the waves it lets go of, so that the
// audio path never frees one: a builder frees them after each wave it
// makes, or when woken for them.

#include "modules/sarnet-dsp/engines/omni/wave.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <time.h>

namespace sarnet::dsp::omni {

// The thread's name, and the shortened form the kernel can hold (15 bytes).
inline constexpr const char* builder_thread_name = "Omni oscillator loops";
inline constexpr const char* builder_kernel_name = "Omni osc loops";

struct Job {
    std::uint8_t note = 0;
    Tone tone;
};

// Which waves a builder makes: those silent voices wait for (its thread
// keeps the priority it was started at), or new tones (its thread gives way).
enum class Lane { notes, tones };

// What the builder did since it started, for the benchmarks and tests.
struct BuildCounts {
    std::uint64_t started = 0;  // jobs the thread took up
    std::uint64_t finished = 0; // waves it handed over
    // Queued jobs that a later submit dropped before they started (the
    // queue holds only the engine's newest list).
    std::uint64_t replaced = 0;
    // Waves finished after the newest submit had stopped asking for them
    // (the tone moved on while they were made; the engine may still play
    // them as the newest wave of their note).
    std::uint64_t stale = 0;
};

// Where a builder's thread got its scheduling: the weakest nice level (a
// tone builder), or as it was made (a note builder, or a tone builder the
// system refused the change).
enum class BuilderPriority { nice, unchanged };

class LoopBuilder {
  public:
    static constexpr std::size_t result_capacity = 16;
    // A submit beyond this many jobs keeps the first ones (the engine asks
    // for at most one wave per voice).
    static constexpr std::size_t queue_capacity = 32;
    // Waves handed over to be freed and not freed yet, at most.
    static constexpr std::size_t retire_capacity = 256;

    // Starts a thread running the given function; throws (std::system_error)
    // when no thread can be started.
    using Spawn = std::function<std::thread(std::function<void()>)>;
    static std::thread default_spawn(std::function<void()> body);

    // The builder with its thread running, or nothing when the thread cannot
    // be started (the engine then builds inline).
    static std::unique_ptr<LoopBuilder> start(const Spawn& spawn = default_spawn,
                                              Lane lane = Lane::notes);
    // Stops the thread and joins it: it finishes the wave in progress first.
    ~LoopBuilder();
    LoopBuilder(const LoopBuilder&) = delete;
    LoopBuilder& operator=(const LoopBuilder&) = delete;

    // Replaces the queue by `jobs`, leaving out the job in progress and
    // those already among the results.
    void submit(std::span<const Job> jobs);
    // The same without waiting: false (nothing changed) when the worker holds the lock.
    bool try_submit(std::span<const Job> jobs);
    // Moves every finished wave, oldest first, onto `out` without waiting;
    // false when the worker held the lock.
    bool collect(std::vector<Entry>& out);

    // Takes `wave` from its last owner, to be freed on the builder's thread,
    // without waiting or allocating (the engine's audio path is the only
    // caller). False, the wave left with the caller, when the hand-off is
    // full. A hand-off half full wakes the thread.
    bool retire(SharedWave& wave) noexcept;
    // For the tests: waves handed over and not freed yet.
    std::size_t retired() const noexcept;

    // Asks the thread to end after its current wave; `stop` also joins it.
    void request_stop();
    void stop();

    // For the tests: queued jobs, and whether the worker has nothing to do.
    std::size_t queued() const;
    bool idle() const;
    // The processor time the thread has used so far: the work it did,
    // whatever else the machine was busy with (zero where it cannot be read).
    std::chrono::nanoseconds cpu_time() const noexcept;
    BuildCounts counts() const;
    // Where the thread's scheduling ended up; nothing until the thread has
    // set it, as it starts.
    std::optional<BuilderPriority> priority() const;

  private:
    struct Jobs {
        mutable std::mutex mutex;
        std::condition_variable wake;
        // Reserved once: the engine's side never allocates in them.
        std::vector<Job> queue;
        std::optional<Job> in_progress;
        std::vector<Entry> results;
        bool stop = false;
        // The newest submit still lists the job in progress.
        bool in_progress_wanted = false;
        BuildCounts counts;
        std::optional<BuilderPriority> priority;
        // Waves to free: a ring written only by `retire` and emptied only by
        // the worker. What is left when the builder goes is freed with it.
        std::array<SharedWave, retire_capacity> retiring;
        std::atomic<std::size_t> retire_head{0}; // waves handed over, ever
        std::atomic<std::size_t> retire_tail{0}; // waves freed, ever

        Jobs() {
            queue.reserve(queue_capacity);
            results.reserve(result_capacity);
        }
    };

    LoopBuilder() = default;
    static void worker_loop(const std::shared_ptr<Jobs>& jobs, Lane lane);
    static void replace_queue(Jobs& jobs, std::span<const Job> list);
    static bool many_retired(const Jobs& jobs) noexcept;
    static void free_retired(Jobs& jobs) noexcept;

    std::shared_ptr<Jobs> jobs_;
    std::thread thread_;
    std::optional<clockid_t> cpu_clock_;
};

} // namespace sarnet::dsp::omni
