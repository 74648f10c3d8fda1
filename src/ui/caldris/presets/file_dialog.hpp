#pragma once
// The open and save dialogs behind "Load…" and "Save As…". A dialog runs
// beside the editor and is polled once per frame, so the host's GUI thread
// never waits for the user.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "framework/files/result.hpp"

namespace quillory::ui::caldris_presets {

struct FileDialogRequest {
    bool save = false;
    std::string title;
    // Where the dialog starts; where the system puts it when empty.
    std::optional<std::filesystem::path> start_folder;
    // The file name proposed by a save dialog.
    std::string suggested_name;
    std::string filter_name = "Caldris preset";
    std::string filter_pattern = "*.vstpreset";
};

struct DialogOutcome {
    enum class Kind { Chosen, Cancelled, Failed };
    Kind kind = Kind::Cancelled;
    std::filesystem::path path; // Chosen
    std::string error;          // Failed
};

class FileDialog {
  public:
    virtual ~FileDialog() = default;
    // Why no dialog can be shown here, as a sentence for the menu; nothing
    // when dialogs work.
    virtual std::optional<std::string> unavailable() const = 0;
    // Shows the dialog; an error text when it cannot be shown.
    virtual framework::files::Status start(const FileDialogRequest& request) = 0;
    // The outcome once the dialog has closed; nothing while it is open or
    // when none was started. Never blocks.
    virtual std::optional<DialogOutcome> poll() = 0;
};

inline constexpr const char* kNoZenity =
    "Loading and saving preset files needs the zenity program, which is not installed.";

// Debian's zenity: `zenity --file-selection` as a child process (started
// without a shell, each argument on its own), its answer read from a
// non-blocking pipe, the child reaped when polled. Dropping the dialog
// kills and reaps a child still running.
class ZenityFileDialog final : public FileDialog {
  public:
    // program: found on PATH unless it holds a "/".
    explicit ZenityFileDialog(std::string program = "zenity");
    ~ZenityFileDialog() override;
    ZenityFileDialog(const ZenityFileDialog&) = delete;
    ZenityFileDialog& operator=(const ZenityFileDialog&) = delete;

    std::optional<std::string> unavailable() const override;
    framework::files::Status start(const FileDialogRequest& request) override;
    std::optional<DialogOutcome> poll() override;

    // The child's arguments after the program name.
    static std::vector<std::string> arguments(const FileDialogRequest& request);

  private:
    void stop();

    std::string program_;
    mutable std::optional<bool> found_;
    pid_t child_ = -1;
    int pipe_ = -1;
    bool eof_ = false;
    std::string output_;
};

} // namespace quillory::ui::caldris_presets
