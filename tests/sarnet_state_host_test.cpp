// The Sarnet Zephyl module as a host sees it through the real Quillory.so:
// its parameters and units, its persisted fields in the saved state, graph
// patches in a restored state and the migration of older states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "framework/gui/gui_context.hpp"
#include "framework/params/plugin_state.hpp"
#include "framework/wrapper/param_registry.hpp"
#include "src/rack/rack.hpp"
#include "src/rack/rack_presets.hpp"
#include "src/sarnet/graph_json/graph_json.hpp"
#include "testing/environment.hpp"
#include "testing/temporary_folder.hpp"
#include "tools/quillory-host/instance.hpp"

namespace {

using namespace quillory;
using namespace quillory::host;
using framework::ParamValue;
using framework::PluginState;

// 16 channels times 130 controllers: the MIDI pseudo-parameters that follow the module's real
// ones.
constexpr std::size_t kMidiControllers = 2080;

class SarnetHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = new Module(QUILLORY_BUNDLE); }
    static void TearDownTestSuite() { delete module_; }
    // The order matters: the rack preset test takes classes()[1] to be the instrument.
    static std::vector<vst3::Uid> classes() {
        return {module_->find_class("Fx").class_id, module_->find_class("Instrument").class_id};
    }
    static Module* module_;
};
Module* SarnetHost::module_ = nullptr;

std::vector<std::uint8_t> bytes_of(const PluginState& state) {
    const std::string text = state.serialize();
    return {text.begin(), text.end()};
}

// Reads the state the way a host does, through the saved bytes, so the tests see what would be
// written to a project. It returns a value and so cannot use ASSERT; an unreadable state throws
// and fails the test.
PluginState state_of(const Instance& i) {
    const auto saved = i.get_state();
    auto back =
        framework::deserialize_json({reinterpret_cast<const char*>(saved.data()), saved.size()});
    if (!back) throw std::runtime_error("unreadable state");
    return *back;
}

// Builds the smallest useful graph, a single slot. The name tells graphs apart once they have
// passed through a store.
sarnet::dsp::graph::GraphPatch kick_graph(std::string name) {
    sarnet::dsp::graph::GraphPatch g;
    g.name = std::move(name);
    g.slots = {sarnet::dsp::graph::Slot::make(0, 1)};
    return g;
}

// Both classes must list the same number of parameters: 3,931 less the 2,080 pseudo-parameters
// leaves 1,851. Any parameter added or removed has to be matched here.
TEST_F(SarnetHost, EveryClassListsTheModulesParametersInItsUnits) {
    for (const vst3::Uid& id : classes()) {
        Instance i(*module_, id);
        const auto params = i.parameters();
        EXPECT_EQ(params.size(), 3931u);
        EXPECT_EQ(params.size() - kMidiControllers, 1851u);

        auto units = ComPtr<vst3::IComponent>::share(i.component()).query<vst3::IUnitInfo>();
        ASSERT_TRUE(units);
        // Maps a unit id to its name and its parent's id, which is what path_of needs to climb the
        // tree.
        std::map<vst3::int32, std::pair<std::string, vst3::int32>> by_id;
        for (vst3::int32 k = 0; k < units->getUnitCount(); ++k) {
            vst3::UnitInfo info{};
            ASSERT_EQ(units->getUnitInfo(k, &info), vst3::kResultOk);
            by_id[info.id] = {to_utf8(info.name, 128), info.parentUnitId};
        }
        const auto path_of = [&](const std::string& text_id) {
            const vst3::ParamID hash = framework::param_hash(text_id);
            const auto it = std::find_if(params.begin(), params.end(),
                                         [&](const auto& p) { return p.id == hash; });
            // A missing parameter gives a text that matches no path, so the failure names the
            // cause.
            if (it == params.end()) return std::string("(none)");
            std::string path;
            // Climbs from the parameter's unit to the root, 0, putting each name in front. For
            // s1_osc_b_kick_body that gives "Kick Foundry", then "Engine B/Kick Foundry", then the
            // full path.
            for (vst3::int32 u = it->unit_id; u > 0; u = by_id.at(u).second) {
                path = path.empty() ? by_id.at(u).first : by_id.at(u).first + "/" + path;
            }
            return path;
        };
        EXPECT_EQ(path_of("s1_osc_b_kick_body"), "Sarnet Zephyl/Engine B/Kick Foundry");
        EXPECT_EQ(path_of("s1_kick_body"), "Sarnet Zephyl/Engine A/Kick Foundry");
        EXPECT_EQ(path_of("s1_osc_c_engine"), "Sarnet Zephyl/Engine C");
        EXPECT_EQ(path_of("s1_sz_ring_depth_6"), "Sarnet Zephyl/Ring 6");
        EXPECT_EQ(path_of("s1_sz_master"), "Sarnet Zephyl");
    }
}

// Byte equality is asked between two states the plug-in wrote itself. The edited input may differ
// from them, because loading and saving can rewrite a field's text.
TEST_F(SarnetHost, SavedStateRestoresByteForByteIntoANewInstance) {
    for (const vst3::Uid& id : classes()) {
        Instance first(*module_, id);
        // A state that differs from the defaults in the module's fields.
        PluginState edited = state_of(first);
        edited.fields["s1_osc_b_modular_patch_v1"] =
            sarnet::graph_json::to_compact_json(kick_graph("On B"));
        edited.fields["s1_kick_pattern"] = "[2,2,0,0,1,0,0,0,1,0,0,0,1,0,0,7]";
        // The field is JSON text, here with the last letter written as an escape. It comes back as
        // the UTF-8 character itself, so the check below expects the unescaped form.
        edited.fields["s1_sarnet_zephyl_preset"] = "\"Caf\\u00e9\"";
        edited.params.insert_or_assign("s1_sz_master", ParamValue::f32(0.5f));
        ASSERT_EQ(first.set_state(bytes_of(edited)), vst3::kResultOk);
        const auto saved = first.get_state();

        Instance second(*module_, id);
        ASSERT_EQ(second.set_state(saved), vst3::kResultOk);
        EXPECT_EQ(second.get_state(), saved);
        const PluginState back = state_of(second);
        EXPECT_EQ(back.fields.at("s1_sarnet_zephyl_preset"), "\"Caf\u00e9\"");
        EXPECT_EQ(back.fields.at("s1_kick_pattern"), "[2,2,0,0,1,0,0,0,1,0,0,0,1,0,0,7]");
        EXPECT_NE(back.fields.at("s1_osc_b_modular_patch_v1"), "null");
        EXPECT_EQ(back.params.at("s1_sz_master"), ParamValue::f32(0.5f));
    }
}

// A graph set for oscillator C must reach C's store and no other, so the fields of A and B are
// checked to be null still.
TEST_F(SarnetHost, AGraphUnderOscillatorCFillsItsBoardStore) {
    for (const vst3::Uid& id : classes()) {
        Instance i(*module_, id);
        PluginState state = state_of(i);
        ASSERT_EQ(state.fields.at("s1_osc_c_modular_patch_v1"), "null");
        state.fields["s1_osc_c_modular_patch_v1"] =
            sarnet::graph_json::to_compact_json(kick_graph("On C"));
        ASSERT_EQ(i.set_state(bytes_of(state)), vst3::kResultOk);
        const PluginState back = state_of(i);
        const auto stored =
            sarnet::graph_json::from_json_text(back.fields.at("s1_osc_c_modular_patch_v1"));
        // Two levels are checked: the outer one says whether the text could be read, the inner one
        // whether it holds a graph, since a store without one saves "null".
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->has_value());
        EXPECT_EQ((*stored)->name, "On C");
        // The store completed the slot's parameters with the engine's defaults.
        EXPECT_EQ((*stored)->slots.at(0).params.size(), 23u);
        EXPECT_EQ(back.fields.at("s1_modular_patch_v1"), "null");
        EXPECT_EQ(back.fields.at("s1_osc_b_modular_patch_v1"), "null");
    }
}

// The old record is loaded over an instance that was changed on purpose. On a fresh one the
// defaults would be there anyway, and the test could not tell whether the migration supplied them.
TEST_F(SarnetHost, AnOlderStateLoadsWithTheModulesDefaults) {
    for (const vst3::Uid& id : classes()) {
        Instance i(*module_, id);
        // Change what the migration must bring back to its default.
        PluginState changed = state_of(i);
        changed.params.insert_or_assign("s1_sz_osc_enabled_2", ParamValue::boolean(true));
        changed.params.insert_or_assign("s1_osc_b_engine", ParamValue::i32(7));
        changed.params.insert_or_assign("s1_engine", ParamValue::i32(9));
        ASSERT_EQ(i.set_state(bytes_of(changed)), vst3::kResultOk);

        // Saved before the module's version field: only A's engine parameters.
        const PluginState older{"0.4.0", {{"s1_kick_body", ParamValue::f32(2.0f)}}, {}};
        ASSERT_EQ(i.set_state(bytes_of(older)), vst3::kResultOk);
        const PluginState back = state_of(i);
        EXPECT_EQ(back.fields.at("s1_sz_state_version"), "2");
        EXPECT_EQ(back.params.at("s1_engine"), ParamValue::i32(0));
        EXPECT_EQ(back.params.at("s1_kick_body"), ParamValue::f32(2.0f));
        EXPECT_EQ(back.params.at("s1_sz_osc_enabled_1"), ParamValue::boolean(true));
        EXPECT_EQ(back.params.at("s1_sz_osc_enabled_2"), ParamValue::boolean(false));
        EXPECT_EQ(back.params.at("s1_osc_b_engine"), ParamValue::i32(0));
        EXPECT_EQ(back.params.at("s1_sz_master"), ParamValue::f32(1.0f));
    }
}

// The editor's view of a real plug-in instance: states are read from it and
// loaded into it through the host's state calls.
class InstanceContext final : public framework::GuiContext {
  public:
    // The instance is held by reference and must outlive this context.
    explicit InstanceContext(Instance& instance) : instance_(instance) {}
    framework::PluginApi plugin_api() const override { return framework::PluginApi::Vst3; }
    bool request_resize() override { return false; }
    // Single parameter edits are ignored, because this context passes on whole states only.
    void raw_begin_set_parameter(framework::ParamPtr) override {}
    void raw_set_parameter_normalized(framework::ParamPtr, float) override {}
    void raw_end_set_parameter(framework::ParamPtr) override {}
    std::optional<float> pending_normalized_value(framework::ParamPtr) const override {
        return std::nullopt;
    }
    PluginState get_state() override { return state_of(instance_); }
    // The interface returns nothing, so the host's answer is kept in result for the test to read.
    void set_state(PluginState state) override { result = instance_.set_state(bytes_of(state)); }
    // Starts as a failure, so a load that never gets as far as set_state cannot pass as a success.
    vst3::tresult result = vst3::kResultFalse;

  private:
    Instance& instance_;
};

// Takes the path of the editor: the panel saves a preset from one instance and loads it into
// another. The graph has to survive both the preset file and the state calls.
TEST_F(SarnetHost, ARackPresetWithAGraphOnALoadsIntoAFreshRack) {
    ::quillory::testing::TemporaryFolder temp;
    // Points the data folder at a temporary one for the length of the test, so the presets stay
    // out of the user's own. It needs a name, as an unnamed object would end at once.
    const ::quillory::testing::ScopedEnvironmentVariable data_home("XDG_DATA_HOME",
                                                                   temp.path().c_str());
    for (const vst3::Uid& id : classes()) {
        // Save a rack preset from an instance whose oscillator A holds a graph.
        Instance saver(*module_, id);
        PluginState state = state_of(saver);
        state.fields["s1_modular_patch_v1"] =
            sarnet::graph_json::to_compact_json(kick_graph("Preset graph"));
        ASSERT_EQ(saver.set_state(bytes_of(state)), vst3::kResultOk);
        InstanceContext saving(saver);
        quillory::rack::RackPresetPanel panel;
        // Saving takes the name from typed_name, while loading goes by selected, so both are set
        // to the same text.
        panel.typed_name = "Graph on A";
        panel.save(saving);
        ASSERT_TRUE(panel.message_is_success) << panel.message.value_or("");

        // A fresh instance, whose graph fields all hold null, takes it.
        Instance fresh(*module_, id);
        // Makes sure that the graph found at the end can have come from the preset alone.
        ASSERT_EQ(state_of(fresh).fields.at("s1_modular_patch_v1"), "null");
        InstanceContext loading(fresh);
        // The rack is built for the same class as the instance; the comparison is true for the
        // instrument.
        const auto lists = quillory::rack::Rack::create(id == classes()[1]);
        bool loaded = false;
        panel.selected = "Graph on A";
        panel.load(loading, *lists, loaded);
        EXPECT_TRUE(loaded) << panel.message.value_or("");
        EXPECT_EQ(loading.result, vst3::kResultOk);
        const auto stored =
            sarnet::graph_json::from_json_text(state_of(fresh).fields.at("s1_modular_patch_v1"));
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->has_value());
        EXPECT_EQ((*stored)->name, "Preset graph");
        // Clears the saved preset before the next class, which then has to load the one it saved
        // itself.
        std::filesystem::remove_all(temp.path() / "Olvenmark");
    }
}

} // namespace
