// The Sarnet Zephyl preset browser and dialog, drawn headless over a rack
// with a recording host; every User folder lives in a temporary home.
#include "src/ui/sarnet/presets/browser.hpp"
#include "src/ui/sarnet/presets/dialog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <imgui.h>

#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/patch_library.hpp"
#include "src/sarnet/zephyl_factory_sounds.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui::sarnet::presets {
namespace {

namespace fs = std::filesystem;
namespace sz = ::sarnet::zephyl;
using testing::HeadlessImGui;
using testing::RecordingContext;

// Dereferences the lookup without a check, so call it only while a `TemporaryHome` is alive; the
// tests that use it hold one as their first object.
fs::path user_folder() {
    return *sz::patch_library::application_patch_dir(sz::patch_library::kPresetLibrary);
}

// One editor window: the strip in a panel window and the dialog over it.
class Editor {
  public:
    // The members are declared in the order the initialisers need: `context_` is created from
    // `host_`, which must already own the moved pointer. Without a connection `context_` stays
    // null, and `body` turns that into a disabled strip.
    explicit Editor(std::shared_ptr<rack::Rack> rack, std::shared_ptr<RecordingContext> host,
                    bool connected = true, ImVec2 size = {900, 700})
        : gui_(size, false), rack_(std::move(rack)), host_(std::move(host)),
          context_(connected ? rack::ModuleContext::create(host_, rack::kSarnet) : nullptr) {}

    void frame() {
        gui_.frame([this] { body(); });
    }
    // The dialog sizes itself to its content and stays centred: a layout
    // change settles in the frames after it.
    void settle() {
        // The positions that `click` reads from `browser` are those of the last frame, so a click
        // after fewer frames could miss a control that is still moving.
        for (int i = 0; i < 3; ++i) frame();
    }
    // Finds the control by the label it was recorded under and clicks its centre. The failing
    // assertion returns from this helper only, so the calling test runs on and its own checks
    // decide the rest.
    void click(std::string_view label) {
        settle();
        const DrawnControl* c = browser.find(label);
        ASSERT_NE(c, nullptr) << label;
        gui_.click(c->centre(), [this] { body(); });
    }
    void click_at(ImVec2 position) {
        settle();
        gui_.click(position, [this] { body(); });
    }
    // Each press and each release gets its own frame, because ImGui counts clicks from button
    // changes it sees between frames. The centre is read once, before those frames draw the
    // controls again.
    void double_click(std::string_view label) {
        settle();
        const DrawnControl* c = browser.find(label);
        ASSERT_NE(c, nullptr) << label;
        gui_.mouse_move(c->centre());
        for (int i = 0; i < 2; ++i) {
            gui_.mouse_button(0, true);
            frame();
            gui_.mouse_button(0, false);
            frame();
        }
    }
    // Down and up fall in separate frames, so the dialog sees one key press and the key is free
    // again for the next call.
    void key(ImGuiKey key) {
        gui_.key(key, true);
        frame();
        gui_.key(key, false);
        frame();
    }
    // Sends one character per byte, so the text has to be ASCII; a letter of several UTF-8 bytes
    // would arrive as several characters. A text field must have the focus already.
    void type(std::string_view text) {
        for (unsigned char c : text) gui_.type(c);
        frame();
    }
    HeadlessImGui& gui() { return gui_; }
    sz::ZephylControls& controls() { return *rack_->sarnet; }

    // Public, so that tests can read the recorded controls and plant state directly. It lives as
    // long as the editor, across closing and reopening the dialog.
    Browser browser;
    int loads = 0;

  private:
    // The strip comes before the dialog, so a click that opens the browser lets the dialog draw in
    // the same frame. The panel covers just the top left 400 × 60 points, which leaves the rest of
    // the window to the dialog and its backdrop.
    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 60});
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        strip(browser, rack_->sarnet->preset_name(), context_ != nullptr, 365.0f);
        ImGui::End();
        if (dialog(browser, context_.get(), "s1_", rack_->sarnet->preset_name())) ++loads;
    }

    HeadlessImGui gui_;
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<RecordingContext> host_;
    std::shared_ptr<rack::ModuleContext> context_;
};

// Member order matters: `home` is built first and destroyed last, so the rack, host and editor
// live wholly inside the temporary home. `editor` comes last because it takes `rack` and `host`.
class PresetDialog : public ::testing::Test {
  protected:
    ::quillory::testing::TemporaryHome home;
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    Editor editor{rack, host};

    // Also serves to open the dialog again after it was closed, since it goes through the strip as
    // a user would.
    void open() {
        editor.frame();
        editor.click("Strip");
        ASSERT_TRUE(editor.browser.open);
    }
    // Goes through the form's controls and checks nothing itself: a free name ends in a saved
    // file, a taken one in `replace_prompt` and a refused one in an error status.
    void save_as(std::string_view name) {
        editor.click("Save current as\u2026");
        editor.click("Preset name");
        editor.type(name);
        editor.click("Save to User");
    }
};

TEST(PresetStrip, ShowsTheCurrentName) {
    EXPECT_EQ(strip_text(""), "PRESETS   /   Current patch");
    EXPECT_EQ(strip_text("  "), "PRESETS   /   Current patch");
    EXPECT_EQ(strip_text("Velvet Bass"), "PRESETS   /   Velvet Bass");
    EXPECT_EQ(strip_tooltip(""), "Browse and save Sarnet Zephyl presets \u00b7 Current patch");
}

// Both widths are the screen's less 56. The navigation is 0.23 of the width on the small screen,
// 125.12, but 166 on the large one, where that share would be 194.12.
TEST(PresetDialogGeometry, FollowsTheScreen) {
    const DialogGeometry large = dialog_geometry({900, 700});
    EXPECT_FLOAT_EQ(large.width, 844.0f);
    EXPECT_FLOAT_EQ(large.list_height, 350.0f);
    EXPECT_FLOAT_EQ(large.navigation_width, 166.0f);
    const DialogGeometry small = dialog_geometry({600, 400});
    EXPECT_FLOAT_EQ(small.width, 544.0f);
    EXPECT_FLOAT_EQ(small.list_height, 116.0f);
    EXPECT_FLOAT_EQ(small.navigation_width, 0.23f * 544.0f);
}

TEST(PresetStrip, IsDisabledWithoutAHost) {
    ::quillory::testing::TemporaryHome home;
    // The variable may share its name with the namespace, because a name before `::` is looked up
    // among namespaces and types only.
    auto rack = rack::Rack::create(true);
    Editor editor(rack, std::make_shared<RecordingContext>(*rack), false);
    editor.frame();
    ASSERT_NE(editor.browser.find("Strip"), nullptr);
    // The disabled strip is still drawn and recorded, so `click` finds it and the next check shows
    // that the click has no effect.
    EXPECT_FALSE(editor.browser.find("Strip")->enabled);
    editor.click("Strip");
    EXPECT_FALSE(editor.browser.open);
}

TEST_F(PresetDialog, OpensOnTheCurrentFactorySound) {
    editor.controls().set_preset_name("Velvet Bass");
    open();
    EXPECT_FALSE(editor.browser.user_library);
    // A number in a `Selection` is the index of a factory sound and a string is the name of a User
    // preset; a default one selects nothing.
    EXPECT_EQ(editor.browser.selection, Selection(std::size_t{7}));
    EXPECT_NE(editor.browser.find("Details/Velvet Bass"), nullptr);

    // A User preset of the same name: the library shown last decides.
    ASSERT_TRUE(
        sz::patch_library::save_at(user_folder(), user_folder() / "Velvet Bass.json", false,
                                   [](sz::patch_library::Sink& s) { return s.write("{}"); }));
    editor.click("Close");
    open();
    EXPECT_FALSE(editor.browser.user_library);
    // Switching the library is what changes the outcome: the same name now opens as the User
    // preset, because `user_library` outlives the close.
    editor.click("User");
    editor.click("Close");
    open();
    EXPECT_TRUE(editor.browser.user_library);
    EXPECT_EQ(editor.browser.selection, Selection(std::string("Velvet Bass")));
}

TEST_F(PresetDialog, FiltersByTypeAndSearch) {
    open();
    editor.click("Init");
    // Collects the list rows in drawing order, so the comparison fails on a missing, extra,
    // repeated or reordered entry.
    std::vector<std::string> listed;
    for (const DrawnControl& c : editor.browser.drawn)
        if (c.label.starts_with("Factory/")) listed.push_back(c.label);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"Factory/Initialize", "Factory/Memory Material Init"}));

    // Lifts the type filter first, as Forest Chimes is not among the rows listed under "Init".
    editor.click("All sounds");
    editor.click("Factory/Forest Chimes");
    EXPECT_EQ(editor.browser.selection, Selection(std::size_t{2}));
    editor.click("Search presets");
    // The blanks around the word must not count, and Forest Chimes has to match although its name
    // lacks the word, so the search covers more than names.
    editor.type(" Garden ");
    // Typing cleared the selection and disabled the load.
    EXPECT_EQ(editor.browser.selection, Selection());
    EXPECT_FALSE(editor.browser.find("Load preset")->enabled);
    EXPECT_NE(editor.browser.find("Factory/Forest Chimes"), nullptr);
    EXPECT_EQ(editor.browser.find("Factory/Feral Circuit"), nullptr);

    // Changing the library drops the search text and the type filters; an empty User library shows
    // a hint in place of rows.
    editor.click("User");
    EXPECT_TRUE(editor.browser.search.empty());
    EXPECT_NE(editor.browser.find("Your saved presets will appear here."), nullptr);
    EXPECT_EQ(editor.browser.find("Init"), nullptr);
}

TEST_F(PresetDialog, LoadsAFactorySoundIntoTheModule) {
    open();
    editor.double_click("Factory/Velvet Bass");
    EXPECT_EQ(editor.loads, 1);
    EXPECT_FALSE(editor.browser.open);
    EXPECT_FALSE(editor.browser.status);
    EXPECT_EQ(editor.controls().preset_name(), "Velvet Bass");
    // Checks parameters as well as the name, since a load that set only the name would pass the
    // line above.
    EXPECT_EQ(editor.controls().instances[1]->engine.value(), 1);
    EXPECT_EQ(editor.controls().oscillators[1].osc_route.value(), 0);
}

TEST_F(PresetDialog, SavesAsksBeforeReplacingAndSelects) {
    open();
    // The blanks around the name are cut before it is used, so the status, the selection and the
    // file name all say "My Pad".
    save_as("  My Pad ");
    EXPECT_EQ(editor.browser.status, "Saved \u201cMy Pad\u201d to User.");
    EXPECT_FALSE(editor.browser.status_is_error);
    EXPECT_TRUE(editor.browser.user_library);
    EXPECT_EQ(editor.browser.selection, Selection(std::string("My Pad")));
    EXPECT_FALSE(editor.browser.save_name);
    EXPECT_TRUE(fs::exists(user_folder() / "My Pad.json"));

    // Changes one parameter so that the replaced file can be told from the first one when it is
    // read at the end.
    editor.controls().master.set_plain_value(0.25f);
    save_as("My Pad");
    ASSERT_EQ(editor.browser.replace_prompt, "My Pad");
    // The prompt is set while a frame handles the click; one more frame makes sure that its text
    // is drawn and recorded.
    editor.frame();
    ASSERT_NE(editor.browser.find("Replace the saved preset \u201cMy Pad\u201d?"), nullptr);
    // Declining goes back to the form with the name kept, so the same save can be tried again and
    // must ask again.
    editor.click("Keep existing");
    EXPECT_EQ(editor.browser.save_name, "My Pad");
    EXPECT_FALSE(editor.browser.replace_prompt);
    editor.click("Save to User");
    ASSERT_EQ(editor.browser.replace_prompt, "My Pad");
    editor.click("Replace preset");
    EXPECT_EQ(editor.browser.status, "Saved \u201cMy Pad\u201d to User.");
    EXPECT_EQ(editor.browser.selection, Selection(std::string("My Pad")));
    std::ifstream in(user_folder() / "My Pad.json");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Compares raw text, so this also pins the key, the type tag and the indentation of the saved
    // JSON.
    EXPECT_NE(text.find("\"sz_master\": {\n        \"f32\": 0.25\n"), std::string::npos);

    // A refused name leaves the form open with the text as typed, ready to be corrected, and the
    // status gives the reason after the common prefix.
    save_as("a/b");
    EXPECT_EQ(editor.browser.status, std::string(kSaveFailed) + sz::patch_library::kBadName);
    EXPECT_TRUE(editor.browser.status_is_error);
    EXPECT_EQ(editor.browser.save_name, "a/b");
}

TEST_F(PresetDialog, EnterSavesATypedNameOnly) {
    open();
    editor.click("Save current as\u2026");
    editor.click("Preset name");
    editor.type("   ");
    editor.frame();
    EXPECT_FALSE(editor.browser.find("Save to User")->enabled);
    // Enter must obey the same rule as the disabled button: a blank name saves nothing and leaves
    // the form as it was.
    editor.key(ImGuiKey_Enter);
    EXPECT_EQ(editor.browser.save_name, "   ");
    EXPECT_FALSE(editor.browser.status);

    // Enter ends the editing of an ImGui text field, so the field is clicked again before more
    // text is typed.
    editor.click("Preset name");
    editor.type("Keys");
    editor.key(ImGuiKey_Enter);
    EXPECT_EQ(editor.browser.status, "Saved \u201cKeys\u201d to User.");
    EXPECT_FALSE(editor.browser.save_name);
}

TEST_F(PresetDialog, EscapeDiscardsTheSaveForm) {
    open();
    editor.click("Save current as\u2026");
    editor.click("Preset name");
    editor.type("Draft");
    ASSERT_EQ(editor.browser.save_name, "Draft");
    // Pressed while the name field is being edited: one Escape closes the whole dialog, and the
    // draft name goes with it.
    editor.key(ImGuiKey_Escape);
    EXPECT_FALSE(editor.browser.open);
    EXPECT_FALSE(editor.browser.save_name);
}

TEST_F(PresetDialog, ABackdropClickClosesAndAReopenRefreshes) {
    open();
    editor.browser.status = "old news";
    editor.browser.selection = std::size_t{3};
    // Left of the dialog: 844 points of content centred in 900 begin at x = 28, so x = 4 falls on
    // the backdrop. It is also well below the panel with the strip.
    editor.click_at({4.0f, 690.0f});
    EXPECT_FALSE(editor.browser.open);
    // Selection, library and status stay for the next opening, whose
    // refresh clears the status.
    EXPECT_EQ(editor.browser.selection, Selection(std::size_t{3}));
    EXPECT_EQ(editor.browser.status, "old news");
    editor.click("Strip");
    EXPECT_TRUE(editor.browser.open);
    EXPECT_FALSE(editor.browser.status);
}

TEST_F(PresetDialog, AFailedLoadKeepsTheDialogAndARefreshDropsTheFile) {
    open();
    save_as("Gone Soon");
    ASSERT_EQ(editor.browser.selection, Selection(std::string("Gone Soon")));
    // Removed behind the browser's back, so its list still offers a preset whose file is gone.
    fs::remove(user_folder() / "Gone Soon.json");
    editor.click("Load preset");
    EXPECT_TRUE(editor.browser.open);
    EXPECT_EQ(editor.loads, 0);
    EXPECT_TRUE(editor.browser.status_is_error);
    EXPECT_EQ(editor.browser.status,
              std::string(kLoadFailed) + "No such file or directory (os error 2)");
    // A failed load leaves the selection alone; the refresh below reads the folder again and drops
    // both the entry and the selection.
    EXPECT_EQ(editor.browser.selection, Selection(std::string("Gone Soon")));
    editor.click("Refresh");
    EXPECT_EQ(editor.browser.selection, Selection());
    EXPECT_TRUE(editor.browser.user_presets.empty());
}

TEST(PresetRoundTrip, ASavedPresetLoadsBackInANewEditorWindow) {
    ::quillory::testing::TemporaryHome home;
    auto rack = rack::Rack::create(true);
    auto host = std::make_shared<RecordingContext>(*rack);
    sz::ZephylControls& controls = *rack->sarnet;
    controls.master.set_plain_value(0.375f);
    controls.instances[1]->engine.set_plain_value(14);
    controls.envelopes[2].env_attack.set_plain_value(1.5f);
    {
        // The first editor lives in its own scope, so its browser is gone before the second one
        // starts; only the rack, the host and the saved file carry over.
        Editor first(rack, host);
        first.frame();
        first.click("Strip");
        first.click("Save current as\u2026");
        first.click("Preset name");
        first.type("Evening");
        first.click("Save to User");
        ASSERT_EQ(first.browser.status, "Saved \u201cEvening\u201d to User.");
    }
    // Moves the three parameters away from the saved values, so the final checks can pass only if
    // the load restores them.
    controls.master.set_plain_value(1.0f);
    controls.instances[1]->engine.set_plain_value(0);
    controls.envelopes[2].env_attack.set_plain_value(0.01f);

    Editor second(rack, host);
    second.frame();
    second.click("Strip");
    // A new browser has no library shown last, so the User library must be chosen before its row
    // can be clicked.
    second.click("User");
    second.click("User/Evening");
    second.click("Load preset");
    EXPECT_EQ(second.loads, 1);
    EXPECT_FLOAT_EQ(controls.master.value(), 0.375f);
    EXPECT_EQ(controls.instances[1]->engine.value(), 14);
    EXPECT_FLOAT_EQ(controls.envelopes[2].env_attack.value(), 1.5f);
    EXPECT_EQ(controls.preset_name(), "Evening");
}

} // namespace
} // namespace quillory::ui::sarnet::presets
