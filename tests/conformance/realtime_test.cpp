// What the process call does besides processing: it must not allocate, and
// the only lock it may wait for is the plug-in lock. Both are watched by
// replacing operator new and pthread_mutex_lock in this program, armed only
// on the audio thread and only inside the call.
#include <atomic>
#include <thread>

#include "tests/conformance/support.hpp"
#include "tests/realtime_watch.hpp"

namespace {
using namespace quillory::realtime_watch;

using namespace quillory;
using namespace quillory::conformance;

TEST_F(Conformance, OrdinaryProcessCallsAllocateNothingAndLockOnlyThePluginLock) {
    for (const vst3::Uid& id : both()) {
        host::Instance instance(module(), id);
        instance.start({48000.0, 512, vst3::kRealtime});
        const auto params = real_parameters(instance);
        // The watch sees into the plug-in file: its state save allocates, and
        // its process calls take the plug-in lock.
        arm();
        instance.get_state();
        disarm();
        ASSERT_GT(allocations(), 0);
        int calls = 0;
        int total_locks = 0;
        instance.before_process = [&] { arm(); };
        instance.after_process = [&] {
            disarm();
            ++calls;
        };
        std::thread audio([&] {
            std::mt19937 rng(3);
            const auto input = noise(512, 9);
            std::vector<std::vector<float>> out(2, std::vector<float>(512));
            const float* in[] = {input[0].data(), input[1].data()};
            float* o[] = {out[0].data(), out[1].data()};
            const bool effect = instance.main_channels(vst3::kInput) > 0;
            for (int block = 0; block < 200; ++block) {
                std::vector<host::ParameterPoint> points;
                for (int k = 0; k < 16; ++k) {
                    const auto& p = params[std::uniform_int_distribution<std::size_t>(
                        0, params.size() - 1)(rng)];
                    points.push_back({p.id,
                                      std::uniform_int_distribution<std::int32_t>(0, 511)(rng),
                                      std::uniform_real_distribution<double>(0, 1)(rng)});
                }
                const vst3::Event events[] = {host::note_on(block % 512, 60, 1.0f),
                                              host::note_off(300, 60)};
                instance.process(effect ? std::span<const float* const>(in)
                                        : std::span<const float* const>(),
                                 o, 512, points, events);
                EXPECT_EQ(allocations(), 0) << "block " << block;
                // One plug-in lock per piece: at most one piece per point, plus one.
                EXPECT_LE(locks.load(), 17) << "block " << block;
                total_locks += locks.load();
            }
        });
        audio.join();
        EXPECT_EQ(calls, 200);
        EXPECT_GE(total_locks, 200);
    }
}

// Loading both Zephyl slots and playing sixteen notes on all six lanes
// allocates nothing either.
TEST_F(Conformance, BothFerrantSlotsPlayingAllocateNothing) {
    host::Instance instance(module(), instrument());
    instance.start({48000.0, 512, vst3::kRealtime});
    const std::vector<Timed> timeline = ferrant_chord(instance);
    instance.before_process = [&] { arm(); };
    instance.after_process = [&] { disarm(); };
    std::thread audio([&] {
        std::vector<std::vector<float>> out(2, std::vector<float>(512));
        float* o[] = {out[0].data(), out[1].data()};
        for (std::int64_t block = 0; block < 40; ++block) {
            std::vector<host::ParameterPoint> points;
            std::vector<vst3::Event> events;
            for (const Timed& t : timeline) {
                if (t.at / 512 != block) continue;
                const auto offset = static_cast<std::int32_t>(t.at % 512);
                if (!t.is_note) {
                    points.push_back({t.id, offset, t.value});
                } else {
                    events.push_back(
                        t.value > 0 ? host::note_on(offset, t.pitch, static_cast<float>(t.value))
                                    : host::note_off(offset, t.pitch));
                }
            }
            instance.process({}, o, 512, points, events);
            EXPECT_EQ(allocations(), 0) << "block " << block;
            EXPECT_TRUE(clean_output(out, 0, 512, 0)) << "block " << block;
        }
    });
    audio.join();
}

} // namespace

namespace {

// The Sarnet slot on with its three engines switched on, notes in every
// block and its master level moving: the process call still allocates
// nothing and locks only the plug-in lock, while the engine workers render
// on their own threads.
TEST_F(Conformance, SarnetPlayingAllocatesNothingAndLocksOnlyThePluginLock) {
    host::Instance instance(module(), instrument());
    instance.start({48000.0, 512, vst3::kRealtime});
    const auto hash = [](const char* id) { return quillory::framework::param_hash(id); };
    std::vector<float> left(512), right(512);
    float* o[] = {left.data(), right.data()};
    const host::ParameterPoint setup[] = {{hash("loads"), 0, 1.0},
                                          {hash("s1_sz_osc_enabled_2"), 0, 1.0},
                                          {hash("s1_sz_osc_enabled_3"), 0, 1.0}};
    instance.process({}, o, 512, setup);
    instance.before_process = [&] { arm(); };
    instance.after_process = [&] { disarm(); };
    std::thread audio([&] {
        for (int block = 0; block < 200; ++block) {
            const host::ParameterPoint points[] = {
                {hash("s1_sz_master"), block % 512, (block % 10) / 10.0}};
            const vst3::Event events[] = {
                host::note_on(block % 512, static_cast<std::int16_t>(48 + block % 24), 1.0f),
                host::note_off(300, static_cast<std::int16_t>(48 + (block + 12) % 24))};
            instance.process({}, o, 512, points, events);
            EXPECT_EQ(allocations(), 0) << "block " << block;
            EXPECT_LE(locks.load(), 3) << "block " << block;
        }
    });
    audio.join();
}

} // namespace
