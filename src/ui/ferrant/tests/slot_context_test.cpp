// The slot context over a real rack and a recording host context: the
// slot's own view of the rack's state, loads that merge into it, resize
// requests and gestures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/slot_context.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::zephyl {
namespace {

using fw::ParamValue;
using fw::PluginState;
using testing::RecordingContext;

// Forwards to the recording host, with the rack's record edited on the way
// out (a generation the rack's own parameter could not hold).
class EditedHost final : public fw::GuiContext {
  public:
    // Holds a share of the recording host, so the slot context and the test see the same recorded
    // loads and gestures.
    explicit EditedHost(std::shared_ptr<RecordingContext> host) : host_(std::move(host)) {}
    fw::PluginApi plugin_api() const override { return host_->plugin_api(); }
    bool request_resize() override { return host_->request_resize(); }
    void raw_begin_set_parameter(fw::ParamPtr p) override { host_->raw_begin_set_parameter(p); }
    void raw_set_parameter_normalized(fw::ParamPtr p, float v) override {
        host_->raw_set_parameter_normalized(p, v);
    }
    void raw_end_set_parameter(fw::ParamPtr p) override { host_->raw_end_set_parameter(p); }
    PluginState get_state() override {
        // The state is edited as a copy, so the rack's parameters stay as they are and the edits
        // are laid over the copy again at each call. An edit replaces an entry of the same id or
        // adds a new one.
        PluginState s = host_->get_state();
        for (const auto& [id, value] : edits) s.params.insert_or_assign(id, value);
        return s;
    }
    // Loads pass through unedited, so host->last_state shows exactly what the slot context handed
    // on.
    void set_state(PluginState s) override { host_->set_state(std::move(s)); }
    std::optional<float> pending_normalized_value(fw::ParamPtr p) const override {
        return host_->pending_normalized_value(p);
    }
    // Keyed by the rack's full ids, such as link_enabled_3, not by the shortened ids a slot sees.
    // Set them before the slot reads the state, or they have no part in it.
    std::map<std::string, ParamValue> edits;

  private:
    std::shared_ptr<RecordingContext> host_;
};

// The members are built in the order they are declared: the host needs the rack, and the edited
// host needs the host. Reordering them would hand on something not built yet.
struct Fixture {
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::shared_ptr<EditedHost> edited = std::make_shared<EditedHost>(host);

    // Every call makes a fresh context over the same host, so contexts for both slots can be used
    // side by side in one test.
    SlotContext slot(std::size_t index) {
        return SlotContext(std::make_shared<rack::ModuleContext>(edited, index),
                           slot_prefix(index));
    }
    // Indices count from zero while the ids count from one: rate(0, 0) is z1_engine_rate_1 and
    // rate(1, 2) is z2_engine_rate_3.
    fw::FloatParam& rate(std::size_t slot, std::size_t osc) {
        return (slot == 0 ? rack->ferrant1 : rack->ferrant2)->oscillators[osc].engine->rate;
    }
};

TEST(SlotContext, GetStateHoldsOnlyTheSlotsOwnEntriesUnderItsVersion) {
    Fixture f;
    // Set in the first slot only, so the two passes of the loop below must find different values
    // under the same shortened id.
    f.rate(0, 0).set_plain_value(123.0f);
    for (std::size_t index : {0u, 1u}) {
        const PluginState s = f.slot(index).get_state();
        EXPECT_EQ(s.version, "0.2.20");
        EXPECT_FALSE(s.params.empty());
        for (const auto& [id, value] : s.params) {
            for (const char* other : {"z1_", "z2_", "s1_", "sv_", "cald_", "link_"}) {
                // rfind with position 0 can match only at the start of the id, so this is a prefix
                // test: 0 means the id begins with the foreign prefix.
                EXPECT_NE(id.rfind(other, 0), 0u) << id;
            }
            EXPECT_NE(id, "bypass");
            EXPECT_NE(id, "module_order");
            EXPECT_NE(id, "load1");
        }
        ASSERT_TRUE(s.params.contains("engine_rate_1"));
        EXPECT_TRUE(s.fields.contains("zephyl_preset_name"));
        const float* rate = s.params.at("engine_rate_1").if_f32();
        // if_f32() gives a pointer, so the test stops here on null before the value is read below.
        ASSERT_NE(rate, nullptr);
        if (index == 0) {
            EXPECT_FLOAT_EQ(*rate, 123.0f) << "z1_engine_rate_1 comes back as engine_rate_1";
        } else {
            EXPECT_FLOAT_EQ(*rate, f.rate(1, 0).value());
        }
    }
}

TEST(SlotContext, SetStateReplacesKnownEntriesOnlyAndKeepsTheRest) {
    Fixture f;
    f.rate(0, 0).set_plain_value(100.0f);
    f.rate(0, 1).set_plain_value(200.0f);
    f.rate(1, 0).set_plain_value(300.0f);
    SlotContext z1 = f.slot(0);
    PluginState patch = z1.get_state();
    // Differs from the rack's version on purpose: the check on loaded.version would notice if the
    // slot record's version were passed on.
    patch.version = "0.0.1";
    patch.params.insert_or_assign("engine_rate_1", ParamValue::f32(440.0f));
    patch.params.erase("engine_rate_2");                       // missing: keeps its value
    patch.params.emplace("no_such_id", ParamValue::f32(1.0f)); // unknown: ignored
    z1.set_state(std::move(patch));

    // The whole merge must reach the host as a single load.
    ASSERT_EQ(f.host->state_loads, 1);
    const PluginState& loaded = *f.host->last_state;
    EXPECT_EQ(loaded.version, f.host->get_state().version) << "the rack keeps its version";
    EXPECT_FALSE(loaded.params.contains("z1_no_such_id"));
    EXPECT_FALSE(loaded.params.contains("no_such_id"));
    // Read from the rack's parameters rather than from the record, so these checks also cover the
    // load being applied.
    EXPECT_FLOAT_EQ(f.rate(0, 0).value(), 440.0f);
    EXPECT_FLOAT_EQ(f.rate(0, 1).value(), 200.0f);
    EXPECT_FLOAT_EQ(f.rate(1, 0).value(), 300.0f) << "the other slot keeps its values";
}

TEST(SlotContext, ALoadSwitchesOffTheSlotsConnectionsAndAdvancesItsGeneration) {
    struct Case {
        std::int32_t generation;
        std::int32_t after;
    };
    // The second case starts at the largest 32-bit signed value, where adding one would overflow;
    // the generation has to start again at 0.
    for (const Case c : {Case{5, 6}, Case{2147483647, 0}}) {
        Fixture f;
        f.rate(1, 2).set_plain_value(321.0f);
        // Route 3 runs from module 0 to module 1 and so touches the loaded slot; route 4 runs from
        // module 2 to module 4 and must stay on. link_generation_1 belongs to module 0, the slot
        // being loaded, and link_generation_2 to its neighbour, which keeps its 7.
        f.edited->edits = {{"link_enabled_3", ParamValue::boolean(true)},
                           {"link_source_module_3", ParamValue::i32(0)},
                           {"link_target_module_3", ParamValue::i32(1)},
                           {"link_enabled_4", ParamValue::boolean(true)},
                           {"link_source_module_4", ParamValue::i32(2)},
                           {"link_target_module_4", ParamValue::i32(4)},
                           {"link_generation_1", ParamValue::i32(c.generation)},
                           {"link_generation_2", ParamValue::i32(7)}};
        SlotContext z1 = f.slot(0);
        // The slot's own record goes back unchanged, so the switched-off route and the new
        // generation come from the act of loading, not from a changed value.
        z1.set_state(z1.get_state());
        ASSERT_TRUE(f.host->last_state.has_value());
        const PluginState& loaded = *f.host->last_state;
        EXPECT_EQ(loaded.params.at("link_enabled_3"), ParamValue::boolean(false)) << "z1 -> z2";
        EXPECT_EQ(loaded.params.at("link_enabled_4"), ParamValue::boolean(true));
        EXPECT_EQ(loaded.params.at("link_generation_1"), ParamValue::i32(c.after));
        EXPECT_EQ(loaded.params.at("link_generation_2"), ParamValue::i32(7));
        // The record handed to the host also carries the other slot's entries, here the 321 set
        // above.
        EXPECT_EQ(loaded.params.at("z2_engine_rate_3"), ParamValue::f32(321.0f));
    }
}

TEST(SlotContext, ALoadMigratesAnOlderSlotRecord) {
    Fixture f;
    // Unlike the 1.0 expected below, so the test can tell the migration's default from a value
    // that was merely kept, which is what happens to the missing engine_rate_2 in the test above.
    f.rack->ferrant2->oscillators[0].engine->engine_blend.set_plain_value(0.25f);
    SlotContext z2 = f.slot(1);
    PluginState old = z2.get_state();
    old.params.erase("engine_engine_blend_1"); // older records lack it
    old.fields.erase("zephyl_preset_name");
    old.params.emplace("engine_palette_r_1", ParamValue::f32(0.5f)); // retired
    z2.set_state(std::move(old));
    const PluginState& loaded = *f.host->last_state;
    EXPECT_FALSE(loaded.params.contains("z2_engine_palette_r_1"));
    EXPECT_FLOAT_EQ(f.rack->ferrant2->oscillators[0].engine->engine_blend.value(), 1.0f)
        << "the migration's default";
    // A missing field is filled in too, and comes out under the slot's prefix.
    EXPECT_EQ(loaded.fields.at("z2_zephyl_preset_name"), "\"\"");
}

TEST(SlotContext, ResizeIsRefusedWithoutAskingAndGesturesNameTheRacksIds) {
    Fixture f;
    SlotContext z1 = f.slot(0);
    EXPECT_FALSE(z1.request_resize());
    EXPECT_EQ(f.host->resize_requests, 0);
    EXPECT_EQ(z1.plugin_api(), fw::PluginApi::Vst3);

    // The parameter is the rack's own; the recorded gestures must carry its full id with the z1_
    // prefix, not the slot's shortened one.
    const fw::ParamPtr trigger(f.rack->ferrant1->oscillators[0].osc_trigger);
    z1.raw_begin_set_parameter(trigger);
    z1.raw_set_parameter_normalized(trigger, 0.5f);
    z1.raw_end_set_parameter(trigger);
    using Call = RecordingContext::Call;
    // Begin and End carry no value and are recorded with 0; only Set holds the normalized 0.5.
    const std::vector<RecordingContext::Gesture> expected = {
        {Call::Begin, "z1_osc_trigger_1", 0.0f},
        {Call::Set, "z1_osc_trigger_1", 0.5f},
        {Call::End, "z1_osc_trigger_1", 0.0f}};
    EXPECT_EQ(f.host->gestures, expected);
    EXPECT_FALSE(z1.pending_normalized_value(trigger).has_value());
}

} // namespace
} // namespace quillory::ui::zephyl
