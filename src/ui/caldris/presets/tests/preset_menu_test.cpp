// The preset menu's folder, listing and names, applying a preset to the
// module, the file dialogs' round trips and showing the folder, with a fake
// dialog and a fake opener.
#include "src/ui/caldris/presets/preset_menu.hpp"

#include "modules/rack-modulation/drag.hpp"
#include "src/caldris/preset_file.hpp"
#include "src/ui/caldris/tests/edit_probe.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/environment.hpp"
#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quillory::ui::caldris_presets {
namespace {

namespace params = ::caldris::params;
using TempFolder = ::quillory::testing::TemporaryFolder;
using quillory::caldris::CaldrisControls;
using testing::RecordingContext;
using Call = RecordingContext::Call;

// The module index the harness gives the drag records; take_replacements has to report this same
// index after a preset is applied.
constexpr std::size_t kCaldrisModule = 4;

// Sets HOME for one test and puts the old value back afterwards.
class HomeOverride : public ::quillory::testing::ScopedEnvironmentVariable {
  public:
    // A null value stands for HOME being unset, which the folder test uses for one of its cases.
    explicit HomeOverride(const char* value) : ScopedEnvironmentVariable("HOME", value) {}
};

// Stands in for the file dialog. It records what it was asked for and hands out the outcome a test
// puts in `answer`, so the test decides at which poll the dialog finishes.
class FakeDialog final : public FileDialog {
  public:
    std::optional<std::string> unavailable() const override { return missing; }
    // The request is recorded before the error check, so a start that fails is found in `requests`
    // too.
    framework::files::Status start(const FileDialogRequest& request) override {
        requests.push_back(request);
        if (start_error) return framework::files::Error{*start_error};
        return {};
    }
    std::optional<DialogOutcome> poll() override {
        std::optional<DialogOutcome> out = std::move(answer);
        // Moving from an optional leaves it engaged, so without this reset the next poll would
        // deliver a moved-from outcome a second time.
        answer.reset();
        return out;
    }

    std::optional<std::string> missing;
    std::optional<std::string> start_error;
    std::optional<DialogOutcome> answer;
    std::vector<FileDialogRequest> requests;
};

class FakeOpener final : public FolderOpener {
  public:
    // The folder is recorded before the error check, so `opened` counts failed calls as well.
    framework::files::Status open(const std::filesystem::path& folder) override {
        opened.push_back(folder);
        if (error) return framework::files::Error{*error};
        return {};
    }
    std::optional<std::string> error;
    std::vector<std::filesystem::path> opened;
};

// A panel's fields, its host context and drag records, and a menu over
// fakes.
struct Harness {
    // The plain pointers are taken before the fakes move into the menu, so that a test can still
    // steer them. They are valid only while `menu` lives.
    Harness() {
        rack_modulation::set_module(drag, kCaldrisModule);
        auto d = std::make_unique<FakeDialog>();
        auto o = std::make_unique<FakeOpener>();
        dialog = d.get();
        opener = o.get();
        menu = std::make_unique<CaldrisPresetMenu>(std::move(d), std::move(o));
        // The snapshot starts as a copy of the stored values, which gives the tests a known state
        // to compare with after a refused load or a failed save.
        snapshot = controls.current_values();
    }

    // The target refers to the harness's own label, message and snapshot, so what the menu writes
    // shows up in those fields, and a test may change them after the target is made. Without a
    // context the pointer is null, as in the polls of a panel that is not drawn.
    PresetMenuTarget target(bool with_context = true) {
        return PresetMenuTarget{controls, label, message, snapshot, with_context ? &probe : nullptr,
                                &drag};
    }

    // Declared before the context and the probe, since both are built from it and members are
    // initialised in the order of their declaration.
    CaldrisControls controls;
    RecordingContext context{controls};
    // The menu's context: `context`, watched for sets made while the audio
    // side could read.
    testing::EditProbe probe{controls, context};
    rack_modulation::DragMemory drag;
    std::string label = "Default";
    std::optional<std::string> message;
    Values snapshot{};
    FakeDialog* dialog = nullptr;
    FakeOpener* opener = nullptr;
    std::unique_ptr<CaldrisPresetMenu> menu;
};

// Makes the file, or cuts an existing one down to a single byte. Parent folders are not made, and
// a failed open goes unreported.
void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

// Values other than both built-ins, with the seeds and the stage mode set.
Values sample_values() {
    Values v = params::original_values();
    v[11] = 0.3;
    // 0.25 is exact in both float and double, so later checks can compare it with EXPECT_EQ after
    // a trip through a preset file.
    v[94] = 0.25;
    v[95] = 0.5;
    v[158] = 0.0;
    // The three order slots name each realm once: 1.0 is T, 0.5 is R and 0.0 is Q. A set that
    // names one realm twice is refused on loading.
    v[160] = 1.0;
    v[161] = 0.5;
    v[162] = 0.0;
    return v;
}

TEST(PresetFolder, FollowsAnAbsoluteHomeOnly) {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    struct Case {
        const char* home;
        std::filesystem::path expected;
    };
    // Only the first home is an absolute path. For a missing, empty or relative one the folder is
    // expected under the system's temporary folder, so the result does not depend on the working
    // directory.
    const Case cases[] = {
        {"/home/someone", "/home/someone/.vst3/presets/Caldris"},
        {nullptr, tmp / ".vst3/presets/Caldris"},
        {"", tmp / ".vst3/presets/Caldris"},
        {"relative/home", tmp / ".vst3/presets/Caldris"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        HomeOverride home(c.home);
        EXPECT_EQ(directory(), c.expected);
    }
}

TEST(PresetFolder, ListsPresetFilesSortedByLowerCasedName) {
    TempFolder tmp;
    // `C.VstPreset` checks that the case of the extension is ignored. `.vstpreset` must be left
    // out: to std::filesystem a name whose only dot comes first is a stem without an extension.
    for (const char* name : {"b.vstpreset", "A.vstpreset", "a1.vstpreset", "x.txt", "C.VstPreset",
                             ".vstpreset", "noext"}) {
        touch(tmp.path() / name);
    }
    // A folder with the right extension and a link that leads nowhere must not be listed, while a
    // link to a regular file must.
    std::filesystem::create_directory(tmp.path() / "y.vstpreset");
    std::filesystem::create_symlink(tmp.path() / "b.vstpreset", tmp.path() / "Linked.vstpreset");
    std::filesystem::create_symlink(tmp.path() / "gone", tmp.path() / "Dangling.vstpreset");

    std::vector<std::string> names;
    for (const PresetEntry& e : list_presets(tmp.path())) {
        names.push_back(e.name);
        EXPECT_EQ(e.path.parent_path(), tmp.path());
    }
    // Lower-cased, the order is a, a1, b, c, linked. Plain byte order would put C and Linked
    // before a1. The names come without their extension.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a1", "b", "C", "Linked"}));
    EXPECT_TRUE(list_presets(tmp.path() / "missing").empty());
}

TEST(PresetFolder, SuggestsAFileNameFromTheLabel) {
    // The three built-in labels are not offered as file names. The match depends on case, so
    // `default` is kept as a name of its own.
    const std::pair<const char*, const char*> cases[] = {
        {"Default", "My Preset.vstpreset"},  {"Session", "My Preset.vstpreset"},
        {"Original", "My Preset.vstpreset"}, {"Hall", "Hall.vstpreset"},
        {"default", "default.vstpreset"},
    };
    for (const auto& [label, name] : cases) EXPECT_EQ(suggested_file_name(label), name) << label;
}

TEST(PresetValues, ModifiedIgnoresCommandsAndEngineSelections) {
    const Values base = params::default_values();
    struct Case {
        std::uint32_t slot;
        double value;
        bool same;
    };
    // A difference of 1e-7 counts as the same and one of 1e-5 does not, so the tolerance lies
    // between them. NaN counts as a change. Slots 3, 0, 2 and 90 may differ freely. The last two
    // rows rely on the defaults of slots 158 and 161 not being 0.0.
    const Case cases[] = {
        {11, base[11] + 1e-7, true},
        {11, base[11] + 1e-5, false},
        {11, std::nan(""), false},
        {94, base[94] + 0.1, false},
        {3, 0.5, true},
        {0, 1.0, true},
        {2, 1.0, true},
        {90, 1.0, true},
        {158, 0.0, false},
        {161, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // Each case starts from a fresh copy of the base, so that just one slot differs.
        Values changed = base;
        changed[c.slot] = c.value;
        EXPECT_EQ(same_preset_values(base, changed), c.same);
    }
}

TEST(LoadPreset, RefusesInvalidValuesWithoutTouchingAnything) {
    Harness h;
    const Values before = h.controls.current_values();
    Values order_repeated = sample_values();
    order_repeated[162] = 1.0; // T, R, T
    Values out_of_range = sample_values();
    // Stored values are normalised, so 1.5 lies past the upper end of the range.
    out_of_range[12] = 1.5;
    for (const Values& bad : {order_repeated, out_of_range}) {
        PresetMenuTarget t = h.target();
        EXPECT_FALSE(load_preset(t, "Bad", bad));
        EXPECT_EQ(h.message, "These Caldris preset settings could not be applied.");
        EXPECT_TRUE(h.context.gestures.empty());
        EXPECT_EQ(h.label, "Default");
        EXPECT_EQ(h.snapshot, before);
        EXPECT_EQ(h.controls.current_values(), before);
        // A refused load must not mark the module as replaced in the drag records either.
        EXPECT_TRUE(rack_modulation::take_replacements(h.drag).empty());
    }
}

TEST(LoadPreset, StoresEverySlotAndGivesEachHostParameterOneGesture) {
    Harness h;
    const Values values = sample_values();
    const std::uint64_t sequence = h.controls.edit_sequence();
    PresetMenuTarget t = h.target();
    ASSERT_TRUE(load_preset(t, "Hall", values));

    std::vector<RecordingContext::Gesture> expected;
    for (const params::ParamDef& row : params::kParamTable) {
        // A row without a host parameter is stored but makes no gesture, so it adds nothing to the
        // expected list.
        if (h.controls.param(row.slot) == nullptr) continue;
        std::string id = "p";
        id += std::to_string(row.slot);
        expected.push_back({Call::Begin, id, 0.0f});
        // The host is sent a float, so the expected set is narrowed here, while the stored slot is
        // checked further down as a full double.
        expected.push_back({Call::Set, id, static_cast<float>(values[row.slot])});
        expected.push_back({Call::End, id, 0.0f});
    }
    EXPECT_EQ(h.context.gestures, expected);
    // 43 rows have a host parameter and each makes a Begin, a Set and an End: 129 calls in all.
    EXPECT_EQ(expected.size(), 43u * 3u);
    for (const RecordingContext::Gesture& g : h.context.gestures) {
        // The expected list is built from `param` itself and would follow a slot that gained a
        // host parameter by mistake. These ids are written out by hand so that such a change fails
        // here.
        for (const char* silent : {"p90", "p91", "p92", "p93", "p94", "p95", "p158"}) {
            EXPECT_NE(g.id, silent);
        }
    }

    for (const params::ParamDef& row : params::kParamTable) {
        // Command slots end up as 0.0 whatever the loaded values hold. The others must hold the
        // exact double, not the float sent to the host.
        const double want = row.kind == params::ParamKind::Command ? 0.0 : values[row.slot];
        EXPECT_EQ(h.controls.value(row.slot), want) << row.slot;
    }
    // One edit raises the sequence by two, so a rise of exactly two means that all slots were
    // stored in a single edit and not in one edit each.
    EXPECT_EQ(h.controls.edit_sequence(), sequence + 2);
    // Every gesture belongs to the one edit.
    ASSERT_EQ(h.probe.sets.size(), 43u);
    // `readable` tells whether the audio side could have read the values at the moment of the set.
    // If it could, it might get a mixture of old and new slots.
    for (const testing::EditProbe::Set& set : h.probe.sets) EXPECT_FALSE(set.readable) << set.id;
    EXPECT_EQ(rack_modulation::take_replacements(h.drag), std::vector<std::size_t>{kCaldrisModule});
    EXPECT_EQ(h.label, "Hall");
    EXPECT_EQ(h.snapshot, h.controls.current_values());
    // The looser comparison is used against the values passed in, because command slots need not
    // match them.
    EXPECT_TRUE(same_preset_values(h.snapshot, values));
    EXPECT_FALSE(h.target().modified());
    EXPECT_FALSE(h.message);
}

TEST(LoadPreset, ReadsFilesAndReportsTheirFaults) {
    TempFolder tmp;
    Harness h;
    // The name is given without an extension. The call returns the path it wrote to, and that path
    // is the one to load from.
    auto written = write_preset_file(tmp.path() / "Plate", sample_values());
    ASSERT_TRUE(written);
    std::ofstream(tmp.path() / "Broken.vstpreset") << "not a preset";

    PresetMenuTarget t = h.target();
    // The damaged file goes first, while the label is still `Default` and no gesture has been
    // made, so any trace it leaves can be seen.
    load_path(t, tmp.path() / "Broken.vstpreset");
    EXPECT_EQ(h.message, "This VST3 preset is damaged or incomplete.");
    EXPECT_EQ(h.label, "Default");
    EXPECT_TRUE(h.context.gestures.empty());

    load_path(t, *written);
    EXPECT_EQ(h.label, "Plate");
    EXPECT_EQ(h.controls.value(94), 0.25);
    EXPECT_TRUE(h.context.balanced());
}

TEST(PresetDialogs, SaveAndLoadRoundTrip) {
    TempFolder tmp;
    // HOME points into the temporary folder before the menu is used, so the folder it makes and
    // the files it writes stay out of the real home folder.
    HomeOverride home(tmp.path().c_str());
    const std::filesystem::path folder = tmp.path() / ".vst3/presets/Caldris";
    Harness h;

    // Save: the folder is made so that the dialog can start in it.
    PresetMenuTarget t = h.target();
    h.menu->choose_file(true, t);
    ASSERT_EQ(h.dialog->requests.size(), 1u);
    // This reference holds only until another request is added to the vector, so the checks
    // through it come before the next dialog starts.
    const FileDialogRequest& save = h.dialog->requests[0];
    EXPECT_TRUE(save.save);
    EXPECT_EQ(save.title, "Save Caldris Preset");
    EXPECT_EQ(save.start_folder, folder);
    // The label is still the built-in `Default`, so the neutral name is suggested.
    EXPECT_EQ(save.suggested_name, "My Preset.vstpreset");
    EXPECT_EQ(save.filter_name, "Caldris preset");
    EXPECT_EQ(save.filter_pattern, "*.vstpreset");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(h.menu->dialog_open());

    // A second dialog does not start while one is open.
    h.menu->choose_file(false, t);
    EXPECT_EQ(h.dialog->requests.size(), 1u);

    // Nothing happens until the dialog answers; a save needs no host
    // context (the panel also polls while it is not drawn).
    h.menu->poll(t);
    EXPECT_FALSE(std::filesystem::exists(folder / "Hall.vstpreset"));
    // The chosen name ends in .txt and the file must appear as Hall.vstpreset: a foreign extension
    // is replaced, not added to.
    h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Chosen, folder / "Hall.txt", ""};
    PresetMenuTarget display_only = h.target(false);
    poll_preset_menu(*h.menu, display_only);
    EXPECT_TRUE(std::filesystem::exists(folder / "Hall.vstpreset"));
    poll_preset_menu(*h.menu, t);
    EXPECT_FALSE(h.menu->dialog_open());
    EXPECT_EQ(h.label, "Hall");
    EXPECT_FALSE(h.message);
    EXPECT_TRUE(h.context.gestures.empty());

    // Load: the folder exists, so the dialog starts there.
    h.menu->choose_file(false, t);
    ASSERT_EQ(h.dialog->requests.size(), 2u);
    EXPECT_FALSE(h.dialog->requests[1].save);
    EXPECT_EQ(h.dialog->requests[1].title, "Load Caldris Preset");
    EXPECT_EQ(h.dialog->requests[1].start_folder, folder);
    h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Chosen, folder / "Hall.vstpreset", ""};
    // The label is changed first, so that its return to `Hall` can come only from the load.
    h.label = "Session";
    poll_preset_menu(*h.menu, t);
    EXPECT_EQ(h.label, "Hall");
    EXPECT_EQ(rack_modulation::take_replacements(h.drag), std::vector<std::size_t>{kCaldrisModule});

    // A cancelled dialog changes nothing; a failed one says so.
    h.menu->choose_file(false, t);
    h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Cancelled, {}, ""};
    poll_preset_menu(*h.menu, t);
    EXPECT_FALSE(h.message);
    h.menu->choose_file(false, t);
    h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Failed, {}, "No display."};
    poll_preset_menu(*h.menu, t);
    EXPECT_EQ(h.message, "No display.");
    EXPECT_EQ(h.label, "Hall");
}

// A dialog that finishes while the panel is not drawn: the panel's quiet
// polls without a host context. A save writes the values taken when its
// dialog opened; a load waits for the next frame with a context.
TEST(PresetDialogs, FinishedWhileNotDrawn) {
    struct Case {
        const char* name;
        bool save;
        bool drawn_after; // a frame with the context follows
        bool file_written;
        const char* label;
        bool applied;
    };
    const Case cases[] = {
        {"save, still not drawn", true, false, true, "Night", false},
        {"save, then drawn", true, true, true, "Night", false},
        {"load, still not drawn", false, false, false, "Default", false},
        {"load, then drawn", false, true, false, "Night", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        HomeOverride home(tmp.path().c_str());
        Harness h;
        const Values at_open = sample_values();
        // Stored directly and without gestures, so that a gesture found later must come from the
        // menu.
        for (const params::ParamDef& row : params::kParamTable)
            h.controls.store(row.slot, at_open[row.slot]);
        const std::filesystem::path file = tmp.path() / "Night.vstpreset";
        // A load needs its file in place before the dialog answers, while for a save the file has
        // to come from the menu.
        if (!c.save) {
            ASSERT_TRUE(write_preset_file(file, at_open));
        }

        PresetMenuTarget drawn = h.target();
        h.menu->choose_file(c.save, drawn);
        ASSERT_TRUE(h.menu->dialog_open());
        // The pattern seed (a stored value alone) changes while the dialog
        // is up.
        h.controls.store(94, 0.75);
        h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Chosen, file, ""};
        PresetMenuTarget quiet = h.target(false);
        // The quiet poll comes first on purpose. The fake gives its answer once, so a quiet poll
        // that took a load's answer and dropped it would leave the drawn poll with nothing to
        // apply.
        poll_preset_menu(*h.menu, quiet);
        if (c.drawn_after) poll_preset_menu(*h.menu, drawn);

        // True for the third case alone: a load that has not yet had a frame with a context is
        // still pending.
        EXPECT_EQ(h.menu->dialog_open(), !c.save && !c.drawn_after);
        if (c.save) {
            const auto written = read_preset_file(file);
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ((*written)[94], at_open[94]) << "the values as the dialog opened";
            // The snapshot has to match the file (0.25) and not the controls (0.75), so the change
            // made while the dialog was up still counts as a modification.
            EXPECT_EQ(h.snapshot[94], at_open[94]);
        }
        EXPECT_EQ(h.label, c.label);
        EXPECT_EQ(h.context.gestures.empty(), !c.applied);
        EXPECT_EQ(h.message, std::nullopt);
    }
}

TEST(PresetDialogs, StartWithoutTheFolderAndReportStartFailures) {
    TempFolder tmp;
    HomeOverride home(tmp.path().c_str());
    Harness h;
    PresetMenuTarget t = h.target();
    // The target refers to this field, so the suggested name follows it although the target was
    // made before.
    h.label = "Hall";

    // Loading does not create the folder.
    h.menu->choose_file(false, t);
    ASSERT_EQ(h.dialog->requests.size(), 1u);
    EXPECT_FALSE(h.dialog->requests[0].start_folder);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".vst3"));
    // The first dialog has to be finished before the next step, as no second one starts while it
    // is open.
    h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Cancelled, {}, ""};
    h.menu->poll(t);

    // A folder that cannot be made is no failure for the save dialog.
    touch(tmp.path() / ".vst3");
    // `.vst3` is now a plain file, so no folder can be made below it. The dialog still starts, but
    // without a start folder.
    h.menu->choose_file(true, t);
    ASSERT_EQ(h.dialog->requests.size(), 2u);
    EXPECT_FALSE(h.dialog->requests[1].start_folder);
    EXPECT_EQ(h.dialog->requests[1].suggested_name, "Hall.vstpreset");
    EXPECT_FALSE(h.message);
    h.dialog->answer = DialogOutcome{DialogOutcome::Kind::Cancelled, {}, ""};
    h.menu->poll(t);

    h.dialog->start_error = std::string(kNoZenity);
    h.menu->choose_file(true, t);
    EXPECT_EQ(h.message, kNoZenity);
    // A failed start must leave no dialog open, or later attempts would be turned away.
    EXPECT_FALSE(h.menu->dialog_open());
}

TEST(PresetDialogs, SaveFailureKeepsLabelAndSnapshot) {
    TempFolder tmp;
    Harness h;
    PresetMenuTarget t = h.target();
    const Values before = h.snapshot;
    touch(tmp.path() / "plain");
    // `plain` is a file, so a path below it fails with ENOTDIR. Unlike a missing permission, this
    // fails for the root user as well.
    save_path(t, tmp.path() / "plain" / "Hall.vstpreset", t.values_now());
    EXPECT_EQ(h.message, std::strerror(ENOTDIR));
    EXPECT_EQ(h.label, "Default");
    EXPECT_EQ(h.snapshot, before);
}

TEST(ShowPresetsFolder, CreatesTheFolderAndReportsFailures) {
    TempFolder tmp;
    HomeOverride home(tmp.path().c_str());
    const std::filesystem::path folder = tmp.path() / ".vst3/presets/Caldris";
    Harness h;
    PresetMenuTarget t = h.target();

    h.menu->show_presets_folder(t);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(h.opener->opened, std::vector<std::filesystem::path>{folder});
    EXPECT_FALSE(h.message);

    // The opener's own text is expected after a fixed first sentence.
    h.opener->error = "No such file or directory";
    h.menu->show_presets_folder(t);
    EXPECT_EQ(h.message, "Could not open the presets folder. No such file or directory");

    // A folder that cannot be made: the opener is not asked.
    HomeOverride blocked((tmp.path() / "plain").c_str());
    // HOME now names this plain file, so making the folder fails. The inner override ends before
    // the outer one, which puts the values back in the right order.
    touch(tmp.path() / "plain");
    // Cleared so that the message checked next cannot be left over from the failure before.
    h.message.reset();
    h.menu->show_presets_folder(t);
    EXPECT_EQ(h.message,
              std::string("Could not open the presets folder. ") + std::strerror(ENOTDIR));
    // Two calls came from the steps above, the failed one included. The third attempt must not add
    // another.
    EXPECT_EQ(h.opener->opened.size(), 2u);
}

// The popup drawn headlessly: its list rows are found in the child window
// that holds them (a child without a border has no padding).
class PresetMenuPopup : public ::testing::Test {
  protected:
    void draw_frame() {
        imgui.frame([&] { body(); });
    }

    void body() {
        {
            // The popup is opened just once. Opening it in every frame would bring it back after
            // the click that closes it, and the closing could not be seen.
            if (!opened) {
                ImGui::OpenPopup("presets");
                opened = true;
            }
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            PresetMenuTarget t = h.target();
            if (ImGui::BeginPopup("presets")) {
                preset_menu(*h.menu, t);
                ImGui::EndPopup();
            } else {
                // BeginPopup gives false once the popup is closed, and EndPopup may be called only
                // after it gave true.
                closed = true;
            }
        }
    }

    // The centre of row `index` of the saved-preset list.
    ImVec2 list_row(int index) const {
        ImGuiContext& g = *imgui.context();
        for (ImGuiWindow* w : g.Windows) {
            // ImGui makes a child window's name out of its parent's name, the given id and a hash,
            // so the list is found by a part of its name.
            if (std::string_view(w->Name).find("caldris-saved-presets") != std::string_view::npos) {
                const float row = ImGui::GetTextLineHeightWithSpacing();
                // Half a row is added to reach the middle: row 1 has its centre 1.5 row heights
                // below the top of the list.
                return ImVec2(w->Pos.x + 30.0f, w->Pos.y + row * (float(index) + 0.5f));
            }
        }
        ADD_FAILURE() << "no preset list";
        return {};
    }

    testing::HeadlessImGui imgui{{800, 600}, false};
    Harness h;
    bool opened = false;
    bool closed = false;
};

TEST_F(PresetMenuPopup, ListsTheFolderAndLoadsTheClickedPreset) {
    TempFolder tmp;
    HomeOverride home(tmp.path().c_str());
    const std::filesystem::path folder = tmp.path() / ".vst3/presets/Caldris";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_preset_file(folder / "Hall", sample_values()));
    ASSERT_TRUE(write_preset_file(folder / "Air", params::original_values()));

    // An auto-sized popup takes a frame to find its size.
    draw_frame();
    draw_frame();
    ASSERT_EQ(h.menu->listing().size(), 2u);
    EXPECT_EQ(h.menu->listing()[0].name, "Air");
    EXPECT_EQ(h.menu->listing()[1].name, "Hall");

    const ImVec2 hall = list_row(1);

    // The click is spread over several frames, so the popup's drawing is passed along to run in
    // each of them.
    imgui.click(hall, [&] { body(); });
    draw_frame();
    EXPECT_EQ(h.label, "Hall");
    // 0.25 is what sample_values holds in slot 94, and those values were written to `Hall`.
    EXPECT_EQ(h.controls.value(94), 0.25);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(h.context.balanced());
}

} // namespace
} // namespace quillory::ui::caldris_presets
