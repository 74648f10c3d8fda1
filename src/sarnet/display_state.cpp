/*
 * Hands Memory Material snapshots to a reader by two routes: the live one in the linked worker's
 * bus and a compact copy guarded by a sequence counter. `publish` makes the counter odd, writes
 * the words and makes it even again; `read` accepts its copy only if the counter was even and
 * unchanged around it. The link to the bus has its own lock, apart from the compact frame.
 */
#include "src/sarnet/display_state.hpp"

#include <utility>

namespace sarnet::zephyl {

namespace {

constexpr std::size_t positions = dsp::Material::masses;
constexpr std::size_t links = dsp::Material::springs;
// Where each group of state values starts in the compact frame.
constexpr std::size_t offset_at = positions;
constexpr std::size_t hardening_at = offset_at + links;
constexpr std::size_t peak_at = hardening_at + links;
constexpr std::size_t energy_at = peak_at + 1;
constexpr std::size_t coupling_at = energy_at + 1;
// Ties the layout to the array size: the positions and two groups of links must come to 20, with
// peak, energy and coupling filling the last three places.
static_assert(coupling_at + 1 == DisplayState::value_count);

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

void DisplayState::publish(const dsp::Snapshot& s) {
    const std::lock_guard writer(publish_mutex_);
    const std::uint64_t start = sequence.load(relaxed);
    sequence.store(start + 1, relaxed);
    // Keeps the data stores below from becoming visible ahead of the odd count. Without it a
    // reader could pick up new words and still find the old even count.
    std::atomic_thread_fence(std::memory_order_release);

    const auto put = [this](std::size_t i, double v) {
        values_[i].store(static_cast<float>(v), relaxed);
    };
    for (std::size_t i = 0; i < positions; ++i) put(i, s.position[i]);
    for (std::size_t i = 0; i < links; ++i) put(offset_at + i, s.offset[i]);
    for (std::size_t i = 0; i < links; ++i) put(hardening_at + i, s.hardening[i]);
    put(peak_at, s.peak);
    put(energy_at, s.energy);
    put(coupling_at, s.coupling);
    // Oldest sample first.
    for (std::size_t i = 0; i < scope_size; ++i) {
        // `scope_pos` is the oldest sample: at 5, entry 0 takes sample 5, entry 122 takes 127 and
        // entry 123 wraps to sample 0. `read` therefore reports a `scope_pos` of 0.
        scope_[i].store(s.scope[(s.scope_pos + i) % scope_size], relaxed);
    }
    steps_.store(s.frames, relaxed);
    flags_.store((s.fault ? fault_flag : 0u) | (s.running ? running_flag : 0u), relaxed);

    sequence.store(start + 2, std::memory_order_release);
}

void DisplayState::read(dsp::Snapshot& out) const {
    // The live snapshot, when the link and the worker's memory are free.
    {
        std::shared_lock link_lock(bus_mutex_, std::try_to_lock);
        if (link_lock.owns_lock() && bus_) {
            // Getting the lock is not enough, since the worker may not have stored a snapshot yet;
            // only a real copy skips the compact frame.
            bool copied = false;
            bus_->memory.try_with([&](const std::optional<dsp::Snapshot>& live) {
                if (live) {
                    out = *live;
                    copied = true;
                }
            });
            if (copied) return;
        }
    }

    const std::uint64_t start = sequence.load(std::memory_order_acquire);
    if (start % 2 != 0) return;
    // The words go into locals first, so `out` is untouched if the check after the copy fails.
    std::array<float, value_count> values;
    std::array<float, scope_size> scope;
    for (std::size_t i = 0; i < value_count; ++i) values[i] = values_[i].load(relaxed);
    for (std::size_t i = 0; i < scope_size; ++i) scope[i] = scope_[i].load(relaxed);
    const std::uint64_t steps = steps_.load(relaxed);
    const std::uint32_t flags = flags_.load(relaxed);
    // Pairs with the release fence in `publish`: if any word above came from a newer write, the
    // counter load below sees that write's count and the copy is dropped.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(relaxed) != start) return;

    for (std::size_t i = 0; i < positions; ++i) out.position[i] = values[i];
    for (std::size_t i = 0; i < links; ++i) out.offset[i] = values[offset_at + i];
    for (std::size_t i = 0; i < links; ++i) out.hardening[i] = values[hardening_at + i];
    out.peak = values[peak_at];
    out.energy = values[energy_at];
    out.coupling = values[coupling_at];
    out.scope = scope;
    out.scope_pos = 0;
    out.frames = steps;
    out.fault = (flags & fault_flag) != 0;
    out.running = (flags & running_flag) != 0;
}

void DisplayState::link(std::shared_ptr<Bus> bus) {
    std::shared_ptr<Bus> previous;
    {
        const std::unique_lock lock(bus_mutex_);
        previous = std::exchange(bus_, std::move(bus));
    }
    // The old bus (and perhaps its last owner) goes outside the lock.
}

std::shared_ptr<Bus> DisplayState::bus() const {
    const std::shared_lock lock(bus_mutex_);
    return bus_;
}

std::shared_ptr<Bus> DisplayState::try_bus() const {
    const std::shared_lock lock(bus_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    return bus_;
}

} // namespace sarnet::zephyl
