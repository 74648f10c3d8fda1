// The rack's real tree and audio side in the plug-in object, driven through
// the wrapper: the full parameter list passes the start-up id check, and
// activation, processing and state work with it as with the stand-in.
#include <cmath>

#include "src/rack/rack.hpp"
#include "src/rack/rack_audio.hpp"
#include "tests/conformance/support.hpp"
#include "tests/in_process.hpp"

namespace {

using namespace quillory;
using namespace quillory::framework;
using RealPlugin = BasicQuilloryPlugin<rack::Rack, rack::RackAudio>;

// Each instantiation is a plain function with no captured state, so its address can sit in the
// class table below. The class decides at compile time whether the plug-in is an instrument.
template <typename Class>
std::unique_ptr<Plugin> create_real() {
  return std::make_unique<RealPlugin>(Class::kInstrument);
}

const PluginClass kRealClasses[] = {
    {QuilloryEffect::kInfo, QuilloryEffect::kLayout, &create_real<QuilloryEffect>},
    {QuilloryInstrument::kInfo, QuilloryInstrument::kLayout, &create_real<QuilloryInstrument>},
};

TEST(RealRack, ListsSoundIdsForBothClasses) {
  for (const bool instrument : {false, true}) {
    RealPlugin plugin(instrument);
    const ParamRegistry registry(plugin.params().param_map());
    // Compared with an empty list instead of testing empty(), so a failure prints the problems
    // themselves.
    EXPECT_EQ(registry.id_problems(), std::vector<std::string>{}) << instrument;
    // Hosts store these numbers in projects and automation, so a changed hash would cut saved work
    // off from its parameter.
    EXPECT_EQ(registry.hash_of_id("bypass"), 0x2E186CE8u);
    EXPECT_EQ(registry.hash_of_id("module_order"), 0x60060FBBu);
  }
}

TEST(RealRack, RunsThroughTheWrapper) {
  platform::record_main_thread();
  auto factory = host::ComPtr<vst3::IPluginFactory>::adopt(Factory::create(kRealClasses));
  for (const auto& plugin_class : kRealClasses) {
    host::Instance instance(factory, plugin_class.info.class_id);
    instance.start({48000.0, 512, vst3::kRealtime});
    // Taken before rendering, so it holds the values the instance started with.
    const auto state = instance.get_state();
    // Noise gives the effect something to work on and the notes at 0 and 2000 do the same for the
    // instrument. The loop below asks only for finite samples, not for a particular sound.
    const auto out = conformance::render(instance, conformance::noise(4096, 2), {512, 100},
                                         {{0, true, 0, 0.9, 60}, {2000, true, 0, 0.0, 60}});
    for (const auto& channel : out) {
      for (const float s : channel) ASSERT_TRUE(std::isfinite(s));
    }
    host::Instance fresh(factory, plugin_class.info.class_id);
    // The rate, block size and mode differ from the first instance, so the equality below also
    // shows that the saved state does not depend on them.
    fresh.start({44100.0, 256, vst3::kOffline});
    EXPECT_EQ(fresh.set_state(state), vst3::kResultOk);
    EXPECT_EQ(fresh.get_state(), state);
  }
}

}  // namespace
