/*
 * Pins down the parameter tree of a slot: which ids it lists and in what order, their groups,
 * ranges, defaults and texts, the numbered rack targets, and how the preset name is stored and
 * restored. Small factories build one tree per profile, and the tests read it through param_map or
 * straight through its members. Ids, positions and target numbers are written out as literals, so
 * a changed member order or a renamed parameter fails here. The rack tests nest two trees under
 * prefixes and check that ids and their hashes stay distinct.
 */
#include "src/ferrant/zephyl_controls.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

using namespace ferrant;
namespace fw = quillory::framework;
using fw::ParamFlags;

namespace {

// With these arguments the first oscillator alone has an audible default gain (0.08), the trigger
// mode starts at Free and the mix at 0.5.
std::shared_ptr<ZephylControls> effect_tree() {
    return ZephylControls::for_profile(0, false, true);
}
// The first argument is the default trigger mode, here 1 for MIDI. All three oscillators start at
// gain 0.08, fully wet and with the legacy rate mode on.
std::shared_ptr<ZephylControls> instrument_tree() {
    return ZephylControls::for_profile(1, false, false);
}
// The one tree of the three whose zephyl_bypass carries the Bypass flag; its oscillators all start
// at gain 0.
std::shared_ptr<ZephylControls> library_tree() {
    return ZephylControls::for_profile(0, true, false);
}

// Sorted by id, so the listing order is lost; tests about order use param_map itself.
std::map<std::string, fw::ParamEntry> by_id(ZephylControls& tree) {
    std::map<std::string, fw::ParamEntry> out;
    for (fw::ParamEntry& e : tree.param_map()) out.emplace(e.id, e);
    return out;
}

float plain_default(fw::ParamPtr p) {
    // Goes through the normalized value, which works on a handle to a parameter of whatever kind.
    // The round trip can cost a last bit, hence the float comparison with tolerance where this is
    // used.
    return p.preview_plain(p.default_normalized_value());
}

// The host id the registry derives from a text id.
uint32_t host_id(std::string_view id) {
    // Unsigned arithmetic wraps at 32 bits, which the hash relies on. For "ab" it gives 97, then
    // 97 * 31 + 98 = 3105. Reading the bytes as unsigned char keeps those above 127 from counting
    // as negative.
    uint32_t h = 0;
    for (unsigned char c : id) h = h * 31u + c;
    // Clears the top bit, so the result lies between 0 and 2147483647. Two hashes that differ in
    // that bit alone become equal, which the rack test would report as a collision.
    return h & 0x7FFFFFFFu;
}

} // namespace

TEST(SlotListing, ListsThreeHundredFortyFiveDistinctIds) {
    auto tree = effect_tree();
    const fw::ParamList list = tree->param_map();
    ASSERT_EQ(list.size(), 345u);
    std::set<std::string> ids;
    std::map<std::string, int> per_group_word;
    for (const auto& e : list) {
        ids.insert(e.id);
        // Cuts the unit number off the group: "Cross FM 1" becomes "Cross FM ", with its trailing
        // space. For an empty group find_last_of gives npos, and npos + 1 wraps to 0, so the key
        // is empty as well.
        per_group_word[e.group.substr(0, e.group.find_last_of(' ') + 1)]++;
    }
    EXPECT_EQ(ids.size(), 345u);
    // Members times units: 70 for each of 3 oscillators, 4 for each of 4 envelopes, 5 for each of
    // 4 LFOs, 5 for each of 2 filters, 5 for each of 16 modulation rows, 6 FM depths and 3 slot
    // parameters, together 345.
    const std::map<std::string, int> expected = {
        {"Oscillator ", 210}, {"Envelope ", 16}, {"LFO ", 20}, {"Filter ", 10},
        {"Modulation ", 80},  {"Cross FM ", 6},  {"", 3}};
    EXPECT_EQ(per_group_word, expected);
    EXPECT_EQ(list.front().id, "engine_fw_n1_op_1");
    EXPECT_EQ(list.front().group, "Oscillator 1");
    // The ASSERT on the size has already stopped the test if the list is short, so n - 3 cannot
    // wrap below zero.
    const std::size_t n = list.size();
    EXPECT_EQ(list[n - 3].id, "filter_order");
    EXPECT_EQ(list[n - 2].id, "master");
    EXPECT_EQ(list[n - 1].id, "zephyl_bypass");
    for (std::size_t i = n - 3; i < n; ++i) EXPECT_EQ(list[i].group, "");
}

TEST(SlotListing, MembersComeInOrderWithIndexedIdsAndGroups) {
    auto tree = effect_tree();
    const fw::ParamList list = tree->param_map();
    struct Case {
        std::size_t index;
        const char* id;
        const char* group;
    };
    // 210 oscillator, 16 envelope, 20 LFO, 10 filter, 80 modulation, 6 FM, 3 slot.
    const Case cases[] = {
        {0, "engine_fw_n1_op_1", "Oscillator 1"},
        {49, "engine_rate_1", "Oscillator 1"},
        {61, "engine_transform_knobs_1", "Oscillator 1"},
        {62, "osc_enabled_1", "Oscillator 1"},
        {69, "osc_ring_source_1", "Oscillator 1"},
        {70, "engine_fw_n1_op_2", "Oscillator 2"},
        {209, "osc_ring_source_3", "Oscillator 3"},
        {210, "env_attack_1", "Envelope 1"},
        {215, "env_decay_2", "Envelope 2"},
        {226, "lfo_hz_1", "LFO 1"},
        {246, "filter_enabled_1", "Filter 1"},
        {254, "filter_cutoff_2", "Filter 2"},
        {256, "mod_source_1", "Modulation 1"},
        {333, "mod_target_16", "Modulation 16"},
        {335, "mod_amount_16", "Modulation 16"},
        {336, "fm_depth_1", "Cross FM 1"},
        {341, "fm_depth_6", "Cross FM 6"},
        {342, "filter_order", ""},
    };
    for (const Case& k : cases) {
        // Ends the test before the lines below would read past the end of the list.
        ASSERT_LT(k.index, list.size());
        EXPECT_EQ(list[k.index].id, k.id) << k.index;
        EXPECT_EQ(list[k.index].group, k.group) << k.index;
    }
}

TEST(SlotListing, OscillatorLaneListsEngineThenLaneEntries) {
    auto tree = effect_tree();
    const fw::ParamList lane = tree->oscillators[1].param_map();
    const fw::ParamList engine = tree->oscillators[1].engine->param_map();
    ASSERT_EQ(lane.size(), 70u);
    for (std::size_t i = 0; i < engine.size(); ++i) {
        // The lane adds the engine_ prefix but no number. The slot listing appends that, turning
        // engine_rate into engine_rate_2 for this lane.
        EXPECT_EQ(lane[i].id, "engine_" + engine[i].id);
        EXPECT_EQ(lane[i].param, engine[i].param);
    }
    const char* own[] = {"osc_enabled", "osc_trigger",     "osc_level",       "osc_pan",
                         "osc_route",   "osc_ring_bypass", "osc_ring_amount", "osc_ring_source"};
    // The engine fills places 0 to 61 and these eight fill 62 to 69. An engine parameter added or
    // removed shifts them and fails this check.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(lane[62 + i].id, own[i]);
}

TEST(SlotListing, NoReplacedEngineParameterRemains) {
    // The library tree is used because its slot bypass has the Bypass flag, so the comparison
    // below sees both outcomes: set on that one entry, clear on the rest.
    auto tree = library_tree();
    for (const auto& e : tree->param_map()) {
        // These two names belong to engine parameters that the slot replaces with its own, named
        // "Legacy rate mode" and "Bypass engine".
        EXPECT_NE(e.param.name(), "MIDI triggered circuit") << e.id;
        EXPECT_NE(e.param.name(), "Bypass") << e.id;
        const bool is_slot_bypass = e.id == "zephyl_bypass";
        EXPECT_EQ(fw::has_flag(e.param.flags(), ParamFlags::Bypass), is_slot_bypass) << e.id;
    }
}

TEST(SlotListing, RackNestsBothSlotsWithoutHostIdCollisions) {
    auto z1 = effect_tree();
    auto z2 = effect_tree();
    fw::ParamList rack;
    fw::append_nested(rack, *z1, "z1_", "Ferrant Zephyl 1");
    fw::append_nested(rack, *z2, "z2_", "Ferrant Zephyl 2");
    std::unordered_map<std::string, std::string> group_of;
    std::unordered_map<uint32_t, std::string> id_of_hash;
    for (const auto& e : rack) {
        group_of[e.id] = e.group;
        // emplace refuses a hash that is already present and returns the earlier entry, so the
        // message can name both ids. A text id listed twice would be caught the same way.
        const auto [it, fresh] = id_of_hash.emplace(host_id(e.id), e.id);
        EXPECT_TRUE(fresh) << e.id << " collides with " << it->second;
    }
    EXPECT_EQ(rack.size(), 690u);
    // Nesting joins the outer and inner group with a slash. An entry without a group, such as
    // master, gets the outer name alone, with no slash at its end.
    EXPECT_EQ(group_of["z1_engine_rate_1"], "Ferrant Zephyl 1/Oscillator 1");
    EXPECT_EQ(group_of["z2_mod_target_16"], "Ferrant Zephyl 2/Modulation 16");
    EXPECT_EQ(group_of["z2_master"], "Ferrant Zephyl 2");

    fw::FieldMap fields;
    fw::append_prefixed_fields(fields, z1->serialize_fields(), "z1_");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.begin()->first, "z1_zephyl_preset_name");
}

TEST(SlotProfiles, RackTreesMatchTheirClass) {
    struct Case {
        bool instrument;
        int32_t trigger;
        float gain_b;
    };
    // The rows repeat the defaults expected of the effect and instrument trees, so a rack slot has
    // to start like the matching single one. Neither kind flags its bypass.
    for (const Case& k : {Case{false, 0, 0.0f}, Case{true, 1, 0.08f}}) {
        auto tree = rack_controls_for(k.instrument);
        EXPECT_EQ(tree->oscillators[0].osc_trigger.default_plain_value(), k.trigger);
        EXPECT_EQ(tree->oscillators[0].engine->gain.default_plain_value(), 0.08f);
        EXPECT_EQ(tree->oscillators[1].engine->gain.default_plain_value(), k.gain_b);
        EXPECT_EQ(tree->zephyl_bypass.flags(), ParamFlags::None);
    }
}

TEST(SlotParameters, GroupRowsOfTheFirstMembers) {
    auto tree = effect_tree();
    auto params = by_id(*tree);
    struct Case {
        const char* id;
        const char* name;
        float min, max, def;
        const char* unit;
    };
    // The three osc_enabled rows differ in their default, as only the first oscillator starts
    // enabled. Switches are written as a range from 0 to 1 like the rest.
    const Case cases[] = {
        {"osc_enabled_1", "Enabled", 0, 1, 1, ""},
        {"osc_enabled_2", "Enabled", 0, 1, 0, ""},
        {"osc_enabled_3", "Enabled", 0, 1, 0, ""},
        {"osc_trigger_1", "Trigger mode", 0, 2, 0, ""},
        {"osc_level_1", "Level", 0, 1, 1, ""},
        {"osc_pan_1", "Pan", -1, 1, 0, ""},
        {"osc_route_1", "Filter input", 0, 2, 0, ""},
        {"osc_ring_bypass_1", "Bypass ring modulation", 0, 1, 0, ""},
        {"osc_ring_amount_1", "Ring modulation", 0, 1, 0, "%"},
        {"osc_ring_source_1", "Ring source", 0, 1, 0, ""},
        {"env_attack_1", "Attack", 0.001f, 20, 0.01f, " s"},
        {"env_decay_1", "Decay", 0.001f, 20, 0.2f, " s"},
        {"env_sustain_1", "Sustain", 0, 1, 0.7f, "%"},
        {"env_release_1", "Release", 0.001f, 30, 0.3f, " s"},
        {"lfo_hz_1", "Rate", 0.01f, 40, 1, " Hz"},
        {"lfo_shape_1", "Shape", 0, 4, 0, ""},
        {"lfo_retrigger_1", "MIDI retrigger", 0, 1, 0, ""},
        {"lfo_sync_1", "Tempo sync", 0, 1, 0, ""},
        {"lfo_beats_1", "Beats per cycle", 0.0625f, 32, 1, ""},
        {"filter_enabled_1", "Enabled", 0, 1, 0, ""},
        {"filter_kind_1", "Mode", 0, 3, 0, ""},
        {"filter_comb_1", "Comb", 0, 1, 0, ""},
        {"filter_cutoff_1", "Cutoff", 20, 20000, 12000, " Hz"},
        {"filter_resonance_1", "Resonance", 0, 1, 0, ""},
        {"mod_source_1", "Source", 0, 10, 0, ""},
        {"mod_source_extended_1", "Extended source", 0, 24, 0, ""},
        {"mod_target_1", "Destination", 0, 38, 0, ""},
        {"mod_target_extended_1", "Extended destination", 0, 33, 0, ""},
        {"mod_amount_1", "Depth", -1, 1, 0, ""},
        {"fm_depth_1", "FM depth", -4000, 4000, 0, " Hz"},
        {"filter_order", "Filter connection", 0, 2, 0, ""},
        {"master", "Master", 0, 1, 1, ""},
        {"zephyl_bypass", "Bypass Zephyl", 0, 1, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        ASSERT_TRUE(params.contains(k.id));
        const fw::ParamPtr p = params.at(k.id).param;
        EXPECT_EQ(p.name(), k.name);
        EXPECT_EQ(p.unit(), k.unit);
        // Normalized 0 and 1 must land on the ends of the plain range, in that order, so a
        // reversed range would fail.
        EXPECT_FLOAT_EQ(p.preview_plain(0.0f), k.min);
        EXPECT_FLOAT_EQ(p.preview_plain(1.0f), k.max);
        EXPECT_FLOAT_EQ(plain_default(p), k.def);
    }
}

TEST(SlotParameters, LogarithmicControlsAreSkewedByAQuarter) {
    auto tree = effect_tree();
    for (const char* id :
         {"env_attack_1", "env_release_4", "lfo_hz_2", "lfo_beats_3", "filter_cutoff_2"}) {
        // The pointer is used after the temporary map is gone, so it has to lead to the parameter
        // in the tree, which lives until the test ends.
        const fw::FloatParam* f = by_id(*tree).at(id).param.as_float();
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(f->range().kind(), fw::FloatRange::Kind::Skewed) << id;
        const float lo = f->range().min(), hi = f->range().max();
        // A skew of a quarter raises the proportion of the range to the power 0.25, and 0.0625 to
        // that power is 0.5. For the cutoff, 20 + 0.0625 * 19980 = 1268.75 Hz sits at the middle
        // of the control.
        EXPECT_FLOAT_EQ(f->preview_normalized(lo + 0.0625f * (hi - lo)), 0.5f) << id;
    }
}

TEST(SlotProfiles, DefaultsPerTree) {
    struct Case {
        const char* tree;
        std::shared_ptr<ZephylControls> controls;
        int32_t trigger;
        float gain[3];
        float wet;
        bool legacy;
        bool bypass_flag;
    };
    const Case cases[] = {
        {"effect", effect_tree(), 0, {0.08f, 0.0f, 0.0f}, 0.5f, false, false},
        {"instrument", instrument_tree(), 1, {0.08f, 0.08f, 0.08f}, 1.0f, true, false},
        {"library", library_tree(), 0, {0.0f, 0.0f, 0.0f}, 0.5f, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tree);
        // These checks hold for all three oscillators alike, apart from the enabled switch and the
        // gain, which go by index.
        for (std::size_t i = 0; i < 3; ++i) {
            const OscillatorControls& osc = k.controls->oscillators[i];
            EXPECT_EQ(osc.osc_enabled.default_plain_value(), i == 0);
            EXPECT_EQ(osc.osc_trigger.default_plain_value(), k.trigger);
            EXPECT_EQ(osc.engine->gain.default_plain_value(), k.gain[i]);
            EXPECT_EQ(osc.engine->gain.name(), "Output level");
            EXPECT_EQ(osc.engine->wet.default_plain_value(), k.wet);
            EXPECT_EQ(osc.engine->wet.name(), "Dry / wet");
            EXPECT_EQ(osc.engine->midi_trigger.name(), "Legacy rate mode");
            EXPECT_EQ(osc.engine->midi_trigger.default_plain_value(), k.legacy);
            EXPECT_EQ(osc.engine->midi_trigger.flags(), ParamFlags::Hidden);
            EXPECT_EQ(osc.engine->bypass.name(), "Bypass engine");
            EXPECT_EQ(osc.engine->bypass.flags(), ParamFlags::None);
        }
        EXPECT_EQ(k.controls->zephyl_bypass.flags(),
                  k.bypass_flag ? ParamFlags::Bypass : ParamFlags::None);
    }
    EXPECT_EQ(effect_tree()->oscillators[0].osc_trigger.normalized_value_to_string(0.0f, true),
              "Free");
    // Trigger mode runs from 0 to 2, so normalized 0.5 is plain 1, the MIDI mode.
    EXPECT_EQ(instrument_tree()->oscillators[0].osc_trigger.normalized_value_to_string(0.5f, true),
              "MIDI");
}

TEST(SlotParameters, ValueTexts) {
    auto tree = effect_tree();
    auto params = by_id(*tree);
    struct Case {
        const char* id;
        float plain;
        const char* text;
    };
    // A ring source names one of the two other oscillators, so the same stored number means
    // different ones per lane: 1 is C on lanes 1 and 2 but B on lane 3. For the extended rows 0 is
    // Off and real entries start at 1.
    const Case cases[] = {
        {"osc_ring_source_1", 0, "Oscillator B"},
        {"osc_ring_source_1", 1, "Oscillator C"},
        {"osc_ring_source_2", 0, "Oscillator A"},
        {"osc_ring_source_2", 1, "Oscillator C"},
        {"osc_ring_source_3", 0, "Oscillator A"},
        {"osc_ring_source_3", 1, "Oscillator B"},
        {"mod_source_extended_1", 0, "Off"},
        {"mod_source_extended_1", 1, "Osc A Head A color"},
        {"mod_source_extended_1", 24, "Osc C Head B blue"},
        {"mod_source_1", 10, "Input pitch"},
        {"mod_target_extended_1", 0, "Off"},
        {"mod_target_extended_1", 1, "A Mixer level"},
        {"mod_target_extended_1", 33, "LFO 4 Beats (Sync)"},
        {"mod_target_1", 38, "FM C to B"},
        {"mod_target_1", 0, "Off"},
        {"lfo_beats_1", 1, "1.000"},
        {"lfo_hz_1", 1, "1.000 Hz"},
        {"lfo_shape_1", 4, "Sample and hold"},
        {"env_sustain_1", 0.7f, "70.0%"},
        {"env_attack_1", 0.01f, "0.010 s"},
        {"filter_kind_1", 3, "Notch"},
        {"osc_route_1", 2, "Filter B"},
        {"osc_trigger_1", 2, "Lock"},
        {"filter_order", 1, "A to B"},
        {"osc_ring_amount_1", 0.25f, "25.0%"},
    };
    for (const Case& k : cases) {
        const fw::ParamPtr p = params.at(k.id).param;
        // The plain number is turned into a normalized one first, as the text function takes that.
        // Its second argument asks for the unit, as in "1.000 Hz".
        EXPECT_EQ(p.normalized_value_to_string(p.preview_normalized(k.plain), true), k.text)
            << k.id << " " << k.plain;
    }
    // Numbers outside the table are held to its nearest end. The low ends differ: the source text
    // stops at the first head color, although 0 in a modulation row reads Off, while the
    // destination table itself starts at Off.
    EXPECT_EQ(extended_source_text(-4), "Osc A Head A color");
    EXPECT_EQ(extended_source_text(99), "Osc C Head B blue");
    EXPECT_EQ(extended_destination_text(-4), "Off");
    EXPECT_EQ(extended_destination_text(99), "LFO 4 Beats (Sync)");

    // Parsing accepts a space before the unit and takes the number as a percentage, so "75 %"
    // gives 0.75.
    const auto sustain = params.at("env_sustain_1").param.string_to_normalized_value("75 %");
    ASSERT_TRUE(sustain.has_value());
    EXPECT_FLOAT_EQ(*sustain, 0.75f);
}

TEST(RackTargets, SeventyFourPairsInOrder) {
    const auto targets = ZephylControls::rack_targets();
    ASSERT_EQ(targets.size(), 74u);
    // Ids start at 1 because 0 means Off in a modulation row, so a target's id is its index plus
    // one. The last three entries break that rule and must be found by id, not by position.
    for (uint32_t i = 0; i < 71; ++i) EXPECT_EQ(targets[i].id, i + 1);
    EXPECT_EQ(targets[71], (RackTarget{65280, "Oscillator A Audio FM"}));
    EXPECT_EQ(targets[72], (RackTarget{65281, "Oscillator B Audio FM"}));
    EXPECT_EQ(targets[73], (RackTarget{65282, "Oscillator C Audio FM"}));
    EXPECT_EQ(targets[28], (RackTarget{29, "Master"}));
    EXPECT_EQ(targets[70], (RackTarget{71, "LFO 4 Beats (Sync)"}));
}

TEST(RackTargets, NameWhatTheModulationRowsShowForTheSameNumber) {
    auto tree = effect_tree();
    const ModRoute& row = tree->modulation[0];
    for (const RackTarget& t : ZephylControls::rack_targets()) {
        // The audio FM targets, 65280 and up, have no number in a modulation row and so nothing to
        // compare with.
        if (t.id > 71) continue;
        const int32_t k = static_cast<int32_t>(t.id);
        // Rack ids continue across the two destination parameters: 1 to 38 belong to mod_target,
        // and 39 to 71 to mod_target_extended after subtracting 38. So 39 is extended entry 1, "A
        // Mixer level", and 71 is entry 33.
        const std::string shown =
            k <= 38 ? row.mod_target.normalized_value_to_string(row.mod_target.range().normalize(k),
                                                                true)
                    : row.mod_target_extended.normalized_value_to_string(
                          row.mod_target_extended.range().normalize(k - 38), true);
        EXPECT_EQ(shown, t.text) << t.id;
    }
}

TEST(PresetNameField, RoundTripsAnyName) {
    struct Case {
        std::string name;
        std::string stored; // empty: not checked
    };
    const Case cases[] = {
        {"", "\"\""},
        {"Init", "\"Init\""},
        {"Say \"hi\"", "\"Say \\\"hi\\\"\""},
        {"two\nlines", "\"two\\nlines\""},
        {std::string("a\x01z"), "\"a\\u0001z\""},
        {"back\\slash/solidus\t\b\f\r", "\"back\\\\slash/solidus\\t\\b\\f\\r\""},
        {"Größe ✓ 🎹", "\"Größe ✓ 🎹\""},
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
    };
    for (const Case& k : cases) {
        auto tree = effect_tree();
        tree->set_preset_name(k.name);
        const fw::FieldMap fields = tree->serialize_fields();
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields.at("zephyl_preset_name"), k.stored);
        // A second, fresh tree does the reading, so the name can only have come from the fields.
        auto other = effect_tree();
        other->deserialize_fields(fields);
        EXPECT_EQ(other->preset_name(), k.name);
    }
}

TEST(PresetNameField, BytesThatAreNotUtf8StillReadBack) {
    auto tree = effect_tree();
    tree->set_preset_name(std::string("bad \xff byte"));
    auto other = effect_tree();
    other->deserialize_fields(tree->serialize_fields());
    // The byte 0xFF cannot occur in UTF-8 and comes back as the three bytes of U+FFFD, the
    // replacement character. Such a name does not survive the trip exactly, but the stored field
    // stays readable.
    EXPECT_EQ(other->preset_name(), "bad \xEF\xBF\xBD byte");
}

TEST(PresetNameField, RestoreTakesOnlyOneStringLiteralUnderTheExactKey) {
    struct Case {
        const char* key;
        std::string value;
        const char* name_after; // the name starts as "Before"
    };
    const Case cases[] = {
        {"zephyl_preset_name", " \t\r\n\"Pad\"\n ", "Pad"},
        {"zephyl_preset_name", "\"\\ud83c\\udfb9 keys\"", "🎹 keys"},
        {"zephyl_preset_name", "\"\"", ""},
        {"zephyl_preset_name", "Init", "Before"},
        {"zephyl_preset_name", "42", "Before"},
        {"zephyl_preset_name", "\"Init\" more", "Before"},
        {"zephyl_preset_name", "\"Init", "Before"},
        {"zephyl_preset_name", "\"bad \\x escape\"", "Before"},
        {"zephyl_preset_name", "\"lone \\ud800\"", "Before"},
        {"zephyl_preset_name", "", "Before"},
        {"zephyl_preset_name", "\u00a0\"nbsp\"", "Before"},
        {"zephyl_preset_name", "[\"Init\"]", "Before"},
        {"Zephyl_Preset_Name", "\"Other\"", "Before"},
        {"zephyl_preset_name_1", "\"Other\"", "Before"},
        {"engine_rate_1", "\"Other\"", "Before"},
    };
    for (const Case& k : cases) {
        // A new tree for each row keeps a name accepted in one case from passing for the result of
        // the next.
        auto tree = effect_tree();
        tree->set_preset_name("Before");
        tree->deserialize_fields({{k.key, k.value}});
        EXPECT_EQ(tree->preset_name(), k.name_after) << k.key << " " << k.value;
    }
    auto tree = effect_tree();
    tree->set_preset_name("Kept");
    // Fields without the key leave the name alone; restoring does not reset it to empty.
    tree->deserialize_fields({});
    EXPECT_EQ(tree->preset_name(), "Kept");
}
