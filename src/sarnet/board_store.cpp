/*
 * Keeps one immutable patch behind a shared pointer and replaces it whole. `replace` does the slow
 * work, validating, filling in defaults and allocating, before it takes the write lock, which then
 * covers only a pointer swap and two atomic stores. `snapshot` copies the pointer under the read
 * lock and clones afterwards, its reference keeping the patch alive even if a writer replaces it
 * meanwhile.
 */
#include "src/sarnet/board_store.hpp"

#include <mutex>
#include <utility>

namespace sarnet::zephyl {

std::optional<std::string> complete_params(dsp::graph::GraphPatch& patch) {
    if (std::optional<std::string> error = patch.validate()) return error;
    for (dsp::graph::Slot& slot : patch.slots) {
        const std::optional<dsp::Engine> engine = dsp::Engine::from_index(slot.engine);
        if (!engine) continue; // validation refuses these; nothing to extend
        const auto rows = dsp::spec_table(*engine);
        slot.params.reserve(rows.size());
        // Starts at the first missing row: 3 values for an engine of 8 rows gain the defaults of
        // rows 3 to 7.
        for (std::size_t k = slot.params.size(); k < rows.size(); ++k) {
            slot.params.push_back(rows[k].default_value);
        }
    }
    return std::nullopt;
}

std::uint64_t front_engine_of(const dsp::graph::GraphPatch* patch) noexcept {
    if (!patch) return 0;
    for (const dsp::graph::Slot& slot : patch->slots) {
        // The added 1 keeps engine 0, which gives 1, apart from the 0 that means no front slot.
        if (slot.id == 0) return slot.engine + 1;
    }
    return 0;
}

BoardStore::BoardStore() : shared_(std::make_shared<Shared>()) {}

std::optional<std::string> BoardStore::replace(std::optional<dsp::graph::GraphPatch> patch) {
    std::shared_ptr<const dsp::graph::GraphPatch> next;
    if (patch) {
        if (std::optional<std::string> error = complete_params(*patch)) return error;
        next = std::make_shared<const dsp::graph::GraphPatch>(std::move(*patch));
    }
    const std::uint64_t front = front_engine_of(next.get());
    {
        std::unique_lock lock(shared_->lock);
        shared_->patch.swap(next);
        shared_->front_engine.store(front, std::memory_order_release);
        // Raised after the patch and front engine are in place, so a reader that acquires this
        // version also sees a front engine at least as new.
        shared_->version.fetch_add(1, std::memory_order_acq_rel);
    }
    // `next` now holds the old patch, which is freed here, outside the lock
    // (or later by a reader still copying it).
    return std::nullopt;
}

std::optional<dsp::graph::GraphPatch> BoardStore::snapshot() const {
    std::shared_ptr<const dsp::graph::GraphPatch> held;
    {
        std::shared_lock lock(shared_->lock);
        held = shared_->patch;
    }
    if (!held) return std::nullopt;
    return held->clone();
}

} // namespace sarnet::zephyl
