// The Caldris parameter tree: host parameters, the faceplate's edits, the
// persisted state text and the words shared with the audio thread.

#include "src/caldris/caldris_controls.hpp"

#include "framework/params/param_flags.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace quillory::caldris {
namespace {

namespace params = ::caldris::params;
using framework::FieldMap;
using framework::ParamFlags;
using framework::ParamPtr;

// The faceplate's setter as the editor context behaves without a host
// delay: every gesture is recorded and the value applied at once.
class RecordingSetter final : public ParamSetter {
  public:
    // Begin and end entries carry the value 0, so the defaulted comparison can match whole call
    // sequences, order included.
    struct Call {
        char op; // 'b' begin, 's' set, 'e' end
        std::string name;
        float value;
        bool operator==(const Call&) const = default;
    };

    // Only a reference is kept, so the controls must outlive the setter.
    explicit RecordingSetter(const CaldrisControls& controls) : controls_(controls) {}

    void raw_begin_set_parameter(ParamPtr p) override { calls.push_back({'b', p.name(), 0.0f}); }
    void raw_set_parameter_normalized(ParamPtr p, float v) override {
        // What the audio thread could read at this moment.
        CaldrisControls::Values seen{};
        // The read is tried before the new value is applied and kept only when it succeeds. An
        // empty list after a change therefore means that each set call came while reads were
        // refused.
        if (controls_.try_read_values(seen)) readable_mid_gesture.push_back(seen);
        p.set_normalized_value(v);
        calls.push_back({'s', p.name(), v});
    }
    void raw_end_set_parameter(ParamPtr p) override { calls.push_back({'e', p.name(), 0.0f}); }

    std::vector<Call> calls;
    std::vector<CaldrisControls::Values> readable_mid_gesture;

  private:
    const CaldrisControls& controls_;
};

// Starts from the defaults and overlays the changes without checking them, which is why the
// damaged-text test can also use it to build states the decoder must refuse.
std::string state_text_with(std::initializer_list<std::pair<std::uint32_t, double>> changes) {
    params::Values v = params::default_values();
    for (const auto& [slot, value] : changes) v[slot] = value;
    return hex_text(params::encode_state(v));
}

TEST(CaldrisHostParameters, ListsTheFortyThreeRowsInTableOrder) {
    CaldrisControls controls;
    const framework::ParamList list = controls.param_map();
    // The order is part of the expectation and is not numeric: p1 comes after p3.
    const std::vector<std::string> expected_ids = {
        "p0",  "p2",  "p3",  "p1",  "p10",  "p11",  "p12",  "p13",  "p14",  "p15", "p30",
        "p31", "p32", "p33", "p34", "p35",  "p36",  "p37",  "p38",  "p60",  "p61", "p62",
        "p63", "p64", "p65", "p66", "p67",  "p68",  "p69",  "p70",  "p71",  "p72", "p73",
        "p74", "p75", "p76", "p77", "p140", "p141", "p142", "p160", "p161", "p162"};
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id);
    EXPECT_EQ(ids, expected_ids);

    const params::Values defaults = params::default_values();
    for (const auto& e : list) {
        // The digits after the "p" are the slot number, so "p140" leads to row 140 and ties each
        // id to its table row.
        const std::uint32_t slot = static_cast<std::uint32_t>(std::stoul(e.id.substr(1)));
        const params::ParamDef& row = *params::row_of(slot);
        const bool hidden = slot == 0 || slot == 2 || slot == 160 || slot == 161 || slot == 162;
        EXPECT_EQ(e.group, "");
        EXPECT_EQ(e.param.name(), row.name);
        EXPECT_EQ(e.param.unit(), "");
        EXPECT_EQ(framework::has_flag(e.param.flags(), ParamFlags::Hidden), hidden) << e.id;
        EXPECT_FALSE(framework::has_flag(e.param.flags(), ParamFlags::NotAutomatable));
        // The table holds doubles and the parameter floats, so the default is narrowed before the
        // exact comparison.
        EXPECT_EQ(e.param.default_normalized_value(), static_cast<float>(defaults[slot])) << e.id;
        EXPECT_EQ(e.param.modulated_normalized_value(), static_cast<float>(defaults[slot]));
        // The list must refer to the very object that param() returns, not to a copy, or a host
        // change made through the list would be missed by code using param().
        EXPECT_EQ(e.param.as_float(), controls.param(slot));
    }
    // Slots without a host parameter give null, including 192, the first number past the value
    // array.
    for (const std::uint32_t slot : {5u, 90u, 93u, 94u, 95u, 158u, 191u, 192u}) {
        EXPECT_EQ(controls.param(slot), nullptr) << slot;
    }
}

TEST(CaldrisHostParameters, NestedUnderTheRackPrefixTheHostSeesCaldIds) {
    CaldrisControls controls;
    framework::ParamList list;
    framework::append_nested(list, controls, "cald_", "Caldris");
    // The count is asserted before indexing, so a shorter list stops the test instead of reading
    // past its end.
    ASSERT_EQ(list.size(), 43u);
    EXPECT_EQ(list[0].id, "cald_p0");
    EXPECT_EQ(list[1].id, "cald_p2");
    EXPECT_EQ(list[2].id, "cald_p3");
    EXPECT_EQ(list[3].id, "cald_p1");
    EXPECT_EQ(list[4].id, "cald_p10");
    EXPECT_EQ(list[42].id, "cald_p162");
    EXPECT_EQ(list[4].group, "Caldris");
}

TEST(CaldrisHostParameters, StepAndShowAsTheirRows) {
    CaldrisControls controls;
    struct Case {
        std::uint32_t slot;
        float normalized;
        float stored;     // after the host sets it (choices snap)
        const char* text; // the host's text of the stored value
    };
    // Choices snap to the nearest step: slot 2 has steps of one sixth, so 0.6 * 6 = 3.6 rounds to
    // 4 and gives 4/6. Slot 76 has steps of one third, so 0.4 becomes 1/3. Slots 12, 67 and 68 are
    // continuous and keep what they are given.
    const Case cases[] = {
        {3, 0.3f, 0.5f, "R"},
        {2, 0.6f, 4.0f / 6.0f, "Removed"},
        {76, 0.4f, 1.0f / 3.0f, "Orbit"},
        {38, 0.7f, 1.0f, "On"},
        {12, 0.38f, 0.38f, "38%"},
        {67, 0.75f, 0.75f, "-9 dB"},
        {68, 0.5f, 0.5f, "1.10 x"},
    };
    for (const Case& c : cases) {
        ParamPtr p(*controls.param(c.slot));
        p.set_normalized_value(c.normalized);
        EXPECT_NEAR(p.modulated_normalized_value(), c.stored, 1e-6f) << c.slot;
        EXPECT_EQ(p.normalized_value_to_string(p.modulated_normalized_value(), true), c.text);
    }
    ParamPtr damping(*controls.param(13));
    // Typed text may have blanks around it and a "k" for thousands. The result is checked by
    // formatting it again, so the test does not depend on the exact normalised number.
    const auto typed = damping.string_to_normalized_value(" 6.5k ");
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(damping.normalized_value_to_string(*typed, true), "6.5 kHz");
    EXPECT_FALSE(damping.string_to_normalized_value("abc").has_value());
    EXPECT_FALSE(ParamPtr(*controls.param(68)).string_to_normalized_value("0").has_value());
    EXPECT_EQ(ParamPtr(*controls.param(3)).string_to_normalized_value(" r "), 0.5f);
}

TEST(CaldrisSetValue, EngineChangeInSoloModeSwitchesRealmsAsOneEdit) {
    CaldrisControls controls;
    // A state in solo mode with engine R.
    controls.deserialize_fields(
        {{"state", state_text_with({{158, 0.0}, {3, 0.5}, {140, 0.0}, {141, 1.0}, {142, 0.0}})}});
    ASSERT_EQ(controls.value(158), 0.0);
    const std::uint64_t before = controls.edit_sequence();
    // An even sequence means that no edit is open; beginning one makes it odd and finishing it
    // makes it even again.
    ASSERT_EQ(before % 2, 0u);

    RecordingSetter setter(controls);
    controls.set_value(3, setter, 1.0); // T

    using C = RecordingSetter::Call;
    // All three realm switches are written, even Q, which was already off. The engine comes last
    // and as a bare set, without begin and end calls of its own.
    const std::vector<C> expected = {{'b', "Q: Enabled", 0},    {'s', "Q: Enabled", 0.0f},
                                     {'e', "Q: Enabled", 0},    {'b', "R: Enabled", 0},
                                     {'s', "R: Enabled", 0.0f}, {'e', "R: Enabled", 0},
                                     {'b', "T: Enabled", 0},    {'s', "T: Enabled", 1.0f},
                                     {'e', "T: Enabled", 0},    {'s', "Engine", 1.0f}};
    EXPECT_EQ(setter.calls, expected);
    EXPECT_TRUE(setter.readable_mid_gesture.empty()) << "the audio side read a half-made change";
    // One step for opening and one for closing: three switches and the engine together count as a
    // single edit.
    EXPECT_EQ(controls.edit_sequence(), before + 2);

    CaldrisControls::Values now{};
    ASSERT_TRUE(controls.try_read_values(now));
    EXPECT_EQ(now[140], 0.0);
    EXPECT_EQ(now[141], 0.0);
    EXPECT_EQ(now[142], 1.0);
    EXPECT_EQ(now[3], 1.0);
    // The mode stays solo here. Realm switches written as part of an engine change must not
    // trigger the move to independent mode that setting a switch directly does.
    EXPECT_EQ(now[158], 0.0);
}

TEST(CaldrisSetValue, EngineChangeInIndependentModeChangesOnlyTheEngine) {
    CaldrisControls controls; // the start values are in independent mode
    ASSERT_EQ(controls.value(158), 1.0);
    RecordingSetter setter(controls);
    controls.set_value(3, setter, 0.5);
    using C = RecordingSetter::Call;
    EXPECT_EQ(setter.calls, (std::vector<C>{{'s', "Engine", 0.5f}}));
    EXPECT_EQ(controls.value(3), 0.5);
    // A switch is worth 1 at most, so a sum of 3 shows that all three realms are still on.
    EXPECT_EQ(controls.value(140) + controls.value(141) + controls.value(142), 3.0);
}

TEST(CaldrisSetValue, RealmSwitchMakesTheRealmsIndependent) {
    CaldrisControls controls;
    controls.deserialize_fields({{"state", state_text_with({{158, 0.0}})}});
    RecordingSetter setter(controls);
    // One call changes two slots: the switch, where 0.2 snaps to 0, and slot 158, which goes from
    // 0 to 1. The empty list checked below shows that the parameter was set while reads were
    // refused.
    controls.set_value(141, setter, 0.2); // snaps to off
    EXPECT_EQ(controls.value(158), 1.0);
    EXPECT_EQ(controls.value(141), 0.0);
    EXPECT_EQ(controls.param(141)->value(), 0.0f);
    EXPECT_TRUE(setter.readable_mid_gesture.empty());
}

TEST(CaldrisSetValue, StoresClampedSnappedValuesAndIgnoresTheRest) {
    struct Case {
        std::uint32_t slot;
        double given;
        double stored; // NAN: nothing changes
    };
    // Finite values are clamped and then snapped: 1.5 becomes 1.0, and 0.74 on a slot with steps
    // of 0.5 becomes 0.5. An infinity is refused like a NaN, not clamped to the end of the range.
    const Case cases[] = {
        {14, 0.25, 0.25},    {14, 1.5, 1.0},       {14, -2.0, 0.0}, {14, std::nan(""), NAN},
        {14, INFINITY, NAN}, {76, 0.4, 1.0 / 3.0}, // choice snaps to its step
        {77, 0.51, 1.0},                           // switch
        {161, 0.74, 0.5},    {5, 0.5, NAN},        // no row
        {94, 0.5, NAN},                            // hidden rows have no parameter
        {90, 1.0, NAN},                            // commands go through the command word
        {300, 0.5, NAN},
    };
    for (const Case& c : cases) {
        // Fresh controls for each case keep one case's stored value from hiding the failure of the
        // next.
        CaldrisControls controls;
        const CaldrisControls::Values before = controls.current_values();
        RecordingSetter setter(controls);
        controls.set_value(c.slot, setter, c.given);
        if (std::isnan(c.stored)) {
            // A refused value must leave both sides alone, the stored values and the host, so the
            // setter may not have been called either.
            EXPECT_EQ(controls.current_values(), before) << c.slot;
            EXPECT_TRUE(setter.calls.empty()) << c.slot;
        } else {
            EXPECT_NEAR(controls.value(c.slot), c.stored, 1e-12) << c.slot;
            // The tolerance is wider than for the stored double because the parameter holds only a
            // float.
            EXPECT_NEAR(controls.param(c.slot)->value(), c.stored, 1e-6) << c.slot;
        }
    }
}

TEST(CaldrisValues, HostAutomationWinsOverTheStoredValue) {
    CaldrisControls controls;
    // Slot 30's start value is not a 32-bit float: the parameter's narrowed
    // copy must not count as a change.
    EXPECT_EQ(controls.current_values(), params::default_values());

    controls.param(14)->set_normalized_value(0.9f);
    const CaldrisControls::Values v = controls.current_values();
    // The expected number is 0.9f widened to a double, about 0.89999998, and not 0.9, since the
    // host's value passed through 32 bits.
    EXPECT_EQ(v[14], static_cast<double>(0.9f));
    // value() returns the stored copy alone, while current_values() prefers the host parameter
    // where the two disagree.
    EXPECT_EQ(controls.value(14), 0.52); // the stored copy is untouched

    // Saving takes the host's value too.
    CaldrisControls restored;
    restored.deserialize_fields(controls.serialize_fields());
    EXPECT_EQ(restored.value(14), static_cast<double>(0.9f));
}

TEST(CaldrisValues, ReadIsRefusedWhileAnEditIsUnderWay) {
    CaldrisControls controls;
    // Solo mode is needed here, because only then does an engine change also write the realm
    // switches and give the probe several callbacks within one edit.
    controls.deserialize_fields({{"state", state_text_with({{158, 0.0}})}});
    struct Probe final : ParamSetter {
        const CaldrisControls* controls = nullptr;
        int refused = 0;
        int calls = 0;
        void raw_begin_set_parameter(ParamPtr) override { probe(); }
        void raw_set_parameter_normalized(ParamPtr p, float v) override {
            probe();
            p.set_normalized_value(v);
        }
        void raw_end_set_parameter(ParamPtr) override { probe(); }
        void probe() {
            CaldrisControls::Values out{};
            ++calls;
            if (!controls->try_read_values(out)) ++refused;
            EXPECT_EQ(controls->edit_sequence() % 2, 1u);
        }
    } probe;
    probe.controls = &controls;
    controls.set_value(3, probe, 1.0);
    // Three switches with begin, set and end make nine calls, and the single set of the engine is
    // the tenth.
    EXPECT_EQ(probe.calls, 10);
    EXPECT_EQ(probe.refused, 10);
}

TEST(CaldrisEdits, AStoreOutsideAnEditIsReadAtOnce) {
    CaldrisControls controls;
    const std::uint64_t sequence = controls.edit_sequence();
    controls.store(94, 0.25);
    controls.store(158, 0.0);
    // A single store opens no edit, so the sequence stays put and a reader is not turned away.
    EXPECT_EQ(controls.edit_sequence(), sequence);
    CaldrisControls::Values read{};
    ASSERT_TRUE(controls.try_read_values(read));
    EXPECT_EQ(read[94], 0.25);
    EXPECT_EQ(read[158], 0.0);

    // Past the last slot: nothing is written, not even the words behind
    // the values.
    const CaldrisControls::Values before = controls.current_values();
    // Leaves a known word behind: command 90 is bit 0, so pending_commands() must still be 1 after
    // the out-of-range stores.
    controls.request_command(90);
    for (const std::uint32_t slot : {192u, 193u, 0xffffffffu}) controls.store(slot, 1.0);
    EXPECT_EQ(controls.current_values(), before);
    EXPECT_EQ(controls.edit_sequence(), sequence);
    EXPECT_EQ(controls.pending_commands(), 1u);
}

TEST(CaldrisEdits, NestedScopesAndSetValueMakeOneEdit) {
    CaldrisControls controls;
    controls.store(158, 0.0); // solo mode: an engine change opens an edit of its own
    const std::uint64_t before = controls.edit_sequence();
    CaldrisControls::Values read{};
    RecordingSetter setter(controls);
    {
        // Only the outermost scope moves the sequence. The inner scope and the edit that set_value
        // opens must both leave it odd when they end.
        const CaldrisControls::EditScope edit(controls);
        EXPECT_EQ(controls.edit_sequence(), before + 1);
        controls.store(94, 0.5);
        {
            const CaldrisControls::EditScope inner(controls);
            controls.store(95, 0.5);
        }
        controls.set_value(3, setter, 1.0);
        EXPECT_EQ(controls.edit_sequence(), before + 1) << "an inner edit ended the outer one";
        // The read must still be refused after both inner edits have finished, since the outer one
        // could have more to store.
        EXPECT_FALSE(controls.try_read_values(read));
    }
    EXPECT_EQ(controls.edit_sequence(), before + 2);
    EXPECT_TRUE(setter.readable_mid_gesture.empty());
    ASSERT_TRUE(controls.try_read_values(read));
    EXPECT_EQ(read[94], 0.5);
    EXPECT_EQ(read[95], 0.5);
    EXPECT_EQ(read[3], 1.0);
    EXPECT_EQ(read[142], 1.0);
    EXPECT_EQ(read[140] + read[141], 0.0);

    // Later edits count from an even word again.
    controls.set_value(3, setter, 0.0);
    // Slot 158 is still 0, so this engine change is an edit of its own and adds two to the count
    // left by the nested one.
    EXPECT_EQ(controls.edit_sequence(), before + 4);
}

TEST(CaldrisEdits, AReaderOnAnotherThreadNeverSeesHalfAnEdit) {
    // The two seeds have no host parameter, so a read returns exactly what
    // was stored. They start equal, and every edit leaves the same value in
    // both, passing the second through a value no finished edit leaves.
    CaldrisControls controls;
    controls.store(94, 0.0);
    controls.store(95, 0.0);
    constexpr int kEdits = 200000;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    int torn = 0;
    int reads = 0;
    std::thread reader([&] {
        CaldrisControls::Values v{};
        started.store(true, std::memory_order_release);
        while (!done.load(std::memory_order_acquire)) {
            // A refused read is simply tried again and counts neither as a read nor as torn.
            if (!controls.try_read_values(v)) continue;
            ++reads;
            if (v[94] != v[95]) ++torn;
        }
        // Runs after the last edit, when both slots hold 200000 / 200000 = 1.0. It makes the count
        // positive even if each read in the loop was refused.
        if (controls.try_read_values(v) && v[94] == 1.0 && v[95] == 1.0) ++reads;
    });
    while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
    for (int i = 1; i <= kEdits; ++i) {
        const CaldrisControls::EditScope edit(controls);
        // The finished values lie above 0 and reach 1, so the -1.0 stored below cannot be mistaken
        // for one of them.
        const double value = static_cast<double>(i) / kEdits;
        controls.store(94, value);
        // Repeating the store keeps the slots unequal for longer, which gives the reader more
        // chances to catch a half-made edit.
        for (int k = 0; k < 16; ++k) controls.store(95, -1.0);
        controls.store(95, value);
    }
    done.store(true, std::memory_order_release);
    // torn and reads are plain integers written by the reader thread, so they may be looked at
    // only after the join.
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(controls.edit_sequence(), 2u * kEdits);
}

TEST(CaldrisPersistedState, SavesTheBlobAsLowerCaseHex) {
    CaldrisControls controls;
    const FieldMap fields = controls.serialize_fields();
    ASSERT_EQ(fields.size(), 1u);
    const std::string& text = fields.at("state");
    // Two digits for each of 612 bytes: a header of 12 and 50 records of 12.
    EXPECT_EQ(text.size(), 1224u);
    // The first 12 bytes are the tag, the version and the record count, both numbers
    // little-endian: "04000000" is 4 and "32000000" is 0x32, which is 50.
    EXPECT_EQ(text.substr(0, 24), "52444c430400000032000000");
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(text, hex_text(params::encode_state(params::default_values())));
}

TEST(CaldrisPersistedState, RestoresTheTableSlots) {
    CaldrisControls source;
    RecordingSetter setter(source);
    source.set_value(61, setter, 0.3);
    source.set_value(76, setter, 0.0);

    CaldrisControls restored;
    const std::uint64_t before = restored.edit_sequence();
    restored.deserialize_fields(source.serialize_fields());
    EXPECT_EQ(restored.value(61), 0.3);
    EXPECT_EQ(restored.value(76), 0.0);
    // The framework restores the host parameters from their own section;
    // once it has, the stored 64-bit value is the one that runs.
    restored.param(61)->set_normalized_value(0.3f);
    // The parameter now equals the stored 0.3 narrowed to a float, so it does not count as a host
    // change and the full double is returned.
    EXPECT_EQ(restored.current_values()[61], 0.3);
    // However many slots it writes, a restore is one edit, so a reader gets the state before it or
    // after it and no mixture.
    EXPECT_EQ(restored.edit_sequence(), before + 2);

    // Upper-case digits read as well.
    std::string upper = source.serialize_fields().at("state");
    // The cast matters because std::toupper is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    CaldrisControls from_upper;
    from_upper.deserialize_fields({{"state", upper}});
    EXPECT_EQ(from_upper.value(61), 0.3);
}

TEST(CaldrisPersistedState, DamagedTextChangesNothing) {
    const std::string good = state_text_with({{14, 0.1}});
    std::string with_g = good;
    with_g[100] = 'g';
    std::string with_blank = good;
    // Index 7 is the second digit of its pair, while index 100 above is a first digit, so both
    // halves of a pair are tested.
    with_blank[7] = ' ';
    const std::string bad_order = state_text_with({{160, 0.0}, {161, 0.0}, {162, 0.5}});
    const std::string nonfinite = state_text_with({{14, NAN}});

    // The cases fail at different stages: the length, the digits, the blob's structure, its
    // values, or the lookup of the key.
    const FieldMap cases[] = {
        {{"state", good.substr(0, 1223)}}, // odd length
        {{"state", with_g}},
        {{"state", with_blank}},
        {{"state", ""}},
        {{"state", good.substr(0, 1222)}}, // truncated blob
        {{"state", "52444c43"}},
        {{"state", bad_order}}, // invalid parameter state
        {{"state", nonfinite}},
        {{"other", good}},      // no state key
        {{"cald_state", good}}, // the rack strips its prefix first
    };
    for (const FieldMap& fields : cases) {
        CaldrisControls controls;
        RecordingSetter setter(controls);
        // Sets slot 14 to 0.7 while the damaged texts derive from a state with 0.1 or a NaN there,
        // so even a partial load would show.
        controls.set_value(14, setter, 0.7);
        const CaldrisControls::Values before = controls.current_values();
        const std::uint64_t sequence = controls.edit_sequence();
        controls.deserialize_fields(fields);
        EXPECT_EQ(controls.current_values(), before) << fields.begin()->second.size();
        // An unchanged sequence shows that the text was refused before an edit was opened, so a
        // concurrent reader is not disturbed.
        EXPECT_EQ(controls.edit_sequence(), sequence);
    }
    EXPECT_FALSE(decode_persisted_state(good.substr(0, 1223)).has_value());
    EXPECT_TRUE(decode_persisted_state(good).has_value());
}

TEST(CaldrisCommands, BitsAccumulateAndAreTakenOnce) {
    CaldrisControls controls;
    controls.request_command(93);
    controls.request_command(90);
    controls.request_command(93);
    controls.request_command(94); // not a command
    controls.request_command(3);
    // The bit is the slot minus 90, so 93 and 90 give bits 3 and 0. The repeated 93 adds nothing,
    // and slots 94 and 3 are ignored.
    EXPECT_EQ(controls.take_pending_commands(), 0b1001u);
    EXPECT_EQ(controls.take_pending_commands(), 0u);
    EXPECT_EQ(command_bit(91), 0b10u);
    EXPECT_EQ(command_bit(92), 0b100u);
}

TEST(CaldrisRackTargets, AreTheTwentySevenModulatableSlots) {
    std::vector<std::uint32_t> supported;
    // The scan goes past the 192 slots so that a number outside the table being reported as a
    // target would also be caught.
    for (std::uint32_t slot = 0; slot < 256; ++slot) {
        if (rack_target_supported(slot)) supported.push_back(slot);
    }
    // The ranges hold 5, 7 and 15 slots, 27 in all. Their neighbours 10, 30, 38 and 60 have host
    // parameters but are not rack targets.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t s = 11; s <= 15; ++s) expected.push_back(s);
    for (std::uint32_t s = 31; s <= 37; ++s) expected.push_back(s);
    for (std::uint32_t s = 61; s <= 75; ++s) expected.push_back(s);
    EXPECT_EQ(supported, expected);
    EXPECT_EQ(supported.size(), 27u);
    CaldrisControls controls;
    for (const std::uint32_t s : supported) EXPECT_NE(controls.param(s), nullptr) << s;
}

} // namespace
} // namespace quillory::caldris
