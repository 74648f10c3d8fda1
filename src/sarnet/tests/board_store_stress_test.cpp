// Threaded checks of an engine instance's shared state: board store readers
// never see an older graph than the version they read, nor a front engine
// of no graph; the audio thread's reads of the seeds and the kick pattern
// never wait, whatever the editor does.

#include "src/sarnet/board_store.hpp"
#include "src/sarnet/instance_controls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace sarnet::zephyl {

namespace testing {
// Holds the locks of a `Controls` as a busy editor or state restore would.
struct ControlsLockProbe {
    static std::shared_mutex& seeds(Controls& c) { return c.seeds_lock_; }
    static std::shared_mutex& kick(Controls& c) { return c.kick_lock_; }
};
} // namespace testing

namespace {

using dsp::graph::GraphPatch;
using dsp::graph::Slot;

constexpr std::uint64_t kGraphs = 1500;

// Version u stores graph u, named by its number, except that every tenth
// version empties the store.
bool empties(std::uint64_t u) {
    return u % 10 == 0;
}
std::uint64_t front_of(std::uint64_t u) {
    return empties(u) ? 0 : u % 19 + 1;
}

GraphPatch numbered(std::uint64_t u) {
    GraphPatch g;
    g.name = std::to_string(u);
    g.layers = 2;
    g.slots = {Slot::make(0, u % 19), Slot::make(1, 0), Slot::make(3, 9)};
    for (std::uint64_t k = 0; k < 8; ++k) {
        g.routes.push_back({1, 0, dsp::graph::RouteKind::Audio, 0, 0.5, dsp::Signal::Mix});
    }
    return g;
}

TEST(BoardStoreStress, ReadersNeverSeeAnOlderGraphThanTheVersion) {
    BoardStore store;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t u = 1; u <= kGraphs; ++u) {
            const std::optional<std::string> error =
                store.replace(empties(u) ? std::nullopt : std::optional<GraphPatch>(numbered(u)));
            EXPECT_EQ(error, std::nullopt) << u;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done.store(true, std::memory_order_release);
    });

    std::atomic<std::uint64_t> snapshots{0};
    std::atomic<std::uint64_t> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, worker_copy = store] {
            // A worker's handle: a copy reaching the same store.
            BoardStore mine = worker_copy;
            std::uint64_t seen = 0;
            while (!done.load(std::memory_order_acquire)) {
                const std::uint64_t before = mine.version();
                const std::uint64_t front = mine.front_engine();
                const std::uint64_t after = mine.version();
                bool front_matches = false;
                for (std::uint64_t u = before; u <= after + 1 && !front_matches; ++u) {
                    front_matches = front_of(u) == front;
                }
                if (!front_matches) failures.fetch_add(1);

                const std::uint64_t v = mine.version();
                if (v == seen) continue;
                seen = v;
                const std::optional<GraphPatch> got = mine.snapshot();
                const std::uint64_t later = mine.version();
                snapshots.fetch_add(1);
                if (got) {
                    const std::uint64_t n = std::stoull(got->name);
                    if (n < v || n > later || got->slot(0)->engine != n % 19 ||
                        got->slots[0].params.size() !=
                            dsp::spec_table(*dsp::Engine::from_index(n % 19)).size()) {
                        failures.fetch_add(1);
                    }
                } else {
                    bool emptied = false;
                    for (std::uint64_t u = v; u <= later && !emptied; ++u) emptied = empties(u);
                    if (!emptied) failures.fetch_add(1);
                }
            }
        });
    }
    writer.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_GT(snapshots.load(), 0u);
    EXPECT_EQ(store.version(), kGraphs);
    EXPECT_EQ(store.front_engine(), front_of(kGraphs));
}

Seed marked(std::uint8_t mark) {
    Seed s{};
    s.fill(mark);
    return s;
}

// What a read of the seed of engine 5 may give: the default or a seed the
// editor wrote (every byte the same mark).
bool plausible(const Seed& s) {
    if (s == default_seed(dsp::Engine::Snowflake)) return true;
    for (std::uint8_t b : s) {
        if (b != s[0]) return false;
    }
    return true;
}

TEST(BoardStoreStress, AudioReadsOfSeedsAndPatternNeverWait) {
    const auto controls = Controls::with_engine(5);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread editor([&] {
        // The writes start once the audio thread reads: a fast editor could
        // otherwise finish before the reader looks even once.
        while (!reading.load(std::memory_order_acquire)) std::this_thread::yield();
        for (int k = 0; k < 20'000; ++k) {
            controls->set_seed(dsp::Engine::Snowflake, marked(static_cast<std::uint8_t>(k)));
            controls->advance_kick_step(static_cast<std::size_t>(k) % 16);
            if (k % 500 == 0) {
                controls->restore_seeds(SeedList(k % 3 == 0 ? 3 : 25, marked(0x5A)));
                controls->restore_kick_pattern(kDefaultKickPattern);
            }
            (void)controls->seeds();
        }
        done.store(true, std::memory_order_release);
    });
    std::atomic<std::uint64_t> got{0};
    std::atomic<std::uint64_t> failures{0};
    std::thread audio([&] {
        reading.store(true, std::memory_order_release);
        // One look after the editor is done as well, when nothing holds a lock.
        bool last = false;
        while (!last) {
            last = done.load(std::memory_order_acquire);
            if (const std::optional<Seed> s = controls->try_seed(dsp::Engine::Snowflake)) {
                got.fetch_add(1);
                if (!plausible(*s)) failures.fetch_add(1);
            }
            if (const std::optional<Steps> p = controls->try_kick_pattern()) {
                got.fetch_add(1);
                for (std::uint8_t step : *p) {
                    if (step > 2) failures.fetch_add(1);
                }
            }
        }
    });
    editor.join();
    audio.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_GT(got.load(), 0u);
}

TEST(BoardStoreStress, BusyLocksGiveNothingAtOnce) {
    const auto controls = Controls::with_engine(17);
    {
        // An editor (or a state restore) in the middle of a write: the audio
        // thread gets nothing and goes on; were it to wait, this would hang.
        std::unique_lock seeds(testing::ControlsLockProbe::seeds(*controls));
        std::unique_lock kick(testing::ControlsLockProbe::kick(*controls));
        std::thread audio([&] {
            EXPECT_FALSE(controls->try_seed(dsp::Engine::PercolationOscillator));
            EXPECT_FALSE(controls->try_kick_pattern());
        });
        audio.join();
    }
    {
        // Another reader does not keep it out.
        std::shared_lock seeds(testing::ControlsLockProbe::seeds(*controls));
        std::shared_lock kick(testing::ControlsLockProbe::kick(*controls));
        std::thread audio([&] {
            EXPECT_EQ(controls->try_seed(dsp::Engine::PercolationOscillator),
                      default_seed(dsp::Engine::PercolationOscillator));
            EXPECT_EQ(controls->try_kick_pattern(), kDefaultKickPattern);
        });
        audio.join();
    }
}

} // namespace
} // namespace sarnet::zephyl
