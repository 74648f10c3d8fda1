/*
 * Checks the context through which one module's panel talks to the host. Gestures, resize requests
 * and state reads pass straight through, while a whole-state load is edited on its way: the
 * module's generation advances and routes from or to it are switched off. HostContext stands at
 * the far end and records what arrives, and Fixture sends a state through and returns the result.
 * Later tests make connections and apply a factory preset through the same context, to show that
 * edits see parked values and touch only the intended parameters.
 */
#include "src/rack/module_context.hpp"

#include "src/rack/connections.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/preset_apply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillory::rack {
namespace {

using fw::ParamValue;
using fw::PluginState;

// The editor's host context as a test sees it: gestures are recorded and
// their values parked until `deliver`, the way a processing host parks them;
// set_state keeps the last state handed over.
class HostContext final : public fw::GuiContext {
  public:
    fw::PluginApi plugin_api() const override { return fw::PluginApi::Vst3; }
    bool request_resize() override {
        ++resizes;
        return resize_answer;
    }
    // Begin and end carry no value, so they log 0 and whole calls can be compared with ==.
    void raw_begin_set_parameter(fw::ParamPtr param) override { log.push_back({'b', param, 0}); }
    void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) override {
        log.push_back({'s', param, normalized});
        // A later value for the same parameter replaces the earlier one, so deliver() applies just
        // the latest.
        parked.insert_or_assign(param, normalized);
    }
    void raw_end_set_parameter(fw::ParamPtr param) override { log.push_back({'e', param, 0}); }
    PluginState get_state() override { return state; }
    void set_state(PluginState s) override { loaded = std::move(s); }
    // Returns nothing once deliver() has emptied the map; a caller then has to use the parameter's
    // own value.
    std::optional<float> pending_normalized_value(fw::ParamPtr param) const override {
        const auto it = parked.find(param);
        if (it == parked.end()) return std::nullopt;
        return it->second;
    }

    void deliver() {
        for (const auto& [param, value] : parked) param.set_normalized_value(value);
        parked.clear();
    }

    struct Call {
        char kind;
        fw::ParamPtr param;
        float value;
        bool operator==(const Call&) const = default;
    };
    // Keeps the calls in order, which `parked` can't do: it holds one value per parameter and has
    // no order.
    std::vector<Call> log;
    std::unordered_map<fw::ParamPtr, float> parked;
    PluginState state;
    std::optional<PluginState> loaded;
    int resizes = 0;
    bool resize_answer = true;
};

struct Fixture {
    std::shared_ptr<HostContext> host = std::make_shared<HostContext>();

    // Loads the state through the context of `module` and returns what the
    // host received.
    PluginState load_through(std::size_t module, PluginState state) {
        // The context is a temporary, so the edited state must have reached the host by the time
        // set_state returns.
        ModuleContext(host, module).set_state(std::move(state));
        EXPECT_TRUE(host->loaded.has_value());
        return *host->loaded;
    }
};

// Takes the state by value and returns it, so calls can be nested to build several routes. `n` is
// the route number in the key, which starts at 1.
PluginState with_route(PluginState s, int n, int from, int to) {
    const std::string tail = std::to_string(n);
    s.params.insert_or_assign("link_enabled_" + tail, ParamValue::boolean(true));
    s.params.insert_or_assign("link_source_module_" + tail, ParamValue::i32(from));
    s.params.insert_or_assign("link_target_module_" + tail, ParamValue::i32(to));
    return s;
}

bool enabled(const PluginState& s, int n) {
    // at() throws when the entry is missing, so a route without a switch fails the test instead of
    // passing as off.
    const ParamValue& v = s.params.at("link_enabled_" + std::to_string(n));
    EXPECT_NE(v.if_bool(), nullptr);
    return v.if_bool() != nullptr && *v.if_bool();
}

TEST(ModuleContext, WholeStateLoadAdvancesTheModuleGeneration) {
    struct Case {
        std::optional<ParamValue> before;
        std::int32_t after;
    };
    // A usable integer counts up by one and wraps to 0 at the last generation. A missing,
    // non-integer or negative entry counts as 0 and so becomes 1.
    const Case cases[] = {
        {ParamValue::i32(9), 10},
        {ParamValue::i32(0), 1},
        {ParamValue::i32(Connections::kLastGeneration), 0}, // wraps like the connections
        {ParamValue::i32(2147483647), 0},
        {std::nullopt, 1},
        {ParamValue::f32(9.0f), 1},
        {ParamValue::string("9"), 1},
        {ParamValue::i32(-3), 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        PluginState s;
        // Keys count from 1 and modules from 0: module 4 owns link_generation_5, while
        // link_generation_4 belongs to module 3 and must not change.
        s.params.emplace("link_generation_4", ParamValue::i32(70));
        if (c.before) s.params.emplace("link_generation_5", *c.before);
        const PluginState out = f.load_through(4, s);
        EXPECT_EQ(out.params.at("link_generation_5"), ParamValue::i32(c.after));
        EXPECT_EQ(out.params.at("link_generation_4"), ParamValue::i32(70)); // other modules kept
    }
}

TEST(ModuleContext, WholeStateLoadSwitchesOffRoutesFromOrToTheModuleOnly) {
    // Route 7 runs from module 4 to 1 and route 8 from 0 to 1. Loading through module 4 therefore
    // hits route 7 alone, and loading through module 1 hits both, as their target.
    PluginState s = with_route(with_route({}, 7, 4, 1), 8, 0, 1);
    {
        Fixture f;
        const PluginState out = f.load_through(4, s);
        EXPECT_FALSE(enabled(out, 7));
        EXPECT_TRUE(enabled(out, 8));
    }
    {
        Fixture f;
        const PluginState out = f.load_through(1, s);
        EXPECT_FALSE(enabled(out, 7));
        EXPECT_FALSE(enabled(out, 8));
    }
    // A route without a switch entry gets one, switched off.
    s.params.erase("link_enabled_7");
    // The load must write an explicit false here; an absent switch would make at() in enabled()
    // throw.
    Fixture f;
    EXPECT_FALSE(enabled(f.load_through(4, s), 7));
}

TEST(ModuleContext, OnlyIntegerModuleEntriesCountAsTheModule) {
    PluginState s = with_route({}, 3, 0, 0);
    // Both ends now read as 4, but as a float and a string, so neither matches module 4 and the
    // route stays on.
    s.params.insert_or_assign("link_source_module_3", ParamValue::f32(4.0f));
    s.params.insert_or_assign("link_target_module_3", ParamValue::string("4"));
    Fixture f;
    const PluginState out = f.load_through(4, s);
    EXPECT_TRUE(enabled(out, 3));
    // The route's other entries and the state's fields travel unchanged.
    EXPECT_EQ(out.params.at("link_source_module_3"), ParamValue::f32(4.0f));
}

TEST(ModuleContext, PassesGesturesResizeAndStateReadsThrough) {
    Connections c;
    Fixture f;
    f.host->state = with_route({}, 1, 4, 0);
    // The answer differs from the default of true, so a context that made up its own reply would
    // show.
    f.host->resize_answer = false;
    ModuleContext m(f.host, 4);

    m.raw_begin_set_parameter(c.link(0).depth);
    m.raw_set_parameter_normalized(c.link(0).depth, 0.75f);
    m.raw_end_set_parameter(c.link(0).depth);
    const std::vector<HostContext::Call> expected = {
        {'b', c.link(0).depth, 0}, {'s', c.link(0).depth, 0.75f}, {'e', c.link(0).depth, 0}};
    EXPECT_EQ(f.host->log, expected);
    // The value comes from the host's parked map; the parameter itself has not been set yet.
    EXPECT_EQ(m.pending_normalized_value(c.link(0).depth), 0.75f);
    EXPECT_EQ(m.plugin_api(), fw::PluginApi::Vst3);
    EXPECT_FALSE(m.request_resize());
    EXPECT_EQ(f.host->resizes, 1);
    EXPECT_EQ(m.get_state(), f.host->state); // reading marks nothing
    EXPECT_FALSE(f.host->loaded.has_value());
}

TEST(ModuleContext, RackEditsReadTheValuesReportedToTheHost) {
    // Two connections made before the host delivers the first: both through
    // a module context and through the editor's own context they must find
    // that route 1 is taken.
    for (bool through_module : {true, false}) {
        // Fresh connections and a fresh host on each pass, so both ways start with route 1 free.
        Connections c;
        Fixture f;
        ModuleContext module(f.host, 2);
        HostGestures host(*f.host);
        // The cast gives both branches the common base type, so the reference binds to whichever
        // object was picked.
        rack_modulation::GestureContext& ctx =
            through_module ? static_cast<rack_modulation::GestureContext&>(module) : host;
        ASSERT_TRUE(c.connect({2, 4, 1, 10, 0, 0}, ctx));
        // The parameters still show route 1 as off at this point. Without the pending value this
        // request would take route 1 too, and target 11 would overwrite 10.
        ASSERT_TRUE(c.connect({2, 4, 2, 11, 0, 0}, ctx));
        f.host->deliver();
        EXPECT_EQ(c.link(0).target.value(), 10);
        EXPECT_EQ(c.link(1).target.value(), 11);
        EXPECT_TRUE(c.link(1).enabled.value());
    }
}

// A factory preset for the engine oscillator B runs, applied through the
// Sarnet module's context, reaches the host on B's own ids only.
TEST(ModuleContext, AFactoryPresetOnEngineBReachesTheHostOnBsIdsOnly) {
    Fixture f;
    auto rack = Rack::create(false);
    std::unordered_map<fw::ParamPtr, std::string> ids;
    // Turns the parameter map round, from pointer to id, since the log holds only pointers.
    for (const fw::ParamEntry& e : rack->param_map()) ids.emplace(e.param, e.id);

    auto context = ModuleContext::create(f.host, kSarnet);
    ASSERT_TRUE(context);
    const auto list = sarnet::zephyl::factory::presets(1);
    ASSERT_FALSE(list.empty());
    (void)sarnet::zephyl::apply_to_host(*context, rack->sarnet->instances[1]->engines,
                                        sarnet::dsp::Engine::KickFoundry, list.front());
    ASSERT_FALSE(f.host->log.empty());
    // One begin, set and end per Kick Foundry parameter, in order.
    EXPECT_EQ(f.host->log.size(), 3u * 23u);
    // The lookup also proves that each logged parameter belongs to this rack, not just that its id
    // has the right prefix.
    for (const HostContext::Call& call : f.host->log) {
        const auto it = ids.find(call.param);
        ASSERT_NE(it, ids.end());
        EXPECT_TRUE(it->second.starts_with("s1_osc_b_kick_")) << it->second;
    }
}

TEST(ModuleContext, NoPanelContextWithoutAHostContext) {
    EXPECT_EQ(ModuleContext::create(nullptr, 0), nullptr);
    // create() takes shared ownership, so the host made here lives as long as the module context.
    EXPECT_EQ(ModuleContext::create(std::make_shared<HostContext>(), 3)->module(), 3u);
}

} // namespace
} // namespace quillory::rack
