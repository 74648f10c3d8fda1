// The zenity dialog and the xdg-open opener, each run against a small
// stand-in script: what the child receives, how its answer is read, and
// that a dialog still open when the menu goes is ended.
#include "src/ui/caldris/presets/file_dialog.hpp"
#include "src/ui/caldris/presets/preset_menu.hpp"

#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillory::ui::caldris_presets {
namespace {

using TempFolder = ::quillory::testing::TemporaryFolder;

// Writes an executable shell script. The stream is a temporary, so the file is closed at the end
// of its statement; a script still open for writing could fail to start. Using the same name again
// replaces the earlier script.
std::filesystem::path script(const std::filesystem::path& folder, const std::string& name,
                             const std::string& body) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Polls until the child has answered (the script ends at once).
DialogOutcome answer_of(ZenityFileDialog& dialog) {
    // At most 20000 waits of a millisecond, so a dialog that hangs fails the test after some 20
    // seconds instead of stalling it.
    for (int i = 0; i < 20000; ++i) {
        if (auto outcome = dialog.poll()) return *outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the dialog never answered";
    return {};
}

// Waits for content, not just for the file: the shell creates the target of a redirection empty
// before the command writes to it.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 20000; ++i) {
        if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ZenityDialog, ArgumentsForEachKindOfDialog) {
    FileDialogRequest load;
    load.title = "Load Caldris Preset";
    FileDialogRequest load_in = load;
    load_in.start_folder = "/home/u/.vst3/presets/Caldris";
    FileDialogRequest save;
    save.save = true;
    save.title = "Save Caldris Preset";
    save.suggested_name = "My Preset.vstpreset";
    FileDialogRequest save_in = save;
    save_in.start_folder = "/home/u/.vst3/presets/Caldris";
    const std::string filter = "--file-filter=Caldris preset | *.vstpreset";

    struct Case {
        const FileDialogRequest* request;
        std::vector<std::string> expected;
    };
    // A start folder alone is passed with a trailing slash, while a save joins the folder and the
    // proposed name into one path. The title stays a single argument despite its spaces.
    const Case cases[] = {
        {&load, {"--file-selection", "--title=Load Caldris Preset", filter}},
        {&load_in,
         {"--file-selection", "--title=Load Caldris Preset",
          "--filename=/home/u/.vst3/presets/Caldris/", filter}},
        {&save,
         {"--file-selection", "--title=Save Caldris Preset", "--save", "--confirm-overwrite",
          "--filename=My Preset.vstpreset", filter}},
        {&save_in,
         {"--file-selection", "--title=Save Caldris Preset", "--save", "--confirm-overwrite",
          "--filename=/home/u/.vst3/presets/Caldris/My Preset.vstpreset", filter}},
    };
    for (const Case& c : cases) EXPECT_EQ(ZenityFileDialog::arguments(*c.request), c.expected);
}

TEST(ZenityDialog, ChildGetsEachArgumentWholeAndItsAnswerIsRead) {
    TempFolder tmp;
    const std::filesystem::path args = tmp.path() / "args";
    const std::filesystem::path marker = tmp.path() / "injected";
    // The script records its arguments one per line and prints its answer last, so once the answer
    // has been read the record is complete.
    const auto program = script(tmp.path(), "chooser",
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                    args.string() + "'\necho '/chosen/A preset.vstpreset'");
    ZenityFileDialog dialog(program.string());
    EXPECT_FALSE(dialog.unavailable());

    FileDialogRequest request;
    request.save = true;
    // If a shell ever saw this title, the embedded command would create the marker file, whose
    // absence is checked below.
    request.title = "Save; $(touch " + marker.string() + ") `x` \"q\"";
    request.start_folder = tmp.path() / "with space";
    // A name starting with a dash must stay part of the filename argument and not turn into an
    // option of its own.
    request.suggested_name = "-rf.vstpreset";
    ASSERT_TRUE(dialog.start(request));
    EXPECT_FALSE(dialog.start(request)) << "a second dialog while one is open";

    const DialogOutcome outcome = answer_of(dialog);
    EXPECT_EQ(outcome.kind, DialogOutcome::Kind::Chosen);
    EXPECT_EQ(outcome.path, "/chosen/A preset.vstpreset");
    EXPECT_EQ(lines_of(args), ZenityFileDialog::arguments(request));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(dialog.poll()) << "one answer per dialog";
}

TEST(ZenityDialog, ExitCodesGiveCancelOrFailure) {
    TempFolder tmp;
    struct Case {
        const char* body;
        DialogOutcome::Kind kind;
    };
    // The exit status outweighs the output: a printed path followed by status 5 is still a
    // failure, while status 0 without a path counts as a cancel. The last script dies by a signal
    // and so has no exit status at all.
    const Case cases[] = {
        {"exit 1", DialogOutcome::Kind::Cancelled},
        {"exit 0", DialogOutcome::Kind::Cancelled},
        {"echo /x.vstpreset; exit 5", DialogOutcome::Kind::Failed},
        {"kill -9 $$", DialogOutcome::Kind::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ZenityFileDialog dialog(script(tmp.path(), "chooser", c.body).string());
        ASSERT_TRUE(dialog.start({}));
        const DialogOutcome outcome = answer_of(dialog);
        EXPECT_EQ(outcome.kind, c.kind);
        if (c.kind == DialogOutcome::Kind::Failed) {
            EXPECT_FALSE(outcome.error.empty());
        }
    }
}

TEST(ZenityDialog, MissingProgramIsReportedAndARunningOneIsEndedWithTheDialog) {
    TempFolder tmp;
    ZenityFileDialog missing((tmp.path() / "no-zenity").string());
    EXPECT_EQ(missing.unavailable(), std::string(kNoZenity));
    // Starting gives the same sentence as unavailable(), so a caller that skips the check still
    // gets a readable reason.
    EXPECT_EQ(missing.start({}).error(), kNoZenity);
    // A name without a slash takes the other route, the search through PATH.
    ZenityFileDialog missing_on_path("quillory-no-such-program");
    EXPECT_EQ(missing_on_path.unavailable(), std::string(kNoZenity));

    const std::filesystem::path pid_file = tmp.path() / "pid";
    // The exec keeps the process id, so the number written to the file is that of the sleeping
    // program itself. Without it the sleep would be a separate child that outlives the killed
    // shell.
    const auto program =
        script(tmp.path(), "slow", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600");
    pid_t pid = -1;
    {
        ZenityFileDialog dialog(program.string());
        ASSERT_TRUE(dialog.start({}));
        // The dialog must not go before the script has written its id, or there would be nothing
        // to check afterwards.
        ASSERT_TRUE(wait_for_file(pid_file));
        std::ifstream(pid_file) >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(dialog.poll());
    }
    // Killed and reaped: the id names no process of ours any more.
    EXPECT_NE(::kill(pid, 0), 0);
    // A child killed but not yet reaped remains a zombie, and signal 0 would still reach it; ESRCH
    // therefore shows that both steps were done.
    EXPECT_EQ(errno, ESRCH);
}

TEST(XdgOpener, StartsTheProgramWithTheFolderOrReportsWhy) {
    TempFolder tmp;
    const std::filesystem::path args = tmp.path() / "args";
    const auto program =
        script(tmp.path(), "opener", "printf '%s\\n' \"$@\" > '" + args.string() + "'");
    const std::filesystem::path folder = tmp.path() / "Caldris presets";
    {
        XdgFolderOpener opener(program.string());
        ASSERT_TRUE(opener.open(folder));
        // The opener tells nothing about the program's end, so the file it writes is the only sign
        // that it ran.
        ASSERT_TRUE(wait_for_file(args));
        // The child may still be running here; reaping does not wait for it, and the destructor
        // tries once more.
        opener.reap();
    }
    // One line means the folder arrived as one argument, its space intact.
    EXPECT_EQ(lines_of(args), std::vector<std::string>{folder.string()});

    XdgFolderOpener missing((tmp.path() / "no-xdg-open").string());
    // The failure is known as soon as open returns, as the system's own text for the error code
    // that spawn gave back.
    EXPECT_EQ(missing.open(folder).error(), std::strerror(ENOENT));
}

} // namespace
} // namespace quillory::ui::caldris_presets
