// Block sizes, sample rates, block partitions and dense automation, the way
// demanding hosts and validators drive a plug-in.
#include <algorithm>

#include "tests/conformance/support.hpp"
#include "tests/process_call.hpp"

namespace {

using namespace quillory;
using namespace quillory::conformance;

// Notes and gain moves at fixed samples, the same for every partition.
std::vector<Timed> timeline(const host::Instance& instance) {
    // The samples are chosen to fall differently in the blocks. With blocks of 512, the move at
    // 700 is 188 samples into the second block, while the one at 2048 opens the fifth. 700 and 701
    // are neighbours, as are 1500 and 1501, so an event rounded to a coarser grid would show.
    const auto gain = std::make_optional(continuous_parameter(instance));
    std::vector<Timed> t = {{0, true, 0, 0.8, 60},           {700, false, gain->id, 0.4, 0},
                            {701, false, gain->id, 0.45, 0}, {1500, true, 0, 0.0, 60},
                            {1501, true, 0, 0.6, 67},        {2048, false, gain->id, 0.9, 0},
                            {3999, false, gain->id, 0.1, 0}, {4000, true, 0, 0.0, 67}};
    return t;
}

TEST_F(Conformance, EveryBlockSizeProcessesCleanly) {
    std::vector<std::int32_t> sizes = {1, 7, 13, 127};
    // The powers of two run from 1 to 8192, the largest block the instance is started with; a
    // bigger size would break that set-up. One instance takes all the sizes in turn, so what one
    // size leaves behind meets the next.
    for (std::int32_t p = 1; p <= 8192; p *= 2) sizes.push_back(p);
    for (const vst3::Uid& id : both()) {
        host::Instance instance(module(), id);
        instance.start({48000.0, 8192, vst3::kRealtime});
        for (const std::int32_t size : sizes) {
            // Three blocks' worth of input, but at least 64 samples: size 13 gets 64 and size 127
            // gets 381. Short inputs end before most of the timeline, and for size 1 only the note
            // at sample 0 lies inside.
            const auto input = noise(static_cast<std::size_t>(std::max(size * 3, 64)),
                                     static_cast<std::uint32_t>(size));
            render(instance, input, {size}, timeline(instance));
        }
        // A random size every call, seeded.
        std::mt19937 rng(2026);
        // 200 sizes averaging about 4,096 add up to some 819,000 samples, far more than the
        // 100,000 rendered.
        std::vector<std::int32_t> random_sizes;
        for (int i = 0; i < 200; ++i)
            random_sizes.push_back(std::uniform_int_distribution<std::int32_t>(1, 8192)(rng));
        render(instance, noise(100000, 7), random_sizes, timeline(instance));
    }
}

TEST_F(Conformance, EmptyBlocksFlushParametersEvenWithNullBuffers) {
    for (const vst3::Uid& id : both()) {
        host::Instance instance(module(), id);
        instance.start({});
        const auto param = continuous_parameter(instance);
        for (const bool null_buffers : {false, true}) {
            testing_support::ProcessCall call(0, 2, instance.main_channels(vst3::kInput));
            if (null_buffers) {
                call.data.outputs = nullptr;
                call.data.inputs = nullptr;
                call.data.numOutputs = 0;
                call.data.numInputs = 0;
            }
            // The two rounds use different values, so the second cannot pass on the 0.75 the first
            // one left. The change goes to the processor and is read back from the controller.
            const double value = null_buffers ? 0.25 : 0.75;
            call.changes->add(param.id, {{0, value}});
            EXPECT_EQ(instance.processor()->process(&call.data), vst3::kResultOk);
            EXPECT_NEAR(instance.controller()->getParamNormalized(param.id), value, 1e-6);
        }
    }
}

TEST_F(Conformance, SampleRatesChangeWithoutARelease) {
    // 44100 stands first and last, so the instance also has to return to its starting rate after
    // the extremes of 8000 and 768000.
    const double rates[] = {44100.0,  48000.0, 88200.0,  96000.0,
                            192000.0, 8000.0,  768000.0, 44100.0};
    for (const vst3::Uid& id : both()) {
        host::Instance instance(module(), id);
        for (const double rate : rates) {
            instance.change_setup({rate, 512, vst3::kRealtime});
            render(instance, noise(2000, static_cast<std::uint32_t>(rate)), {512, 100},
                   timeline(instance));
        }
        // Refused set-ups keep the one in force.
        vst3::ProcessSetup low{vst3::kRealtime, vst3::kSample32, 512, 7999.0};
        EXPECT_EQ(instance.processor()->setupProcessing(&low), vst3::kResultFalse);
        render(instance, noise(1000, 3), {256}, {});
    }
}

TEST_F(Conformance, BlockPartitionsDoNotChangeTheOutput) {
    std::mt19937 rng(99);
    std::vector<std::int32_t> random_sizes;
    for (int i = 0; i < 100; ++i)
        random_sizes.push_back(std::uniform_int_distribution<std::int32_t>(1, 700)(rng));
    const std::vector<std::vector<std::int32_t>> partitions = {
        {4800}, {512}, {1}, {7, 13, 127}, random_sizes};
    for (const vst3::Uid& id : both()) {
        const auto input = noise(4800, 11);
        std::vector<std::vector<float>> reference;
        for (const auto& partition : partitions) {
            // A new instance for each partition: voices or parameter values left from an earlier
            // run would change the output for reasons that have nothing to do with the block
            // sizes.
            host::Instance instance(module(), id);
            instance.start({48000.0, 4800, vst3::kOffline});
            const auto out = render(instance, input, partition, timeline(instance));
            if (reference.empty()) {
                reference = out;
            } else {
                // The comparison is exact, with no tolerance. A NaN fails it too, even at the same
                // place in both, because it does not equal itself.
                EXPECT_EQ(out, reference) << "partition starting with " << partition[0];
            }
        }
        // Silence would be the same for every partition, so the comparisons above prove something
        // only if there is sound.
        EXPECT_NE(reference[0], std::vector<float>(4800, 0.0f));
    }
}

TEST_F(Conformance, DenseRandomAutomationKeepsOutputsClean) {
    for (const vst3::Uid& id : both()) {
        host::Instance instance(module(), id);
        instance.start({96000.0, 1024, vst3::kRealtime});
        const auto params = real_parameters(instance);
        std::mt19937 rng(5);
        std::vector<Timed> t;
        const std::int64_t frames = 96000;
        // One second at 96 kHz in 3,000 steps of 32 samples, each with up to ten parameter moves
        // at random offsets inside the step.
        for (std::int64_t sub = 0; sub < frames; sub += 32) {
            const int count = std::uniform_int_distribution<int>(0, 10)(rng);
            for (int i = 0; i < count; ++i) {
                const auto& p =
                    params[std::uniform_int_distribution<std::size_t>(0, params.size() - 1)(rng)];
                t.push_back({sub + std::uniform_int_distribution<std::int64_t>(0, 31)(rng), false,
                             p.id, std::uniform_real_distribution<double>(0.0, 1.0)(rng), 0});
            }
            // A note every 4,096 samples makes 24 in all. The key is 40 + (sub % 40), so it goes
            // 40, 56, 72, 48, 64 and round again.
            if (sub % 4096 == 0)
                t.push_back({sub, true, 0, 0.9, static_cast<std::int16_t>(40 + sub % 40)});
        }
        // Offsets within a step are drawn in no order, so the events need sorting by sample. The
        // stable sort keeps events at the same sample in the order they were added, so of two
        // moves of one parameter there the later draw stays last.
        std::stable_sort(t.begin(), t.end(),
                         [](const Timed& a, const Timed& b) { return a.at < b.at; });
        render(instance, noise(static_cast<std::size_t>(frames), 17), {1024, 333, 32}, t);
    }
}

// The rack's worst Ferrant case: both Zephyl slots loaded, all three lanes
// of each playing, sixteen notes held. Every partition gives the same,
// clean output.
TEST_F(Conformance, BothFerrantSlotsPlayingSixteenNotesOnEveryLane) {
    host::Instance probe(module(), instrument());
    const std::vector<Timed> t = ferrant_chord(probe);
    const std::vector<std::vector<std::int32_t>> partitions = {{4800}, {64}, {1}, {7, 13, 127}};
    const auto input = noise(9600, 23);
    std::vector<std::vector<float>> reference;
    for (const auto& partition : partitions) {
        host::Instance instance(module(), instrument());
        instance.start({48000.0, 4800, vst3::kOffline});
        const auto out = render(instance, input, partition, t);
        if (reference.empty()) {
            reference = out;
        } else {
            EXPECT_EQ(out, reference) << "partition starting with " << partition[0];
        }
    }
    // The second slot's lanes take part: without lane B the output differs.
    std::vector<Timed> one_slot;
    for (const Timed& e : t) {
        // Notes are kept whatever their id field holds; only the parameter events that switch this
        // lane go.
        if (e.is_note || e.id != framework::param_hash("z2_osc_enabled_2")) one_slot.push_back(e);
    }
    {
        host::Instance instance(module(), instrument());
        instance.start({48000.0, 4800, vst3::kOffline});
        // Blocks of 64 gave exactly the reference in the loop above, so a difference here comes
        // from the missing lane and not from the partition.
        EXPECT_NE(render(instance, input, {64}, one_slot), reference);
    }
    // The chord sounds on both channels.
    for (const auto& channel : reference) {
        double energy = 0.0;
        // The sum starts 100 ms in, at sample 4800, so a sound at the onset alone does not count.
        // Over the 4,800 samples left, 1e-6 is a level of about -97 dB.
        for (std::size_t i = 4800; i < channel.size(); ++i)
            energy += static_cast<double>(channel[i]) * channel[i];
        EXPECT_GT(energy, 1e-6);
    }
}

} // namespace

namespace {

// The Sarnet slot alone, or every module on, with its master level moving
// mid-block: offline, the output does not depend on the block partition.
TEST_F(Conformance, SarnetPartitionsDoNotChangeTheOutput) {
    const auto hash = [](const char* id) { return framework::param_hash(id); };
    std::mt19937 rng(5);
    std::vector<std::int32_t> random_sizes;
    for (int i = 0; i < 100; ++i)
        random_sizes.push_back(std::uniform_int_distribution<std::int32_t>(1, 700)(rng));
    const std::vector<std::vector<std::int32_t>> partitions = {
        {4800}, {1}, {7, 13, 127}, random_sizes};
    for (const bool every_module : {false, true}) {
        std::vector<Timed> t = {{0, false, hash("loads"), 1.0, 0},
                                {0, true, 0, 0.8, 60},
                                {700, false, hash("s1_sz_master"), 0.4, 0},
                                {2048, false, hash("s1_sz_master"), 0.9, 0},
                                {2500, true, 0, 0.0, 60}};
        if (every_module) {
            // Inserting at the front puts the load switches ahead of the note, which is also at
            // sample 0. The other case switches load1 off so that it leaves the Sarnet slot alone;
            // here load1 is not touched.
            for (const char* id : {"load2", "loadsv", "loadcald"})
                t.insert(t.begin(), Timed{0, false, hash(id), 1.0, 0});
        } else {
            t.insert(t.begin(), Timed{0, false, hash("load1"), 0.0, 0});
        }
        std::vector<std::vector<float>> reference;
        for (const auto& partition : partitions) {
            host::Instance instance(module(), instrument());
            instance.start({48000.0, 4800, vst3::kOffline});
            // The noise is made anew for each run, but from the same seed, so all partitions get
            // the same input.
            const auto out = render(instance, noise(4800, 11), partition, t);
            if (reference.empty()) {
                reference = out;
            } else {
                EXPECT_EQ(out, reference) << "partition starting with " << partition[0]
                                          << (every_module ? ", every module" : "");
            }
        }
        EXPECT_NE(reference[0], std::vector<float>(4800, 0.0f));
    }
}

} // namespace
