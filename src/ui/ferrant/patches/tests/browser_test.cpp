// The patch browser of a Ferrant slot, drawn headlessly inside the real
// slot panel over a real rack with a recording host and a temporary home:
// the button, the lists and filters, loading, closing, saving and deleting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "src/ferrant/patches/library.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/ferrant/patches/browser.hpp"
#include "src/ui/ferrant/slot_context.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui::zephyl {
namespace {

namespace fs = std::filesystem;
using ::ferrant::Preset;
using fw::ParamValue;
using fw::PluginState;
using Json = nlohmann::json;
using testing::RecordingContext;

// Reads in binary so that byte-for-byte comparisons hold. A file that can't be opened comes back
// as an empty string, not as an error, so a missing file shows up in the caller's comparison or
// JSON parse.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the missing parent folders and replaces any file already there. The temporary stream
// closes at the end of the statement, so the text is on disk before the next frame or refresh
// reads the folder.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The smallest patch document these tests need: the state holds an empty params object.
// Json::object() is spelled out because an empty pair of braces would become null instead.
std::string patch_text(std::string_view name, std::string_view category,
                       std::string_view description = "") {
    return Json{{"format", "ferrant-zephyl-preset"},
                {"version", 1},
                {"name", name},
                {"category", category},
                {"description", description},
                {"state", {{"params", Json::object()}}}}
        .dump();
}

// One slot panel with everything it needs. Members are built from top to bottom and destroyed in
// reverse, so the order matters: the temporary home is in place before anything could look for
// patch folders, and the rack exists before the host and the panel, whose initialisers use it.
struct Bench {
    ::quillory::testing::TemporaryHome home;
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::unique_ptr<EmbeddedZephylPanel> panel =
        std::make_unique<EmbeddedZephylPanel>(rack->ferrant1, rack->ferrant1_display, 0);
    // When false, body() hands the panel a null context, as for a panel without a host connection.
    // It is read on each draw, so a test can switch it between two frames.
    bool connected = true;

    // The panel's live state, not a copy. A test may set its fields directly, but the change
    // reaches the drawn controls only with the next frame().
    Browser& browser() { return panel->state().browser; }
    fs::path user() const { return home.path() / "Ferrant Zephyl" / "Presets" / "User"; }
    fs::path packs() const { return home.path() / "Ferrant Zephyl" / "Presets" / "Expansions"; }

    // The contents of one ImGui frame, also passed to imgui.click, which draws by itself. The
    // window starts at 0,0 and has the size of the scene, so a scene position such as the middle
    // of kPatchButtonRect can be used as a mouse position.
    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        Scene scene(SceneTransform{}, {1440, 980}, ImGui::GetWindowDrawList(), nullptr,
                    &imgui.textures(), nullptr);
        panel->show();
        panel->draw(scene, connected ? rack::ModuleContext::create(host, 0) : nullptr);
        ImGui::End();
    }
    void frame() {
        imgui.frame([this] { body(); });
    }
    // Opens the browser and draws it twice (the modal settles its size).
    void open() {
        // Sets the flag directly instead of going through the patch button, so tests of the popup
        // don't depend on the button. Filters and selection from an earlier opening stay as they
        // were.
        browser().open = true;
        frame();
        frame();
    }
    // The middle of a control as recorded in the last frame: a row from (100, 40) to (200, 67)
    // gives (150, 53.5). The label must have been drawn in that frame. If not, the test is marked
    // failed but runs on, with a point outside the display.
    ImVec2 centre(std::string_view label) {
        const DrawnControl* c = browser().find(label);
        EXPECT_NE(c, nullptr) << label;
        if (c == nullptr) return {-1, -1};
        return {(c->min.x + c->max.x) * 0.5f, (c->min.y + c->max.y) * 0.5f};
    }
    // The extra frame redraws the browser after the click has taken effect. Without it, shows()
    // and enabled() could still answer from the frame that received the click.
    void click(std::string_view label) {
        imgui.click(centre(label), [this] { body(); });
        frame();
    }
    // The position is taken once, before the first press, so both clicks land on the same point
    // even if the first one changes the layout. Each press and release gets its own frame, so that
    // ImGui sees two complete clicks.
    void double_click(std::string_view label) {
        const ImVec2 at = centre(label);
        imgui.mouse_move(at);
        frame();
        for (int i = 0; i < 2; ++i) {
            imgui.mouse_button(0, true);
            frame();
            imgui.mouse_button(0, false);
            frame();
        }
    }
    void press(ImGuiKey key) {
        imgui.key(key, true);
        frame();
        imgui.key(key, false);
        frame();
    }
    // Answers from the last drawn frame, so call frame() after changing the state directly. A
    // disabled control counts as shown.
    bool shows(std::string_view label) const { return browser_const().find(label) != nullptr; }
    const Browser& browser_const() const { return panel->state().browser; }
    // Also false for a control that was not drawn at all; pair it with shows() where the
    // difference matters.
    bool enabled(std::string_view label) {
        const DrawnControl* c = browser().find(label);
        return c != nullptr && c->enabled;
    }
    // The click gives the field the keyboard focus first. The text goes in byte by byte, each byte
    // as one character, so it must be ASCII; for other characters call imgui.type with the code
    // point, as the character limit test does.
    void type(std::string_view label, std::string_view text) {
        click(label);
        for (const char c : text) imgui.type(static_cast<unsigned char>(c));
        frame();
    }
    // The slot's context as the panel builds it.
    std::shared_ptr<SlotContext> slot_context() {
        return std::make_shared<SlotContext>(rack::ModuleContext::create(host, 0), "z1_");
    }
};

PluginState voiced_state(bool enabled, std::int32_t trigger, std::int32_t limit) {
    PluginState s;
    s.params.insert_or_assign("osc_enabled_1", ParamValue::boolean(enabled));
    s.params.insert_or_assign("osc_trigger_1", ParamValue::i32(trigger));
    s.params.insert_or_assign("engine_voice_limit_1", ParamValue::i32(limit));
    return s;
}

TEST(ZephylPatchBrowser, LabelsOfVoicesAndTheButton) {
    struct Case {
        bool enabled;
        std::int32_t trigger;
        std::int32_t limit;
        const char* label;
    };
    // An oscillator that is switched off, or one that is on with trigger 0, counts as no MIDI
    // voice and gives "Free" whatever the limit. Only with both set does the voice limit decide: 1
    // is "Mono", 8 is "Poly" with the count.
    for (const Case c : {Case{false, 1, 1, "Free"}, Case{true, 0, 1, "Free"},
                         Case{true, 1, 1, "Mono"}, Case{true, 1, 8, "Poly \xC2\xB7 8"}}) {
        const auto p = Preset::create("P", "Pad", "", voiced_state(c.enabled, c.trigger, c.limit));
        // The error text is evaluated only when the assertion fails, so error() is not called on a
        // patch that was created.
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(voice_label(*p), c.label);
    }
    EXPECT_EQ(voice_label(true, 16), "Poly \xC2\xB7 16");

    Bench b;
    b.rack->ferrant1->set_preset_name("");
    EXPECT_EQ(preset_button_text(*b.rack->ferrant1), "PRESETS   /   Current patch");
    b.rack->ferrant1->set_preset_name("Night");
    EXPECT_EQ(preset_button_text(*b.rack->ferrant1), "PRESETS   /   Night");

    // The button only ever opens the browser.
    const ImVec2 button{(kPatchButtonRect.min.x + kPatchButtonRect.max.x) * 0.5f,
                        (kPatchButtonRect.min.y + kPatchButtonRect.max.y) * 0.5f};
    // ImGui finds the hovered window from what was drawn before, so the panel has to be drawn once
    // before the mouse goes to the button.
    b.frame();
    // Set if the browser was open after any frame of the click. Together with the check of the
    // final state it tells a button that never opened the browser from a popup that the same click
    // closed again.
    bool seen_open = false;
    const auto watch = [&] {
        b.body();
        seen_open |= b.browser().open;
    };
    b.imgui.click(button, watch);
    EXPECT_TRUE(seen_open);
    EXPECT_TRUE(b.browser().open);
    ASSERT_TRUE(b.browser().library.has_value()) << "built on the first open";
}

TEST(ZephylPatchBrowser, AVanishedSourceListsFactoryAndKeepsItsId) {
    Bench b;
    write(b.packs() / "glow" / "pack.json", Json{{"format", "ferrant-zephyl-expansion"},
                                                 {"version", 1},
                                                 {"name", "Glow"},
                                                 {"id", "glow"}}
                                                .dump());
    write(b.packs() / "glow" / "Ember.zephylpreset", patch_text("Ember", "Lead"));
    b.open();
    // The row is labelled with the pack's name, "Glow", while the source stores its id, "glow".
    b.click("Expansion/Glow");
    EXPECT_EQ(b.browser().source, "glow");
    EXPECT_TRUE(b.shows("Patch/Ember"));
    // The pack disappears from disk while it is the chosen source. The refresh drops its row and
    // listed() falls back to Factory, but the stored id is left alone, so the fallback doesn't
    // overwrite the user's choice.
    fs::remove_all(b.packs() / "glow");
    b.click("Refresh library");
    EXPECT_EQ(b.browser().source, "glow");
    ASSERT_NE(b.browser().listed(), nullptr);
    EXPECT_EQ(b.browser().listed()->id, "factory");
    EXPECT_FALSE(b.shows("Expansion/Glow"));
    EXPECT_FALSE(b.shows("Patch/Ember"));
}

TEST(ZephylPatchBrowser, FiltersAndTheirEmptyTexts) {
    Bench b;
    write(b.user() / "Bell.zephylpreset", patch_text("Bell", "Keys", "Cold glass over felt"));
    write(b.user() / "Rumble.zephylpreset", patch_text("Rumble", "Bass", "Low and wide"));
    b.open();
    b.click("Expansion/User");
    EXPECT_TRUE(b.shows("Patch/Bell"));
    EXPECT_TRUE(b.shows("Patch/Rumble"));

    struct Case {
        const char* search;
        bool bell, rumble;
    };
    // Each search hits through a different field: "GLASS" only in Bell's description, regardless
    // of case, "bass" only in Rumble's category and " rum " only in Rumble's name, once the outer
    // spaces are dropped. A search of spaces alone filters nothing.
    for (const Case c : {Case{"   ", true, true}, Case{"GLASS", true, false},
                         Case{"bass", false, true}, Case{" rum ", false, true}}) {
        b.browser().search = c.search;
        b.frame();
        EXPECT_EQ(b.shows("Patch/Bell"), c.bell) << c.search;
        EXPECT_EQ(b.shows("Patch/Rumble"), c.rumble) << c.search;
    }
    b.browser().search = "nothing like it";
    b.frame();
    EXPECT_TRUE(b.shows("No patches match these filters."));

    // A sound type narrows the list; a search edit clears the selection.
    b.browser().search.clear();
    b.frame();
    b.click("Sound type/Keys");
    EXPECT_EQ(b.browser().sound_type, "Keys");
    EXPECT_FALSE(b.shows("Patch/Rumble"));
    b.click("Patch/Bell");
    EXPECT_EQ(b.browser().selected, "Bell");
    // Typed through the field rather than assigned, because it is the edit that clears the
    // selection.
    b.type("search", "x");
    EXPECT_EQ(b.browser().search, "x");
    EXPECT_FALSE(b.browser().selected.has_value());

    EXPECT_FALSE(b.shows("Library issues (1)"));
    // A lone brace is not complete JSON, so the next scan can't read the file and counts it as one
    // issue instead of listing a patch.
    write(b.user() / "Broken.zephylpreset", "{");
    b.click("Select a patch to see its details."); // the field lets go
    b.click("Refresh library");
    EXPECT_TRUE(b.shows("Library issues (1)"));
    // Now the User entry itself is empty, which gets a different text from a list whose patches
    // are all filtered out.
    fs::remove_all(b.user());
    b.click("Refresh library");
    EXPECT_TRUE(b.shows("Save your current patch to start your library."));
}

TEST(ZephylPatchBrowser, DeletingTheLastPatchOfASoundTypeClearsItOnTheNextFrame) {
    Bench b;
    write(b.user() / "Drift.zephylpreset", patch_text("Drift", "Drone"));
    write(b.user() / "Rumble.zephylpreset", patch_text("Rumble", "Bass"));
    b.open();
    b.click("Expansion/User");
    b.click("Sound type/Drone");
    b.click("Patch/Drift");
    b.click("Delete\xE2\x80\xA6");
    EXPECT_TRUE(b.browser().confirm_delete);
    // Called directly instead of through click(), which would draw another frame and so hide the
    // moment between the deletion and the clean-up of the sound type. The next frame finds only
    // Rumble, a Bass patch, drops "Drone" and lists Rumble again.
    b.browser().delete_selected();
    EXPECT_EQ(b.browser().sound_type, "Drone") << "kept for the rest of the frame";
    b.frame();
    EXPECT_FALSE(b.browser().sound_type.has_value());
    EXPECT_TRUE(b.shows("Patch/Rumble"));
}

TEST(ZephylPatchBrowser, LoadingSetsTheWholeSlotAndClosesThePopup) {
    Bench b;
    b.open();
    const ::ferrant::Expansion* factory = b.browser().listed();
    ASSERT_NE(factory, nullptr);
    ASSERT_FALSE(factory->presets.empty());
    // Refers into the library's own list and is used until the end of the test. That works because
    // loading and reopening keep the library; a refresh in between could leave it dangling.
    const Preset& first = factory->presets.front();
    const std::string name = first.name;
    // Taken before the load, as the reference for what must change and what must not.
    const PluginState before = b.host->get_state();
    b.click("Sound type/" + first.category);
    b.double_click("Patch/" + name);

    // The first click of the pair only selects; the double click must load exactly once.
    EXPECT_EQ(b.host->state_loads, 1);
    ASSERT_TRUE(b.host->last_state.has_value());
    const PluginState& loaded = *b.host->last_state;
    // Fields hold JSON text, so the name is compared in its quoted form: Night is stored with its
    // quotation marks.
    EXPECT_EQ(loaded.fields.at("z1_zephyl_preset_name"), Json(name).dump());
    const std::int32_t old_generation = *before.params.at("link_generation_1").if_i32();
    EXPECT_NE(*loaded.params.at("link_generation_1").if_i32(), old_generation);
    // The host receives a state that covers more than this slot, so the entries of the other slot,
    // prefixed "z2_", must come back unchanged. rfind with position 0 is a prefix test: it gives 0
    // for "z2_x" and npos for "z1_x".
    for (const auto& [id, value] : before.params) {
        if (id.rfind("z2_", 0) == 0) {
            EXPECT_EQ(loaded.params.at(id), value) << id;
        }
    }
    for (const auto& [key, value] : before.fields) {
        if (key.rfind("z2_", 0) == 0) {
            EXPECT_EQ(loaded.fields.at(key), value) << key;
        }
    }
    EXPECT_FALSE(b.browser().open);
    EXPECT_EQ(b.rack->ferrant1->preset_name(), name);

    // Loading closes the popup but doesn't reset it: source, sound type and selection are there
    // again on reopening.
    b.open();
    EXPECT_EQ(b.browser().source, "factory");
    EXPECT_EQ(b.browser().sound_type, first.category);
    EXPECT_EQ(b.browser().selected, name);
    EXPECT_TRUE(b.shows("Patch/" + name));
}

TEST(ZephylPatchBrowser, ClosingByEscapeBackdropAndClose) {
    Bench b;
    b.open();
    b.press(ImGuiKey_Escape);
    EXPECT_FALSE(b.browser().open);

    b.open();
    // Set by hand to show that closing also drops a pending delete confirmation, so it can't greet
    // the user at the next opening.
    b.browser().confirm_delete = true;
    // A popup 890 wide, centred on 1440, starts at x = 275, so this point lies on the backdrop.
    b.imgui.click({4, 4}, [&] { b.body(); });
    EXPECT_FALSE(b.browser().open) << "a backdrop click";
    EXPECT_FALSE(b.browser().confirm_delete);

    b.open();
    b.click("Close");
    EXPECT_FALSE(b.browser().open);

    // Escape with the save form's sound-type list open leaves the browser.
    b.open();
    b.click("Save current as\xE2\x80\xA6");
    ASSERT_TRUE(b.browser().save_draft.has_value());
    b.click("save-category");
    ASSERT_TRUE(b.shows("category/Pad")) << "the list is open";
    // The key belongs to the innermost popup, here the list of sound types; the browser underneath
    // must not react to it as well.
    b.press(ImGuiKey_Escape);
    EXPECT_TRUE(b.browser().open);
}

TEST(ZephylPatchBrowser, WithoutAContextNothingLoadsOrSaves) {
    Bench b;
    b.open();
    // The form is opened while the slot still has its context, so that the next frame, drawn
    // without one, has a form to discard.
    b.browser().open_save_form();
    b.connected = false;
    b.frame();
    const std::string name = b.browser().listed()->presets.front().name;
    b.click("Patch/" + name);
    EXPECT_EQ(b.browser().selected, name);
    EXPECT_FALSE(b.enabled("Load patch"));
    EXPECT_FALSE(b.enabled("Save current as\xE2\x80\xA6"));
    EXPECT_FALSE(b.browser().save_draft.has_value()) << "the form is discarded";
    EXPECT_FALSE(b.shows("save-name"));
    b.double_click("Patch/" + name);
    EXPECT_EQ(b.host->state_loads, 0);
    EXPECT_TRUE(b.browser().open);
    // Bypasses the disabled controls: load() itself must do nothing with a null context, and that
    // includes not closing the popup.
    b.browser().load(b.browser().listed()->presets.front(), nullptr);
    EXPECT_TRUE(b.browser().open);
}

TEST(ZephylPatchBrowser, SavingAUserPatch) {
    Bench b;
    b.open();
    b.click("Sound type/Pad");
    b.click("Save current as\xE2\x80\xA6");
    ASSERT_TRUE(b.browser().save_draft.has_value());
    EXPECT_EQ(b.browser().save_draft->category, "Pad");
    EXPECT_FALSE(b.enabled("Save to User")) << "an empty name";
    b.browser().save_draft->name = "   ";
    b.frame();
    EXPECT_FALSE(b.enabled("Save to User")) << "a blank name";

    // A leftover temporary file with the counter's next value is passed over.
    const std::uint64_t next = ::ferrant::next_temp_file.load();
    const fs::path leftover =
        b.user() / (".zephyl-" + std::to_string(::getpid()) + "-" + std::to_string(next) + ".tmp");
    write(leftover, "left");
    b.browser().search = "pa";
    // The outer spaces must not reach the status text, the selection or the file name.
    b.browser().save_draft->name = " Evening Air ";
    b.frame();
    b.click("Save to User");
    EXPECT_EQ(b.browser().status, "Saved Evening Air to User");
    EXPECT_FALSE(b.browser().status_is_error);
    EXPECT_EQ(::ferrant::next_temp_file.load(), next + 2);
    EXPECT_EQ(read(leftover), "left");
    EXPECT_EQ(b.browser().source, "user");
    EXPECT_EQ(b.browser().sound_type, "Pad");
    EXPECT_EQ(b.browser().selected, "Evening Air");
    EXPECT_TRUE(b.browser().search.empty());
    EXPECT_FALSE(b.browser().save_draft.has_value());
    EXPECT_EQ(b.rack->ferrant1->preset_name(), "Evening Air");
    b.frame();
    EXPECT_TRUE(b.shows("Patch/Evening Air"));

    // The file.
    const fs::path file = b.user() / "Evening Air.zephylpreset";
    const std::string text = read(file);
    EXPECT_LE(text.size(), 262'144u);
    const Json doc = Json::parse(text);
    // The parser keeps object keys sorted, so writing the document out again matches the file only
    // if the file had sorted keys, the same indentation and nothing after the last brace.
    EXPECT_EQ(doc.dump(2), text) << "sorted keys, two spaces";
    EXPECT_EQ(doc.at("format"), "ferrant-zephyl-preset");
    EXPECT_EQ(doc.at("version"), 1);
    EXPECT_EQ(doc.at("category"), "Pad");
    const Json& state = doc.at("state");
    EXPECT_TRUE(state.contains("fields") && state.contains("params") && state.contains("version"));
    EXPECT_FALSE(state.at("fields").contains("zephyl_preset_name"));

    // The same name again: refused, the old file kept, nothing left behind.
    b.click("Save current as\xE2\x80\xA6");
    EXPECT_EQ(b.browser().save_draft->category, "Pad");
    b.browser().save_draft->name = "Evening Air";
    b.frame();
    b.click("Save to User");
    EXPECT_EQ(b.browser().status, "A User preset named 'Evening Air' already exists.");
    EXPECT_TRUE(b.browser().status_is_error);
    EXPECT_TRUE(b.browser().save_draft.has_value()) << "the form stays";
    EXPECT_EQ(read(file), text);
    // Counts temporary files other than the planted one. A refused save has to clean up its own.
    std::size_t temporary = 0;
    for (const auto& e : fs::directory_iterator(b.user()))
        temporary += e.path().extension() == ".tmp" && e.path() != leftover;
    EXPECT_EQ(temporary, 0u);

    // No sound type chosen: "Utility".
    b.click("Sound type/All sounds");
    b.click("Save current as\xE2\x80\xA6");
    EXPECT_EQ(b.browser().save_draft->category, "Utility");
    b.browser().save_draft->name = "Plain";
    b.frame();
    b.click("Save to User");
    EXPECT_EQ(b.browser().sound_type, "Utility");
}

TEST(ZephylPatchBrowser, TextFieldsHoldCharactersNotBytes) {
    EXPECT_EQ(clamp_characters("abc", 2), "ab");
    // 79 one-byte letters and two two-byte ones make 81 characters in 83 bytes. The limit of 80
    // removes exactly one character, leaving 81 bytes; a cut at 80 bytes would split the first
    // accented letter.
    const std::string wide = std::string(79, 'a') + "\xC3\xA9\xC3\xA9";
    EXPECT_EQ(clamp_characters(wide, 80), std::string(79, 'a') + "\xC3\xA9");
    EXPECT_EQ(clamp_characters("\xE2\x80\xA6\xE2\x80\xA6", 1), "\xE2\x80\xA6");

    Bench b;
    b.open();
    b.click("Save current as\xE2\x80\xA6");
    b.click("save-name");
    for (int i = 0; i < 90; ++i) b.imgui.type(0x00E9); // two bytes each
    b.frame();
    b.frame();
    EXPECT_EQ(b.browser().save_draft->name.size(), 160u) << "80 characters of two bytes";
}

TEST(ZephylPatchBrowser, SavingWithoutALocation) {
    Bench b;
    // Set before the first opening, so that the browser finds a library already there and doesn't
    // build one from the user's folder. The form can still be opened; the error appears only on
    // saving.
    b.browser().library = ::ferrant::Library::with_directory(std::nullopt);
    b.open();
    b.click("Save current as\xE2\x80\xA6");
    b.browser().save_draft->name = "Night";
    b.frame();
    b.click("Save to User");
    EXPECT_EQ(b.browser().status, "User preset location is unavailable");
    EXPECT_TRUE(b.browser().status_is_error);
}

TEST(ZephylPatchBrowser, DeletingAUserPatch) {
    struct Case {
        const char* what;
        // Runs after the patch has been selected and before it is deleted, so each case changes
        // the disk under an existing selection.
        std::function<void(Bench&)> prepare;
        std::string status;
        bool deleted;
    };
    const Case cases[] = {
        {"removed behind our back", [](Bench& b) { fs::remove(b.user() / "Dusk.zephylpreset"); },
         "Could not delete Dusk: No such file or directory", false},
        {"two files of one name",
         [](Bench& b) {
             // The file name differs but the patch name inside is the same. The refresh makes the
             // library aware of both; the selection is kept by name, so the delete that follows is
             // ambiguous and is refused.
             write(b.user() / "Dusk copy.zephylpreset", patch_text("Dusk", "Pad"));
             b.browser().refresh();
         },
         "More than one User preset has this name. Rename the files first.", false},
        {"a good delete", [](Bench&) {}, "Deleted Dusk", true},
    };
    for (const Case& c : cases) {
        Bench b;
        write(b.user() / "Dusk.zephylpreset", patch_text("Dusk", "Pad"));
        write(b.user() / "Dawn.zephylpreset", patch_text("Dawn", "Pad"));
        b.open();
        b.click("Expansion/User");
        b.click("Patch/Dusk");
        c.prepare(b);
        b.frame();
        b.click("Delete\xE2\x80\xA6");
        b.click("Delete this patch");
        // A failed delete leaves the confirmation, the selection and the row in place next to the
        // error; a successful one clears all three. Dawn stays listed either way.
        EXPECT_EQ(b.browser().status, c.status) << c.what;
        EXPECT_EQ(b.browser().status_is_error, !c.deleted) << c.what;
        EXPECT_EQ(b.browser().confirm_delete, !c.deleted) << c.what;
        EXPECT_EQ(b.browser().selected.has_value(), !c.deleted) << c.what;
        EXPECT_EQ(b.shows("Patch/Dusk"), !c.deleted) << c.what << ": listed until a refresh";
        EXPECT_TRUE(b.shows("Patch/Dawn")) << c.what;
    }

    // Factory patches offer no delete.
    Bench b;
    b.open();
    b.click("Patch/" + b.browser().listed()->presets.front().name);
    EXPECT_FALSE(b.shows("Delete\xE2\x80\xA6"));
    // Deleting by name looks among User patches only, so the name of a Factory patch is simply not
    // found.
    EXPECT_EQ(
        b.browser().library->delete_user_patch(b.browser().listed()->presets.front().name).error(),
        "User preset was not found");
}

} // namespace
} // namespace quillory::ui::zephyl

namespace quillory::ui::zephyl {
namespace {

TEST(ZephylPatchBrowser, TheFolderIsScannedOnceNotPerFrameOrOpening) {
    Bench b;
    b.open();
    const ::ferrant::Library* built = &*b.browser().library;
    // Written after the library was built, so the row can appear only through a new scan.
    // Switching the source, drawing more frames and reopening must not cause one; "Refresh
    // library" must.
    write(b.user() / "Late.zephylpreset", patch_text("Late", "Pad"));
    b.click("Expansion/User");
    EXPECT_FALSE(b.shows("Patch/Late")) << "no scan per frame";
    b.click("Close");
    b.open();
    EXPECT_EQ(&*b.browser().library, built);
    EXPECT_FALSE(b.shows("Patch/Late")) << "nor per opening";
    b.click("Refresh library");
    EXPECT_TRUE(b.shows("Patch/Late"));
}

} // namespace
} // namespace quillory::ui::zephyl

namespace quillory::ui::zephyl {
namespace {

TEST(ZephylPatchBrowser, ASmallWindowScrollsTheBodyInsteadOfCuttingIt) {
    Bench b;
    // Smaller than the browser's width of 890, so the popup has to shrink to the display and
    // scroll the rest in both directions.
    b.imgui.set_display_size({700, 480});
    b.open();
    // ImGui works out the scroll range from content measured in an earlier frame, so one more
    // frame lets size and range settle.
    b.frame();
    // The lookup needs the whole window name, including the part after ## that ImGui doesn't
    // display.
    const ImGuiWindow* popup = ImGui::FindWindowByName("Zephyl patches##z1_");
    ASSERT_NE(popup, nullptr);
    EXPECT_LE(popup->Size.x, 700.0f);
    EXPECT_LE(popup->Size.y, 480.0f);
    EXPECT_GT(popup->ScrollMax.x, 0.0f);
    EXPECT_GT(popup->ScrollMax.y, 0.0f);
    // The middle of a 700 wide display is 350; the tolerance of one pixel allows for rounded
    // positions.
    EXPECT_NEAR(popup->Pos.x + popup->Size.x * 0.5f, 350.0f, 1.0f) << "centred";
}

} // namespace
} // namespace quillory::ui::zephyl
