#include "modules/sarnet-dsp/engines/omni/loop_builder.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

namespace sarnet::dsp::omni {

namespace {

// The kernel's scheduling attributes (the layout of their first version),
// for the call the C library has no wrapper for here.
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    // For the ordinary class: the slice the thread asks for.
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);

constexpr int weakest_nice = 19;
// A tone builder let in by the scheduler leaves the processor again after
// this long (the shortest slice the kernel takes), so that several of them
// (one per engine) let in one after another hold up others for little.
constexpr std::uint64_t tone_slice_ns = 100'000;

// The calling thread gives way to the ordinary threads: the weakest nice
// level, with a short slice where the kernel takes one. Not the idle class:
// there a machine kept busy by ordinary work starves the thread outright
// (a tone change would never be heard), where the weakest nice level
// still gets it a small share. Needs no privileges; where refused, the
// thread keeps running as it was made.
BuilderPriority lower_own_priority() noexcept {
    SchedulingAttributes attributes;
    attributes.nice = weakest_nice;
    attributes.runtime = tone_slice_ns;
    if (syscall(SYS_sched_setattr, 0, &attributes, 0U) == 0) return BuilderPriority::nice;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), weakest_nice) == 0) {
        return BuilderPriority::nice;
    }
    return BuilderPriority::unchanged;
}

} // namespace

std::thread LoopBuilder::default_spawn(std::function<void()> body) {
    return std::thread(std::move(body));
}

std::unique_ptr<LoopBuilder> LoopBuilder::start(const Spawn& spawn, Lane lane) {
    std::unique_ptr<LoopBuilder> builder(new LoopBuilder());
    builder->jobs_ = std::make_shared<Jobs>();
    try {
        std::shared_ptr<Jobs> shared = builder->jobs_;
        builder->thread_ = spawn([shared, lane] { worker_loop(shared, lane); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    if (!builder->thread_.joinable()) return nullptr;
    clockid_t clock{};
    if (pthread_getcpuclockid(builder->thread_.native_handle(), &clock) == 0) {
        builder->cpu_clock_ = clock;
    }
    return builder;
}

LoopBuilder::~LoopBuilder() {
    stop();
}

void LoopBuilder::request_stop() {
    {
        const std::lock_guard lock(jobs_->mutex);
        jobs_->stop = true;
    }
    jobs_->wake.notify_one();
}

void LoopBuilder::stop() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

void LoopBuilder::worker_loop(const std::shared_ptr<Jobs>& shared, Lane lane) {
    pthread_setname_np(pthread_self(), builder_kernel_name);
    const BuilderPriority priority =
        lane == Lane::tones ? lower_own_priority() : BuilderPriority::unchanged;
    {
        const std::lock_guard lock(shared->mutex);
        shared->priority = priority;
    }
    // The set-up of the longest table (note 12 or 24 with the sub octave),
    // so that a new note's first wave is made at once. A tone builder makes
    // its set-ups as its waves need them: at its small share of a busy
    // processor, set-ups made ahead would hold up its stop for long.
    if (lane == Lane::notes) {
        try {
            fft::prepare_plans(43185, true);
        } catch (const std::bad_alloc&) {
            // Made on first use instead.
        }
    }
    Jobs& jobs = *shared;
    std::unique_lock lock(jobs.mutex);
    for (;;) {
        jobs.wake.wait(lock,
                       [&] { return !jobs.queue.empty() || jobs.stop || many_retired(jobs); });
        if (jobs.stop) return; // queued jobs are abandoned
        if (jobs.queue.empty()) {
            // Woken for the waves handed over: freed with the lock let go.
            lock.unlock();
            free_retired(jobs);
            lock.lock();
            continue;
        }
        const Job job = jobs.queue.front();
        jobs.queue.erase(jobs.queue.begin());
        jobs.in_progress = job;
        jobs.in_progress_wanted = true;
        ++jobs.counts.started;
        lock.unlock();
        SharedWave wave;
        try {
            wave = std::make_shared<const Wave>(job.note, job.tone);
        } catch (const std::bad_alloc&) {
            // The job is dropped; the engine asks for it again with its next change.
        }
        free_retired(jobs);
        lock.lock();
        jobs.in_progress.reset();
        if (!wave) continue;
        ++jobs.counts.finished;
        if (!jobs.in_progress_wanted) ++jobs.counts.stale;
        if (jobs.results.size() >= result_capacity) jobs.results.erase(jobs.results.begin());
        jobs.results.push_back({job.note, job.tone, std::move(wave)});
    }
}

bool LoopBuilder::many_retired(const Jobs& jobs) noexcept {
    return jobs.retire_head.load(std::memory_order_acquire) -
               jobs.retire_tail.load(std::memory_order_relaxed) >=
           retire_capacity / 2;
}

// On the worker's thread only.
void LoopBuilder::free_retired(Jobs& jobs) noexcept {
    const std::size_t head = jobs.retire_head.load(std::memory_order_acquire);
    std::size_t tail = jobs.retire_tail.load(std::memory_order_relaxed);
    for (; tail != head; ++tail) jobs.retiring[tail % retire_capacity].reset();
    jobs.retire_tail.store(tail, std::memory_order_release);
}

bool LoopBuilder::retire(SharedWave& wave) noexcept {
    Jobs& jobs = *jobs_;
    const std::size_t head = jobs.retire_head.load(std::memory_order_relaxed);
    const std::size_t tail = jobs.retire_tail.load(std::memory_order_acquire);
    if (head - tail >= retire_capacity) return false;
    // The slot is empty (freed by the worker): moving into it frees nothing.
    jobs.retiring[head % retire_capacity] = std::move(wave);
    jobs.retire_head.store(head + 1, std::memory_order_release);
    // Woken only now and then; a wake-up lost to a worker just going to
    // sleep is made up by the next wave handed over, or its next job.
    if (head + 1 - tail >= retire_capacity / 2) jobs.wake.notify_one();
    return true;
}

std::size_t LoopBuilder::retired() const noexcept {
    return jobs_->retire_head.load(std::memory_order_acquire) -
           jobs_->retire_tail.load(std::memory_order_acquire);
}

void LoopBuilder::replace_queue(Jobs& jobs, std::span<const Job> list) {
    const auto listed = [&](const Job& job) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Job& j) { return j.note == job.note && j.tone == job.tone; });
    };
    for (const Job& job : jobs.queue) {
        if (!listed(job)) ++jobs.counts.replaced;
    }
    if (jobs.in_progress) jobs.in_progress_wanted = listed(*jobs.in_progress);
    jobs.queue.clear();
    for (const Job& job : list) {
        const auto same = [&](std::uint8_t note, const Tone& tone) {
            return note == job.note && tone == job.tone;
        };
        if (jobs.in_progress && same(jobs.in_progress->note, jobs.in_progress->tone)) continue;
        if (std::any_of(jobs.results.begin(), jobs.results.end(),
                        [&](const Entry& e) { return same(e.note, e.tone); })) {
            continue;
        }
        if (jobs.queue.size() < queue_capacity) jobs.queue.push_back(job);
    }
}

// The worker is woken only when there is work for it: a submit of an
// empty list (the engine's usual one once its voices have their waves)
// would otherwise wake it for nothing at every tone change, each wake-up
// taking the caller's processor for a moment.
void LoopBuilder::submit(std::span<const Job> list) {
    bool work = false;
    {
        const std::lock_guard lock(jobs_->mutex);
        replace_queue(*jobs_, list);
        work = !jobs_->queue.empty();
    }
    if (work) jobs_->wake.notify_one();
}

bool LoopBuilder::try_submit(std::span<const Job> list) {
    bool work = false;
    {
        const std::unique_lock lock(jobs_->mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        replace_queue(*jobs_, list);
        work = !jobs_->queue.empty();
    }
    if (work) jobs_->wake.notify_one();
    return true;
}

bool LoopBuilder::collect(std::vector<Entry>& out) {
    const std::unique_lock lock(jobs_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    for (Entry& e : jobs_->results) out.push_back(std::move(e));
    jobs_->results.clear();
    return true;
}

std::size_t LoopBuilder::queued() const {
    const std::lock_guard lock(jobs_->mutex);
    return jobs_->queue.size();
}

std::chrono::nanoseconds LoopBuilder::cpu_time() const noexcept {
    timespec t{};
    if (!cpu_clock_ || !thread_.joinable() || clock_gettime(*cpu_clock_, &t) != 0) return {};
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

BuildCounts LoopBuilder::counts() const {
    const std::lock_guard lock(jobs_->mutex);
    return jobs_->counts;
}

std::optional<BuilderPriority> LoopBuilder::priority() const {
    const std::lock_guard lock(jobs_->mutex);
    return jobs_->priority;
}

bool LoopBuilder::idle() const {
    const std::lock_guard lock(jobs_->mutex);
    return jobs_->queue.empty() && !jobs_->in_progress;
}

} // namespace sarnet::dsp::omni
