// The Sarnet Zephyl slot playing in the real Quillory.so: its latency, its
// sound after that latency, and its "Sarnet engines" worker threads, which
// live exactly as long as the processing set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "framework/params/plugin_state.hpp"
#include "framework/wrapper/param_registry.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/sarnet/graph_json/graph_json.hpp"
#include "tools/quillory-host/instance.hpp"

namespace {

using namespace quillory;
using namespace quillory::host;

// Counts threads of that name through Linux's /proc, where each folder under task is one thread.
// Linux cuts thread names to 15 characters; this one has 14 and can be compared whole.
int sarnet_threads() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "Sarnet engines") ++n;
        }
        closedir(dir);
    }
    return n;
}

// One loaded module serves the whole suite. Instances must be gone before it is deleted, which the
// tests ensure by creating them as locals.
class SarnetSlotHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = new Module(QUILLORY_BUNDLE); }
    static void TearDownTestSuite() { delete module_; }
    static vst3::Uid instrument() { return module_->find_class("Instrument").class_id; }
    static Module* module_;
};
Module* SarnetSlotHost::module_ = nullptr;

// The Sarnet slot alone: the first Ferrant slot off, the Sarnet slot on.
std::vector<ParameterPoint> sarnet_alone() {
    // Changes are addressed by host id, so the text ids are hashed first. 0.0 and 1.0 are the
    // normalized off and on of a switch.
    return {{framework::param_hash("load1"), 0, 0.0}, {framework::param_hash("loads"), 0, 1.0}};
}

// Renders offline, sends one note and looks for the first sample that is not silent. Sound earlier
// than the reported latency would mean that the host compensates by the wrong amount.
TEST_F(SarnetSlotHost, PlaysANoteAfterItsLatencyAndStaysFinite) {
    Instance i(*module_, instrument());
    i.start({48000.0, 512, vst3::kOffline});
    constexpr std::int32_t kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    const auto changes = sarnet_alone();
    // The switch takes effect in the first block; the note comes in the next.
    i.process({}, outputs, kBlock, changes);
    // Asked for after the first block, once the slot switch has taken effect, since the latency
    // belongs to the slot that is now on.
    EXPECT_EQ(i.processor()->getLatencySamples(), 1'099u);
    const vst3::Event notes[] = {note_on(0, 60, 0.8f)};
    // Positions count from the block that holds the note; the block used for switching is left
    // out. If nothing sounds, this stays 0 and both final checks fail.
    std::size_t first = 0;
    double energy = 0.0;
    // 20 blocks of 512 are 10,240 samples. The latency ends in the third block, as 1,099 = 2 * 512
    // + 75, which leaves ample room for the note to sound.
    for (std::size_t block = 0; block < 20; ++block) {
        i.process({}, outputs, kBlock, {},
                  block == 0 ? std::span<const vst3::Event>(notes)
                             : std::span<const vst3::Event>());
        for (std::int32_t k = 0; k < kBlock; ++k) {
            // Checked before the sum, because a single NaN would turn the energy into NaN and hide
            // where it arose.
            ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k]));
            const double e = double{left[k]} * left[k] + double{right[k]} * right[k];
            if (e > 0.0 && first == 0) first = block * kBlock + static_cast<std::size_t>(k);
            energy += e;
        }
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_GE(first, 1'099u);
}

// Fifty activations, alternating between realtime and offline, must each find three threads. A
// set-up that failed to end the previous threads would show 6 at the second activation.
TEST_F(SarnetSlotHost, ActivationsKeepThreeWorkerThreadsAndReleaseDropsThem) {
    ASSERT_EQ(sarnet_threads(), 0);
    {
        Instance i(*module_, instrument());
        for (int n = 0; n < 50; ++n) {
            i.start({48000.0, 512, n % 2 == 0 ? vst3::kRealtime : vst3::kOffline});
            EXPECT_EQ(sarnet_threads(), 3) << "activation " << n;
            i.stop();
        }
    }
    EXPECT_EQ(sarnet_threads(), 0);
}

// Puts a factory graph on oscillator B through the saved state, plays it, and checks that neither
// playing nor a second instance changes what is stored.
TEST_F(SarnetSlotHost, AFactoryGraphOnBPlaysAndRoundTrips) {
    using framework::ParamValue;
    Instance i(*module_, instrument());
    const auto saved = i.get_state();
    auto state =
        framework::deserialize_json({reinterpret_cast<const char*>(saved.data()), saved.size()});
    ASSERT_TRUE(state);
    const std::vector<sarnet::dsp::graph::GraphPatch> graphs = sarnet::dsp::graph::factory_graphs();
    ASSERT_FALSE(graphs.empty());
    // The persisted field holds the graph as JSON text, so it is written in the same compact form
    // that the state uses.
    state->fields["s1_osc_b_modular_patch_v1"] = sarnet::graph_json::to_compact_json(graphs[0]);
    state->params.insert_or_assign("load1", ParamValue::boolean(false));
    state->params.insert_or_assign("loads", ParamValue::boolean(true));
    // Oscillator A is switched off and B on, and the first Ferrant slot is off as well, so the
    // energy measured below comes from B.
    state->params.insert_or_assign("s1_sz_osc_enabled_1", ParamValue::boolean(false));
    state->params.insert_or_assign("s1_sz_osc_enabled_2", ParamValue::boolean(true));
    const std::string text = state->serialize();
    ASSERT_EQ(i.set_state({text.begin(), text.end()}), vst3::kResultOk);
    // Taken before playing and used as the reference from here on. The text sent in is not used
    // for that, since the plug-in writes its own version and may complete the graph.
    const auto stored = i.get_state();

    i.start({48000.0, 512, vst3::kOffline});
    constexpr std::int32_t kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    const vst3::Event notes[] = {note_on(0, 60, 0.8f)};
    double energy = 0.0;
    for (std::size_t block = 0; block < 20; ++block) {
        i.process({}, outputs, kBlock, {},
                  block == 0 ? std::span<const vst3::Event>(notes)
                             : std::span<const vst3::Event>());
        for (std::int32_t k = 0; k < kBlock; ++k) {
            ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k]));
            energy += double{left[k]} * left[k] + double{right[k]} * right[k];
        }
    }
    EXPECT_GT(energy, 0.0) << "B plays its graph";
    i.stop();
    // Playing must leave the state byte for byte as it was; otherwise a host would see a change
    // the user never made.
    EXPECT_EQ(i.get_state(), stored);

    Instance second(*module_, instrument());
    ASSERT_EQ(second.set_state(stored), vst3::kResultOk);
    EXPECT_EQ(second.get_state(), stored);
}

} // namespace
