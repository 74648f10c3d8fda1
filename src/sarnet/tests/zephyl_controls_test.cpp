// The module's parameter tree: defaults, the order and groups of its list,
// the value texts and parsers, the rack targets and the output-level test.

#include "src/sarnet/zephyl_controls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace sarnet::zephyl {
namespace {

// Searches linearly by exact id and returns a reference into `list`, so the list must outlive the
// result. A missing id throws with its name, which fails the test there instead of dereferencing
// `end()`.
const fw::ParamEntry& entry(const fw::ParamList& list, const std::string& id) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const fw::ParamEntry& e) { return e.id == id; });
    if (it == list.end()) throw std::runtime_error("no entry " + id);
    return *it;
}

// The index comes from subtracting the list's first element address from the one `entry` returns.
// That works only because both point into the same contiguous list.
std::size_t position(const fw::ParamList& list, const std::string& id) {
    return static_cast<std::size_t>(&entry(list, id) - list.data());
}

TEST(ZephylControls, DefaultTreeStartsOnTheDocumentedValues) {
    ZephylControls tree;
    EXPECT_EQ(tree.instances[0]->engine.value(), 12);
    EXPECT_EQ(tree.instances[1]->engine.value(), 0);
    EXPECT_EQ(tree.instances[2]->engine.value(), 0);
    // Instances are compared as pointers. The second and third both start on engine 0, so equal
    // values alone would not reveal that two slots share one object; the board stores are checked
    // for the same reason.
    EXPECT_NE(tree.instances[0], tree.instances[1]);
    EXPECT_NE(tree.instances[1], tree.instances[2]);
    EXPECT_FALSE(tree.instances[1]->board.same_store(tree.instances[2]->board));
    EXPECT_TRUE(tree.oscillators[0].osc_enabled.value());
    EXPECT_FALSE(tree.oscillators[1].osc_enabled.value());
    EXPECT_FALSE(tree.oscillators[2].osc_enabled.value());
    for (const FilterControls& f : tree.filters) EXPECT_FALSE(f.filter_enabled.value());
    for (const ModRoute& r : tree.modulation) {
        EXPECT_EQ(r.mod_source.value(), 0);
        EXPECT_EQ(r.mod_target.value(), 0);
        EXPECT_EQ(r.mod_engine_target.value(), 0);
    }
    EXPECT_EQ(tree.master.value(), 1.0f);
    EXPECT_FALSE(tree.bypass.value());
    EXPECT_EQ(tree.preset_name(), "");
    EXPECT_EQ(tree.state_version(), 2u);
}

TEST(ZephylControls, ListFollowsTheOrderAndGroupRules) {
    ZephylControls tree;
    const fw::ParamList list = tree.param_map();
    // 831 is 3 * 232 instance entries plus 135 for the synth section, which therefore starts at
    // index 696. Adding a parameter to an instance moves every fixed index below by three.
    ASSERT_EQ(list.size(), 831u);

    // Three instance blocks of 232, then the synth section.
    EXPECT_EQ(list[0].id, "engine");
    EXPECT_EQ(list[0].group, "Engine A");
    // The first instance's ids carry no prefix, while the second and third use `osc_b_` and
    // `osc_c_`. This keeps ids unique although the three blocks hold the same parameters.
    EXPECT_EQ(list[232].id, "osc_b_engine");
    EXPECT_EQ(list[232].group, "Engine B");
    EXPECT_EQ(list[464].id, "osc_c_engine");
    EXPECT_EQ(list[464].group, "Engine C");
    EXPECT_EQ(list[696].id, "sz_osc_enabled_1");

    // An engine's own parameters sit in a nested group after a slash, but an instance-wide one
    // such as `osc_b_level` stays directly in the instance's group. Synth section ids end in a
    // number counted from 1, and the group repeats that number.
    const struct {
        const char* id;
        const char* group;
    } cases[] = {
        {"kick_body", "Engine A/Kick Foundry"},
        {"osc_b_kick_body", "Engine B/Kick Foundry"},
        {"osc_c_ubiquitin_level", "Engine C/Ubiquitin"},
        {"osc_b_level", "Engine B"},
        {"sz_osc_enabled_1", "Oscillator 1"},
        {"sz_osc_route_3", "Oscillator 3"},
        {"sz_env_release_4", "Envelope 4"},
        {"sz_lfo_beats_4", "LFO 4"},
        {"sz_filter_resonance_2", "Filter 2"},
        {"sz_mod_engine_target_16", "Modulation 16"},
        {"sz_mod_amount_16", "Modulation 16"},
        {"sz_fm_depth_6", "Cross FM 6"},
        {"sz_ring_depth_6", "Ring 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry(list, c.id).group, c.group) << c.id;

    EXPECT_EQ(list[828].id, "sz_filter_order");
    EXPECT_EQ(list[829].id, "sz_master");
    EXPECT_EQ(list[830].id, "sz_bypass");
    for (std::size_t i = 828; i < 831; ++i) EXPECT_EQ(list[i].group, "") << list[i].id;

    // Arrays come one after the other, element after element.
    const std::vector<std::string> firsts = {
        "sz_osc_enabled_1",    "sz_osc_enabled_2", "sz_env_attack_1", "sz_lfo_hz_1",
        "sz_filter_enabled_1", "sz_mod_source_1",  "sz_mod_source_2", "sz_fm_depth_1",
        "sz_ring_depth_1",     "sz_filter_order"};
    // Comparing neighbours is enough: if each id comes before the next, the whole sequence is in
    // order. The loop starts at 1 because it looks back one element.
    for (std::size_t i = 1; i < firsts.size(); ++i) {
        EXPECT_LT(position(list, firsts[i - 1]), position(list, firsts[i])) << firsts[i];
    }
    // The amount closes one modulation route and the source opens the next, so the fields of a
    // route stay together rather than all sources coming first.
    EXPECT_EQ(position(list, "sz_mod_amount_1") + 1, position(list, "sz_mod_source_2"));

    // Ids are unique and every handle reaches a different object.
    std::set<std::string> ids;
    // Addresses are collected as well as ids, because two different ids bound to the same
    // parameter would pass the id check. `insert` reports false in `.second` for a repeat.
    std::set<const void*> objects;
    for (const fw::ParamEntry& e : list) {
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        EXPECT_TRUE(objects.insert(e.param.address()).second) << e.id;
    }
    // The list points into the tree it was built from.
    EXPECT_EQ(entry(list, "sz_master").param.address(), &tree.master);
    // Instances are held through pointers, so this checks that the entry refers to the live
    // instance and not to a copy made while building the list.
    EXPECT_EQ(entry(list, "osc_c_engine").param.address(), &tree.instances[2]->engine);
}

// Formats a plain value by way of its normalized form, with the unit appended. Whatever the range
// does to the value on that trip shows in the text, which matters for skewed parameters.
std::string text_of(const fw::ParamPtr& p, float plain) {
    return p.normalized_value_to_string(p.preview_normalized(plain), true);
}

TEST(ZephylControls, ValueTextsAndTheirUnits) {
    ZephylControls tree;
    const fw::ParamList list = tree.param_map();
    const struct {
        const char* id;
        float plain;
        const char* text;
    } cases[] = {
        {"sz_env_sustain_1", 0.7f, "70.0%"},
        {"sz_osc_pan_2", -1.0f, "-100.0%"},
        {"sz_master", 1.0f, "100.0%"},
        {"sz_lfo_shape_1", 4.0f, "Sample and hold"},
        {"sz_filter_kind_2", 3.0f, "Notch"},
        {"sz_osc_route_1", 2.0f, "Filter B"},
        {"sz_filter_order", 1.0f, "A \u2192 B"},
        {"sz_mod_source_1", 8.0f, "LFO 4"},
        {"sz_mod_target_1", 27.0f, "LFO 4 Rate"},
        {"sz_mod_target_1", 17.0f, "FM C \u2192 B"},
        {"sz_mod_engine_target_1", 33.0f, "A / Kick Foundry / Body"},
        {"sz_bypass", 1.0f, "On"},
        {"sz_lfo_sync_1", 0.0f, "Off"},
    };
    // Exact comparison is possible here because these values survive the trip through the
    // normalized form. Percent parameters hold fractions, so 0.7 reads "70.0%"; choices hold an
    // index.
    for (const auto& c : cases)
        EXPECT_EQ(text_of(entry(list, c.id).param, c.plain), c.text) << c.id;

    // Skewed parameters: three decimals of the plain value, then the unit.
    const struct {
        const char* id;
        float plain;
        const char* text;
    } skewed_cases[] = {
        {"sz_env_attack_1", tree.envelopes[0].env_attack.default_plain_value(), "0.010 s"},
        {"sz_env_release_3", 0.3f, "0.300 s"},
        {"sz_lfo_hz_1", tree.lfos[0].lfo_hz.default_plain_value(), "1.000 Hz"},
        {"sz_filter_cutoff_1", tree.filters[0].filter_cutoff.default_plain_value(), "12000.000 Hz"},
        {"sz_lfo_beats_2", tree.lfos[1].lfo_beats.default_plain_value(), "1.000"},
        {"sz_env_decay_1", 0.0005f, "0.001 s"},
        {"sz_env_decay_1", -0.0004f, "0.000 s"},
    };
    for (const auto& c : skewed_cases) {
        const fw::ParamPtr& p = entry(list, c.id).param;
        // The formatter is called on the plain value directly, so rounding is tested without the
        // range's influence: 0.0005 rounds up to "0.001", and -0.0004 becomes "0.000" without a
        // minus sign.
        EXPECT_EQ((*three_decimals())(c.plain) + std::string(p.unit()), c.text) << c.id;
        // Through the host's normalized value the text stays within a step.
        EXPECT_EQ(text_of(p, c.plain).size(), std::string(c.text).size()) << c.id;
    }

    // "50%" and "50" both set a percent parameter to one half.
    for (const char* typed : {"50%", "50", "50 %"}) {
        const auto n = entry(list, "sz_osc_level_1").param.string_to_normalized_value(typed);
        // Parsing gives an optional, so this has to stop the test before the next line
        // dereferences it. The result is normalized and is turned back into a plain value for the
        // comparison.
        ASSERT_TRUE(n) << typed;
        EXPECT_FLOAT_EQ(entry(list, "sz_osc_level_1").param.preview_plain(*n), 0.5f) << typed;
    }
    const auto pan = entry(list, "sz_osc_pan_1").param.string_to_normalized_value("-25%");
    ASSERT_TRUE(pan);
    EXPECT_FLOAT_EQ(entry(list, "sz_osc_pan_1").param.preview_plain(*pan), -0.25f);

    // Value and unit are joined without a separator, so the space before "s" and "Hz" belongs to
    // the unit itself. Beats have an empty unit.
    EXPECT_EQ(entry(list, "sz_env_sustain_1").param.unit(), "%");
    EXPECT_EQ(entry(list, "sz_env_decay_1").param.unit(), " s");
    EXPECT_EQ(entry(list, "sz_lfo_beats_1").param.unit(), "");
    EXPECT_EQ(entry(list, "sz_filter_cutoff_2").param.unit(), " Hz");
}

TEST(ZephylControls, ChoiceTextClampsIntoTheList) {
    // With five shapes the valid indices are 0 to 4, so 7 is clamped to the last text and -1 to
    // the first instead of reading outside the table.
    const fw::ValueToStringI32 shape = choice_text(kLfoShapes, kLfoShapes.size());
    EXPECT_EQ((*shape)(7), "Sample and hold");
    EXPECT_EQ((*shape)(-1), "Sine");
    EXPECT_EQ((*shape)(2), "Saw");
    // Only the first `count` entries are offered.
    EXPECT_EQ((*choice_text(kLfoShapes, 2))(4), "Triangle");
    // The range ends at the last index, 4, and not at the number of entries.
    EXPECT_EQ(choices("Shape", kLfoShapes, kLfoShapes.size()).range().unnormalize(1.0f), 4);
}

TEST(ZephylControls, EngineTargetTexts) {
    // A target value is 1 + instance * 2048 + engine * 32 + parameter, leaving 0 free for "Off".
    // Here instance 0, engine 1 and parameter 23 give 56, one past that engine's last parameter,
    // 22.
    const auto kick_k23 = static_cast<std::int32_t>(1 + 1 * 32 + 23);
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "Off"},
        {33, "A / Kick Foundry / Body"},
        {2049, "B / Memory Material / Sustain"},
        {2050, "B / Memory Material / Rate"},
        {1 + 4096 + 18 * 32 + 8, "C / Ubiquitin / Release"},
        {9, "Unavailable"},
        {kick_k23, "Unavailable"},
        {1 + 1 * 32 + 22, "A / Kick Foundry / Audition loop"},
        {1 + 19 * 32, "Unavailable"},
        {6144, "Unavailable"},
        {6145, "Unavailable"},
        {-1, "Unavailable"},
    };
    // The unavailable cases cover each part of the value: 9 is parameter 8 of an engine that has 0
    // to 7, 1 + 19 * 32 names engine 19 when the last is 18, and 6145 would be a fourth instance.
    for (const auto& c : cases) EXPECT_EQ(engine_target_text(c.value), c.text) << c.value;
}

TEST(ZephylControls, DefaultRackTargets) {
    ZephylControls tree;
    const std::vector<RackTarget> targets = tree.rack_targets();
    // 62 is 27 fixed destinations, then 16 + 1 for the first oscillator and 8 + 1 for each of the
    // other two; the extra one is the audio phase input.
    ASSERT_EQ(targets.size(), 62u);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t id = 1; id <= 27; ++id) expected.push_back(id);
    // Engine targets are the parameter's target value plus 65536: engine 12 on the first instance
    // starts at 65536 + 1 + 12 * 32 = 65921. The phase input ids lie below 65536 yet follow their
    // engine's block, so the list is not sorted by id.
    for (std::uint32_t id = 65921; id <= 65936; ++id) expected.push_back(id);
    expected.push_back(65280);
    for (std::uint32_t id = 67585; id <= 67592; ++id) expected.push_back(id);
    expected.push_back(65281);
    for (std::uint32_t id = 69633; id <= 69640; ++id) expected.push_back(id);
    expected.push_back(65282);
    std::vector<std::uint32_t> ids;
    for (const RackTarget& t : targets) ids.push_back(t.first);
    EXPECT_EQ(ids, expected);

    EXPECT_EQ(targets[0].second, "Oscillator A Level");
    EXPECT_EQ(targets[26].second, "LFO 4 Rate");
    EXPECT_EQ(targets[27].second, "Oscillator A / Learning Oscillator / Frequency");
    EXPECT_EQ(targets[43].second, "Oscillator A / Audio phase input");
    EXPECT_EQ(targets[45].second, "Oscillator B / Memory Material / Rate");
    EXPECT_EQ(targets[61].second, "Oscillator C / Audio phase input");
    // Destination texts and engine names agree with the parameter texts.
    for (std::uint32_t d = 1; d <= 27; ++d) EXPECT_EQ(targets[d - 1].second, kModDestinations[d]);
    for (const RackTarget& t : targets) {
        // Fixed destinations and phase inputs have no engine target value, so they are skipped
        // before the subtraction below.
        if (t.first <= kEngineTargetBase) continue;
        const std::string text = engine_target_text(static_cast<std::int32_t>(t.first - 65536));
        EXPECT_EQ("Oscillator " + text, t.second);
    }
}

TEST(ZephylControls, RackTargetsFollowTheEnginesSelectedNow) {
    ZephylControls tree;
    ASSERT_TRUE(tree.instances[2]->engine.set_plain_value(18));
    std::vector<RackTarget> targets = tree.rack_targets();
    // Only the third block grows, from 8 + 1 to 9 + 1 entries, since the other two instances keep
    // their engines.
    ASSERT_EQ(targets.size(), 27u + 17u + 9u + 10u);
    // Takes the last ten entries without the final one, which is the phase input, leaving the nine
    // engine parameters. The first id is 65536 + 1 + 2 * 2048 + 18 * 32 = 70209.
    const std::vector<RackTarget> ubiquitin(targets.end() - 10, targets.end() - 1);
    for (std::uint32_t k = 0; k < 9; ++k) EXPECT_EQ(ubiquitin[k].first, 70209 + k);
    EXPECT_EQ(ubiquitin[0].second.rfind("Oscillator C / Ubiquitin / ", 0), 0u);
    EXPECT_EQ(targets.back().first, 65282u);

    // An engine value outside 1 .. 18 lists Memory Material.
    ASSERT_TRUE(tree.instances[0]->engine.set_plain_value(0));
    // The earlier vector is a snapshot and must be fetched again after an engine changes. Index 27
    // is the first entry after the fixed destinations.
    targets = tree.rack_targets();
    EXPECT_EQ(targets[27].first, 65537u);
    EXPECT_EQ(targets[27].second, "Oscillator A / Memory Material / Sustain");
}

TEST(ZephylControls, OutputLevelParameters) {
    // The output level is not simply an engine's last parameter: engine 1 has it at 19 although
    // its parameters run to 22. The false rows include direct neighbours and engine 19, which does
    // not exist.
    const struct {
        std::uint32_t engine, k;
        bool output;
    } cases[] = {
        {1, 19, true},  {12, 12, true}, {0, 7, true},  {2, 11, true},  {4, 5, true},
        {5, 6, true},   {17, 6, true},  {18, 7, true}, {0, 8, false},  {1, 18, false},
        {2, 12, false}, {12, 0, false}, {0, 0, false}, {19, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine_target_is_output(c.engine, c.k), c.output) << c.engine << "/" << c.k;
    }
    // Exactly one per engine.
    for (std::uint32_t e = 0; e < 19; ++e) {
        // Counting over 24 indices also runs past the end of shorter engines, so an index beyond
        // an engine's parameters that answered true would raise the count to 2.
        int count = 0;
        for (std::uint32_t k = 0; k < 24; ++k) count += engine_target_is_output(e, k) ? 1 : 0;
        EXPECT_EQ(count, 1) << e;
    }
}

} // namespace
} // namespace sarnet::zephyl
