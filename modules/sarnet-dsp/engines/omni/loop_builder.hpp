#pragma once
// The Omni wavetable builder: one background thread per engine in real-time
// mode, computing the waves that the engine's voices are missing. The engine
// hands over the whole list of missing waves (replacing what was queued) and
// collects finished waves with a try-lock, so its audio path never waits.

#include "modules/sarnet-dsp/engines/omni/wave.hpp"

#include <chrono>
#include <condition_variable>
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

class LoopBuilder {
  public:
    static constexpr std::size_t result_capacity = 16;
    // A submit beyond this many jobs keeps the first ones (the engine asks
    // for at most one wave per voice).
    static constexpr std::size_t queue_capacity = 32;

    // Starts a thread running the given function; throws (std::system_error)
    // when no thread can be started.
    using Spawn = std::function<std::thread(std::function<void()>)>;
    static std::thread default_spawn(std::function<void()> body);

    // The builder with its thread running, or nothing when the thread cannot
    // be started (the engine then builds inline).
    static std::unique_ptr<LoopBuilder> start(const Spawn& spawn = default_spawn);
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

    // Asks the thread to end after its current wave; `stop` also joins it.
    void request_stop();
    void stop();

    // For the tests: queued jobs, and whether the worker has nothing to do.
    std::size_t queued() const;
    bool idle() const;
    // The processor time the thread has used so far: the work it did,
    // whatever else the machine was busy with (zero where it cannot be read).
    std::chrono::nanoseconds cpu_time() const noexcept;

  private:
    struct Jobs {
        mutable std::mutex mutex;
        std::condition_variable wake;
        // Reserved once: the engine's side never allocates in them.
        std::vector<Job> queue;
        std::optional<Job> in_progress;
        std::vector<Entry> results;
        bool stop = false;

        Jobs() {
            queue.reserve(queue_capacity);
            results.reserve(result_capacity);
        }
    };

    LoopBuilder() = default;
    static void worker_loop(const std::shared_ptr<Jobs>& jobs);
    static void replace_queue(Jobs& jobs, std::span<const Job> list);

    std::shared_ptr<Jobs> jobs_;
    std::thread thread_;
    std::optional<clockid_t> cpu_clock_;
};

} // namespace sarnet::dsp::omni
