#pragma once
// `BoardStore`: where the graph patch of one engine instance lives while the
// plug-in runs. The patchboard editor and a state load write it; the
// instance's engine worker notices each change by the version counter and
// rebuilds its graph from a snapshot; the MIDI router reads which engine
// plays in the graph's front slot. A stored patch has passed validation, and
// each of its slots holds exactly one value per parameter row.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace sarnet::zephyl {

namespace dsp = sarnet::dsp;

// Checks the patch and then extends every slot's parameter list to one value
// per row of its engine with the rows' defaults, keeping the values present.
// Gives the validation text, with the patch untouched, when the patch is
// refused; nothing when it is complete.
std::optional<std::string> complete_params(dsp::graph::GraphPatch& patch);

// The front engine word of a patch: 0 without a patch or without a slot of
// id 0, else the engine index of the first such slot plus 1.
std::uint64_t front_engine_of(const dsp::graph::GraphPatch* patch) noexcept;

// A shared handle: every copy reaches the same store. A new store is empty,
// at version 0 with front engine 0.
class BoardStore {
  public:
    BoardStore();

    // Completes and checks a given patch outside the lock; a refusal returns
    // the validation text and changes nothing. Otherwise stores the patch (or
    // empties the store for none), its front engine and a version one higher,
    // all under the write lock, and returns nothing. Editor and main thread.
    std::optional<std::string> replace(std::optional<dsp::graph::GraphPatch> patch);

    // An independent copy of the stored patch, or none. The read lock is held
    // only to take a reference; the copy is made after it is released, so a
    // writer never waits for a deep copy. Never on the audio thread.
    std::optional<dsp::graph::GraphPatch> snapshot() const;

    // Raised once by every replace that stores, emptying included. A reader
    // that sees version v and then takes a snapshot gets patch v or a later
    // one. Any thread, no lock.
    std::uint64_t version() const noexcept {
        return shared_->version.load(std::memory_order_acquire);
    }
    // Engine index + 1 of the stored patch's front slot, 0 for none; always
    // that of the patch of the current or the next version, never a mixture.
    // Any thread (the audio thread too), no lock.
    std::uint64_t front_engine() const noexcept {
        return shared_->front_engine.load(std::memory_order_acquire);
    }

    // Whether the two handles reach the same store.
    bool same_store(const BoardStore& other) const noexcept { return shared_ == other.shared_; }

  private:
    struct Shared {
        mutable std::shared_mutex lock;
        // Immutable once stored, so a reader may copy it outside the lock.
        std::shared_ptr<const dsp::graph::GraphPatch> patch;
        std::atomic<std::uint64_t> version{0};
        std::atomic<std::uint64_t> front_engine{0};
    };
    std::shared_ptr<Shared> shared_;
};

} // namespace sarnet::zephyl
