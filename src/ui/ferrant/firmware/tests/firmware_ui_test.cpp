// The firmware workspace and the engine-preset toolbar, drawn headless with
// a recording host context over one oscillator's engine controls.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "src/ferrant/controls.hpp"
#include "src/ferrant/patches/engine_preset.hpp"
#include "src/ui/ferrant/firmware/firmware_ui.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/environment.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui::zephyl::firmware_ui {
namespace {

namespace fs = std::filesystem;
using testing::RecordingContext;

// Parameter ids in the order the reset and preset-load tests expect them to be sent: three per
// module for four modules, then both outputs, the feedback and the seven knobs, 12 + 2 + 1 + 7 =
// 22. Moving an entry changes what those tests accept.
constexpr std::array<const char*, 22> kFirmwareIds = {
    "fw_n1_op",  "fw_n1_a",   "fw_n1_b",     "fw_n2_op",  "fw_n2_a",   "fw_n2_b",
    "fw_n3_op",  "fw_n3_a",   "fw_n3_b",     "fw_n4_op",  "fw_n4_a",   "fw_n4_b",
    "fw_out_l",  "fw_out_r",  "fw_feedback", "fw_knob_0", "fw_knob_1", "fw_knob_2",
    "fw_knob_3", "fw_knob_4", "fw_knob_5",   "fw_knob_6"};

// Common fixture: one engine, a host that records every gesture, and the state both panels draw
// from. Members are built in declaration order and destroyed in reverse, so the temporary home
// comes first and outlives everything that may use it.
struct Bench {
    ::quillory::testing::TemporaryHome home;
    testing::HeadlessImGui imgui{{1200, 900}, false};
    ::ferrant::Controls engine;
    // Holds on to the engine above, so it has to be declared after it.
    RecordingContext host{engine};
    State state;
    // When false, context() hands the panels a null pointer, which stands for having no host.
    bool connected = true;
    bool toolbar = false;
    int replaced = 0;

    // Where the tests expect user presets. The bench only composes the path and does not create
    // the folder, so a test can check that it is still missing.
    fs::path folder() const { return home.path() / "Ferrant Zephyl" / "Presets"; }
    framework::GuiContext* context() { return connected ? &host : nullptr; }

    // One frame's drawing. The window is pinned to the origin at a fixed size, so port and button
    // positions recorded in one frame still hold for a click in the next.
    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 900});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Draws either the toolbar or the workspace, never both. The toolbar's callback only
        // counts, which lets a test see how often a load was reported.
        if (toolbar)
            toolbar_in({0, 0}, 1200, state, engine, context(),
                       [this](framework::GuiContext&) { ++replaced; });
        else
            workspace_in(state, engine, context());
        ImGui::End();
    }
    void frame() {
        imgui.frame([this] { body(); });
    }
    // The extra frame after the click redraws the panel, so the cables and controls in the state
    // show the result of the click and not the moment before it.
    void click(ImVec2 at) {
        imgui.click(at, [this] { body(); });
        frame();
    }
    // Clicks the centre of a control found by its label among those recorded by the last draw, so
    // a frame must have been drawn first. A missing label fails the test, but the assertion only
    // leaves this helper and the calling test runs on.
    void press(std::string_view label) {
        const DrawnControl* c = state.find(label);
        ASSERT_NE(c, nullptr) << label;
        click({(c->min.x + c->max.x) * 0.5f, (c->min.y + c->max.y) * 0.5f});
    }
    // Ids of the set calls alone, in sending order, without the begin and end around them.
    std::vector<std::string> set_ids() const {
        std::vector<std::string> ids;
        for (const auto& g : host.sets()) ids.push_back(g.id);
        return ids;
    }
};

// An expected cable: the index of its source port and the point where it must end.
struct Wire {
    std::uint8_t source;
    ImVec2 to;
};

// Ten cables are two inputs on each of four modules plus the two outputs. The factory feedback
// value draws none, so an eleventh would mean a loop cable had appeared.
TEST(FirmwareWorkspace, FactoryFirmwareShowsTenCablesAndNoLoopCable) {
    Bench b;
    b.frame();
    const PortLayout& p = b.state.ports;
    ASSERT_EQ(b.state.cables.size(), 10u);
    // Cables are listed module by module, first input then second, with the outputs last. The
    // factory wiring alternates: the first and third modules take sources 0 and 1, the second and
    // fourth take 1 and 0.
    const std::vector<Wire> expected = {{0, p.module_inputs[0][0]}, {1, p.module_inputs[0][1]},
                                        {1, p.module_inputs[1][0]}, {0, p.module_inputs[1][1]},
                                        {0, p.module_inputs[2][0]}, {1, p.module_inputs[2][1]},
                                        {1, p.module_inputs[3][0]}, {0, p.module_inputs[3][1]},
                                        {0, p.outputs[0]},          {1, p.outputs[1]}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const DrawnCable& c = b.state.cables[k];
        EXPECT_EQ(c.source, expected[k].source) << k;
        EXPECT_EQ(c.from.x, p.sources[c.source].x) << k;
        EXPECT_EQ(c.from.y, p.sources[c.source].y) << k;
        EXPECT_EQ(c.to.x, expected[k].to.x) << k;
        EXPECT_EQ(c.to.y, expected[k].to.y) << k;
        EXPECT_FALSE(c.in_hand);
    }
    // Ports sit on the card edges.
    const ImVec2 o = p.origin;
    // Offsets are taken from the layout's origin, so they check the layout itself and not where
    // the window happens to put it.
    EXPECT_FLOAT_EQ(p.sources[0].x - o.x, 170.0f);
    EXPECT_FLOAT_EQ(p.module_inputs[1][0].x - o.x, 475.0f);
    EXPECT_FLOAT_EQ(p.sources[9].x - o.x, 700.0f);
    EXPECT_FLOAT_EQ(p.sources[9].y - o.y, 568.0f - 35.0f);
    EXPECT_FLOAT_EQ(p.outputs[2].x - o.x, 755.0f);
    EXPECT_GT(p.sources[0].y - o.y, 90.0f);
    EXPECT_LT(p.sources[5].y - o.y, 376.0f);
}

// The loop port stores one less than the signal in hand: signal 7 becomes 6 and signal 2 becomes
// 1. Signal 1 therefore becomes 0, which means no loop.
TEST(FirmwareWorkspace, LoopPortMapsTheSignalInHand) {
    struct Case {
        std::uint8_t signal;
        std::int32_t loop;
    };
    for (const Case c : {Case{1, 0}, Case{7, 6}, Case{2, 1}, Case{9, 8}}) {
        Bench b;
        // Starts from 3, which none of the cases produces, so each one is a real change. Starting
        // from 0 would make the first case a repeat pick that sends nothing.
        b.engine.fw_feedback.set_plain_value(3);
        b.frame();
        ASSERT_EQ(b.state.cables.size(), 11u);
        b.click(b.state.ports.sources[c.signal]);
        ASSERT_EQ(b.state.cable, c.signal);
        b.click(b.state.ports.outputs[2]);
        // Exactly one set call also shows that picking up the source sent nothing by itself.
        EXPECT_EQ(b.set_ids(), std::vector<std::string>{"fw_feedback"});
        EXPECT_EQ(b.engine.fw_feedback.value(), c.loop) << int(c.signal);
        EXPECT_TRUE(b.host.balanced());
        // A loop value of 0 removes the loop cable and leaves the ten fixed ones.
        EXPECT_EQ(b.state.cables.size(), c.loop == 0 ? 10u : 11u);
    }
}

// Connecting a source does not use it up: it stays in hand for further inputs until the button
// puts it down.
TEST(FirmwareWorkspace, CableStaysInHandUntilPutDown) {
    Bench b;
    b.frame();
    b.click(b.state.ports.sources[2]);
    b.click(b.state.ports.module_inputs[0][0]);
    EXPECT_EQ(b.engine.fw_n1_a.value(), 2);
    ASSERT_EQ(b.state.cable, std::uint8_t{2});
    // The other nine factory cables start at source 0 or 1, so after this one connection exactly
    // one cable can be marked as in hand.
    std::size_t amber = 0;
    for (const DrawnCable& c : b.state.cables) {
        EXPECT_EQ(c.in_hand, c.source == 2);
        amber += c.in_hand ? 1 : 0;
    }
    EXPECT_EQ(amber, 1u);
    // The same source goes on to another input.
    b.click(b.state.ports.outputs[1]);
    EXPECT_EQ(b.engine.fw_out_r.value(), 2);
    b.press("Put cable down");
    EXPECT_FALSE(b.state.cable.has_value());
    for (const DrawnCable& c : b.state.cables) EXPECT_FALSE(c.in_hand);
    // The button is only drawn while a cable is in hand, so afterwards its label must be gone.
    EXPECT_EQ(b.state.find("Put cable down"), nullptr);
}

// Two ways to send nothing: clicking an input or output with no source in hand, and picking the
// value a parameter already has.
TEST(FirmwareWorkspace, NothingInHandOrSamePickSendsNothing) {
    Bench b;
    b.frame();
    b.click(b.state.ports.module_inputs[2][1]);
    b.click(b.state.ports.outputs[0]);
    b.click(b.state.ports.outputs[2]);
    EXPECT_TRUE(b.host.gestures.empty());
    // The factory value of this input is 1, so picking 1 is no change and must return false
    // without a gesture, while picking 4 sends a single set.
    EXPECT_FALSE(pick(b.engine.fw_n1_b, 1, &b.host));
    EXPECT_TRUE(b.host.gestures.empty());
    EXPECT_TRUE(pick(b.engine.fw_n1_b, 4, &b.host));
    EXPECT_EQ(b.set_ids(), std::vector<std::string>{"fw_n1_b"});
    // The value would change here, from 4 to 5, but without a context pick has nowhere to send it
    // and returns false.
    EXPECT_FALSE(pick(b.engine.fw_n1_b, 5, nullptr));
}

TEST(FirmwareWorkspace, SelfConnectionDrawsItsCable) {
    Bench b;
    b.frame();
    b.click(b.state.ports.sources[6]);
    b.click(b.state.ports.module_inputs[0][1]);
    EXPECT_EQ(b.engine.fw_n1_b.value(), 6);
    // Index 1 is the first module's second input, following the cable order checked in the factory
    // test.
    const DrawnCable& self = b.state.cables[1];
    EXPECT_EQ(self.source, 6);
    EXPECT_EQ(self.from.x, b.state.ports.sources[6].x);
    EXPECT_EQ(self.to.x, b.state.ports.module_inputs[0][1].x);
}

// Reset sends all 22 parameters, although only two differ from the factory values here.
TEST(FirmwareWorkspace, ResetSendsTheFactoryFirmwareInByteOrder) {
    Bench b;
    b.engine.fw_n3_op.set_plain_value(5);
    b.engine.fw_knob_2.set_plain_value(4);
    b.frame();
    b.click(b.state.ports.sources[3]);
    b.press("Reset firmware");
    // A source was picked up just before the reset, so this shows that the reset also drops the
    // cable in hand.
    EXPECT_FALSE(b.state.cable.has_value());
    ASSERT_EQ(b.host.gestures.size(), 66u);
    // Each parameter takes three calls, begin, set and end, so 22 make 66. For k = 14 these are
    // calls 42 to 44, and the one in the middle carries fw_feedback.
    for (std::size_t k = 0; k < 22; ++k) {
        EXPECT_EQ(b.host.gestures[3 * k].call, RecordingContext::Call::Begin);
        EXPECT_EQ(b.host.gestures[3 * k + 1].id, kFirmwareIds[k]);
        EXPECT_EQ(b.host.gestures[3 * k + 2].call, RecordingContext::Call::End);
    }
    EXPECT_EQ(shown_firmware(b.engine), ::ferrant::Controls::FirmwareConfig{});
}

// Values outside a list are limited for display only. Drawing them must not send a corrected value
// to the host.
TEST(FirmwareWorkspace, ValueOutsideItsListShowsTheNearestEnd) {
    Bench b;
    b.engine.fw_n1_op.set_plain_value(40);
    b.engine.fw_out_l.set_plain_value(-3);
    const auto shown = shown_firmware(b.engine);
    // 40 is shown as 8, the upper end of the op list, and -3 as 0.
    EXPECT_EQ(shown.modules[0].op, 8);
    EXPECT_EQ(shown.output_l, 0);
    b.frame();
    EXPECT_TRUE(b.host.gestures.empty());
}

// Picking up a source changes only the panel's state, so it works without a host. Connecting and
// resetting need one and must leave the engine as it was.
TEST(FirmwareWorkspace, WithoutContextNothingIsWrittenAndResetIsDisabled) {
    Bench b;
    b.connected = false;
    b.frame();
    b.click(b.state.ports.sources[4]);
    EXPECT_EQ(b.state.cable, std::uint8_t{4}); // picking still works
    b.click(b.state.ports.module_inputs[0][0]);
    b.click(b.state.ports.outputs[2]);
    // The disabled button is still drawn and recorded, so it can be found and clicked.
    b.press("Reset firmware");
    const DrawnControl* reset = b.state.find("Reset firmware");
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->enabled);
    EXPECT_TRUE(b.host.gestures.empty());
    EXPECT_EQ(b.engine.fw_n1_a.value(), 0);
    // The source is still in hand after both port clicks and the reset, and a reset that had run
    // would have dropped it.
    EXPECT_EQ(b.state.cable, std::uint8_t{4});
}

// The toolbar.

void write(const fs::path& path, const std::string& bytes) {
    // Creates the parent folders first, so a test can write its first preset without preparing
    // anything.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next line reads it. Binary mode keeps the byte count exact, which the size limit
    // test depends on.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names(const State& state) {
    std::vector<std::string> out;
    for (const Entry& e : state.preset_list) out.push_back(e.name);
    return out;
}

// The built-ins come first in every list, so user files start at index 3.
const std::vector<std::string> kBuiltIns = {
    std::string(kBuiltInNames[0]), std::string(kBuiltInNames[1]), std::string(kBuiltInNames[2])};

::ferrant::presets::Preset captured(const ::ferrant::Controls& engine, const char* name) {
    auto p = ::ferrant::presets::Preset::capture(name, engine);
    EXPECT_TRUE(p.has_value());
    return *p;
}

// Finds an entry by its listed name. A missing name is recorded as a failure and gives 0, the
// first built-in, because a function that returns a value cannot use the fatal assertions.
std::size_t index_of(const State& state, std::string_view name) {
    for (std::size_t k = 0; k < state.preset_list.size(); ++k)
        if (state.preset_list[k].name == name) return k;
    ADD_FAILURE() << name;
    return 0;
}

// Runs once with no folder and once with an empty one; both must give the same list and no error.
TEST(EnginePresetToolbar, EmptyOrMissingFolderListsTheBuiltInsOnly) {
    for (bool make : {false, true}) {
        Bench b;
        if (make) fs::create_directories(b.folder());
        b.toolbar = true;
        b.frame();
        EXPECT_EQ(names(b.state), kBuiltIns);
        EXPECT_TRUE(b.state.listed);
        // Indices 0 to 2 are the built-ins, and none of them may be deleted.
        for (std::size_t k = 0; k < 3; ++k) {
            b.state.selected_preset = k;
            b.frame();
            ASSERT_NE(b.state.find("Delete"), nullptr);
            EXPECT_FALSE(b.state.find("Delete")->enabled);
        }
    }
}

// The folder is read on the first draw and then only on request. A file added later stays unseen
// for five frames and appears once Refresh is pressed.
TEST(EnginePresetToolbar, SteadyFramesReadNoFolder) {
    Bench b;
    b.toolbar = true;
    b.frame();
    ASSERT_EQ(b.state.preset_list.size(), 3u);
    write(b.folder() / "later.json", "{}");
    for (int i = 0; i < 5; ++i) b.frame();
    EXPECT_EQ(b.state.preset_list.size(), 3u) << "listed again without Refresh";
    b.press("Refresh");
    EXPECT_EQ(b.state.preset_list.size(), 4u);
}

// Files are chosen by name alone: the extension must be exactly .json, and the content is not
// checked, since an empty object is listed too.
TEST(EnginePresetToolbar, ListsLowerCaseJsonFilesByStemInPathOrder) {
    Bench b;
    write(b.folder() / "b.json", "{}");
    // Differs from a.json only in case, so the test needs a file system that tells the two apart.
    write(b.folder() / "A.JSON", "{}");
    write(b.folder() / "a.json", "{}");
    write(b.folder() / "c.json.bak", "{}");
    fs::create_directories(b.folder() / "User");
    b.state.refresh();
    std::vector<std::string> expected = kBuiltIns;
    expected.push_back("a");
    expected.push_back("b");
    EXPECT_EQ(names(b.state), expected);
    // Three built-ins take indices 0 to 2 and a.json takes 3, so b.json is at 4.
    EXPECT_EQ(b.state.preset_list[4].path, b.folder() / "b.json");
}

// Saving, refreshing and deleting only touch files and the list, so they need no host. Loading
// writes parameters and does.
TEST(EnginePresetToolbar, WithoutContextLoadIsDisabledAndTheRestWorks) {
    Bench b;
    b.connected = false;
    b.toolbar = true;
    b.frame();
    EXPECT_FALSE(b.state.find("Load")->enabled);
    b.press("Save engine");
    EXPECT_EQ(b.state.status, "Saved My patch");
    EXPECT_TRUE(fs::is_regular_file(b.folder() / "My patch.json"));
    // Saving selects the new file, the first entry after the three built-ins. It stays there after
    // the refresh because "My patch" sorts before "z", so the later Delete removes the right file.
    ASSERT_EQ(b.state.selected_preset, 3u);
    write(b.folder() / "z.json", "{}");
    b.press("Refresh");
    EXPECT_EQ(b.state.preset_list.size(), 5u);
    // A refresh must leave the last message standing.
    EXPECT_EQ(b.state.status, "Saved My patch");
    b.press("Delete");
    EXPECT_EQ(b.state.status, "Deleted user preset");
    EXPECT_FALSE(fs::exists(b.folder() / "My patch.json"));
    EXPECT_TRUE(b.host.gestures.empty());
}

// Saving under an existing name replaces the file, and the selection must follow the name through
// the new listing.
TEST(EnginePresetToolbar, SavingTwiceKeepsOneFileWithTheSecondAndSelectsIt) {
    Bench b;
    b.state.preset_name = "Twice";
    b.engine.rate.set_plain_value(300.0f);
    save_engine(b.state, b.engine);
    // Sorts before "Twice" and pushes it from index 3 to 4, so a selection that merely kept its
    // old index would land on the wrong entry.
    write(b.folder() / "A first.json", "{}");
    b.engine.rate.set_plain_value(640.0f);
    save_engine(b.state, b.engine);
    EXPECT_EQ(b.state.status, "Saved Twice");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(b.folder())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2u); // no temporary file left
    const auto back = ::ferrant::presets::load_file(b.folder() / "Twice.json", b.engine);
    ASSERT_TRUE(back.has_value());
    // 640 is the second save's rate; 300 would mean the first file had survived.
    EXPECT_DOUBLE_EQ(back->parameters.at("rate").get<double>(), 640.0);
    ASSERT_LT(b.state.selected_preset, b.state.preset_list.size());
    EXPECT_EQ(b.state.preset_list[b.state.selected_preset].name, "Twice");
}

// Refuses an empty name, one with a path separator, the parent folder's name and one made of
// blanks.
TEST(EnginePresetToolbar, SaveRefusesBadNames) {
    Bench b;
    for (const char* name : {"", "a/b", "..", "   "}) {
        b.state.preset_name = name;
        save_engine(b.state, b.engine);
        EXPECT_FALSE(b.state.status.starts_with("Saved")) << name;
    }
    // A refused name must be caught before anything touches the disk, so not even the preset
    // folder may appear.
    EXPECT_FALSE(fs::exists(b.folder()));
}

// The limit is inclusive: 128 × 1024 = 131072 bytes still load and one more is refused.
TEST(EnginePresetToolbar, FileSizeLimit) {
    for (const std::size_t size : {std::size_t{131072}, std::size_t{131073}}) {
        Bench b;
        std::string text = captured(b.engine, "Big").text();
        // JSON allows trailing blanks, so the padding changes the size without changing the
        // preset.
        text.append(size - text.size(), ' ');
        write(b.folder() / "big.json", text);
        b.state.refresh();
        b.state.selected_preset = index_of(b.state, "big");
        load_selected(b.state, b.engine, &b.host);
        // The message uses the name stored inside the preset, "Big", and not the file's stem,
        // "big".
        EXPECT_EQ(b.state.status, size == 131072 ? "Loaded Big" : "Preset exceeds 128 KiB");
    }
}

// Opening a FIFO for reading normally waits until a writer appears, and here none ever does. The
// load has to report an error without waiting.
TEST(EnginePresetToolbar, FifoGivesItsErrorAtOnce) {
    Bench b;
    fs::create_directories(b.folder());
    ASSERT_EQ(::mkfifo((b.folder() / "slow.json").c_str(), 0600), 0);
    b.state.refresh();
    b.state.selected_preset = index_of(b.state, "slow");
    const auto start = std::chrono::steady_clock::now();
    load_selected(b.state, b.engine, &b.host);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(b.state.status.empty());
    EXPECT_FALSE(b.state.status.starts_with("Loaded"));
    EXPECT_TRUE(b.host.gestures.empty());
}

// A load sends only the ids the preset contains, then the whole firmware, and reports the
// replacement last.
TEST(EnginePresetToolbar, LoadSendsPresentIdsThenFirmwareThenReportsReplaced) {
    Bench b;
    ::ferrant::Controls other;
    other.rate.set_plain_value(500.0f);
    auto preset = captured(other, "Partial");
    preset.parameters.erase("gain");
    preset.parameters.erase("su3_mix");
    write(b.folder() / "partial.json", preset.text());
    // Markers for the two ids removed from the preset: they must come through the load unchanged.
    b.engine.gain.set_plain_value(0.2f);
    b.engine.su3_mix.set_plain_value(0.3f);
    b.toolbar = true;
    b.frame();
    b.state.selected_preset = index_of(b.state, "partial");
    // Clears the record so that the counts below cover the load alone.
    b.host.gestures.clear();
    std::size_t seen_at_report = 0;
    // Notes how many calls had been recorded when the report came. Equality with three per set
    // shows that every gesture was finished by then.
    load_selected(b.state, b.engine, &b.host,
                  [&](framework::GuiContext&) { seen_at_report = b.host.gestures.size(); });
    EXPECT_EQ(b.state.status, "Loaded Partial");
    EXPECT_EQ(b.state.preset_name, "Partial");
    EXPECT_TRUE(b.host.balanced());
    const auto sets = b.set_ids();
    // 38 parameters followed by the 22 firmware ids, 60 sets and so 180 recorded calls.
    ASSERT_EQ(sets.size(), 38u + 22u);
    EXPECT_EQ(seen_at_report, 3 * sets.size());
    EXPECT_EQ(sets.front(), "rate");
    for (std::size_t k = 0; k < 22; ++k) EXPECT_EQ(sets[38 + k], kFirmwareIds[k]);
    for (const auto& id : sets) EXPECT_TRUE(id != "gain" && id != "su3_mix") << id;
    EXPECT_FLOAT_EQ(b.engine.gain.value(), 0.2f);
    EXPECT_FLOAT_EQ(b.engine.su3_mix.value(), 0.3f);
    EXPECT_FLOAT_EQ(b.engine.rate.value(), 500.0f);
}

// The badge reflects the firmware and not the other parameters: changing wet leaves it at NORMAL,
// and only a load with different firmware turns it to BENT.
TEST(EnginePresetToolbar, BadgeFollowsTheLoadedFirmware) {
    Bench b;
    b.toolbar = true;
    b.engine.wet.set_plain_value(0.1f);
    b.frame();
    EXPECT_NE(b.state.find("\u25cf NORMAL"), nullptr);
    b.state.selected_preset = index_of(b.state, "Factory \u2014 Bent fold");
    b.press("Load");
    EXPECT_EQ(b.state.status, "Loaded Factory \u2014 Bent fold");
    EXPECT_NE(b.state.find("\u25cf BENT"), nullptr);
    EXPECT_EQ(b.engine.fw_n3_op.value(), 5);
    // One press of Load must report exactly once.
    EXPECT_EQ(b.replaced, 1);
    b.engine.wet.set_plain_value(0.4f);
    b.state.selected_preset = 0;
    b.press("Load");
    EXPECT_NE(b.state.find("\u25cf NORMAL"), nullptr);
    EXPECT_EQ(b.state.status, "Loaded Factory \u2014 Normal");
    EXPECT_FLOAT_EQ(b.engine.rate.value(), 220.0f);
}

// Index 9 lies past the three built-ins, so the load must answer with a message and not read the
// list there.
TEST(EnginePresetToolbar, ChooseAPresetWithoutAValidSelection) {
    Bench b;
    b.state.refresh();
    b.state.selected_preset = 9;
    load_selected(b.state, b.engine, &b.host);
    EXPECT_EQ(b.state.status, "Choose a preset.");
}

// With a at index 3 and b at 4, deleting b leaves four entries. The old index 4 would be past the
// end, so the selection moves back to 3.
TEST(EnginePresetToolbar, DeletingTheLastUserEntrySelectsTheNewLast) {
    Bench b;
    write(b.folder() / "a.json", "{}");
    write(b.folder() / "b.json", "{}");
    b.state.refresh();
    b.state.selected_preset = 4;
    delete_selected(b.state);
    EXPECT_EQ(b.state.status, "Deleted user preset");
    EXPECT_EQ(b.state.selected_preset, 3u);
    EXPECT_EQ(b.state.preset_list[3].name, "a");
}

// Does without the bench, whose temporary home would supply the very folder that has to be missing
// here.
TEST(EnginePresetToolbar, WithoutUserDataFolderSaveFailsAndWritesNothing) {
    ::quillory::testing::TemporaryFolder work;
    const fs::path before = fs::current_path();
    // Works from an empty folder, so a save that fell back to a relative path would leave a file
    // there for the last check to find.
    fs::current_path(work.path());
    {
        ::quillory::testing::ScopedEnvironmentVariable home("HOME", std::nullopt);
        ::quillory::testing::ScopedEnvironmentVariable data("XDG_DATA_HOME", std::nullopt);
        ::ferrant::Controls engine;
        State state;
        state.refresh();
        EXPECT_EQ(names(state), kBuiltIns);
        save_engine(state, engine);
        EXPECT_FALSE(state.status.empty());
        EXPECT_FALSE(state.status.starts_with("Saved"));
    }
    // Leaves the temporary folder before it is destroyed, so later tests do not run from a
    // directory that is gone.
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

} // namespace
} // namespace quillory::ui::zephyl::firmware_ui
