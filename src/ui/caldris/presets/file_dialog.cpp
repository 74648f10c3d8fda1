/*
 * Runs an external file chooser as a child process and reads the chosen path from a pipe without
 * blocking the caller. start launches the child and keeps its process id and the read end; poll is
 * then called repeatedly, returning nothing until the child has ended and one outcome after that.
 * A positive child_ marks a dialog as open, and both poll and stop reset it together with the
 * pipe. The destructor calls stop, so a dialog still open is killed with its owner.
 */
#include "src/ui/caldris/presets/file_dialog.hpp"

#include "src/ui/caldris/presets/spawn.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillory::ui::caldris_presets {

namespace {

// A chosen path is far shorter; anything beyond this is not kept.
constexpr std::size_t kMaxAnswer = 64 * 1024;

constexpr const char* kDialogFailed = "The file dialog could not be shown.";

} // namespace

ZenityFileDialog::ZenityFileDialog(std::string program) : program_(std::move(program)) {}

ZenityFileDialog::~ZenityFileDialog() {
    stop();
}

std::optional<std::string> ZenityFileDialog::unavailable() const {
    // The lookup runs once and is remembered; start later corrects the answer from what launching
    // the program showed.
    if (!found_) found_ = detail::program_exists(program_);
    if (*found_) return std::nullopt;
    return std::string(kNoZenity);
}

std::vector<std::string> ZenityFileDialog::arguments(const FileDialogRequest& request) {
    std::vector<std::string> args{"--file-selection", "--title=" + request.title};
    if (request.save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    }
    if (request.start_folder) {
        // A trailing "/" starts in the folder without proposing a name.
        std::string start = request.start_folder->string();
        if (start.empty() || start.back() != '/') start.push_back('/');
        // For saving, the name follows the slash: folder "/a" and name "b" give "/a/b".
        if (request.save) start += request.suggested_name;
        args.push_back("--filename=" + start);
    } else if (request.save && !request.suggested_name.empty()) {
        args.push_back("--filename=" + request.suggested_name);
    }
    args.push_back("--file-filter=" + request.filter_name + " | " + request.filter_pattern);
    return args;
}

framework::files::Status ZenityFileDialog::start(const FileDialogRequest& request) {
    // There is one child and one pipe per object, so a second start would lose track of the first.
    if (child_ > 0) return framework::files::Error{"A file dialog is already open."};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return framework::files::Error{std::strerror(errno)};
    // Only our end is non-blocking; zenity writes its answer normally.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    pid_t child = -1;
    const int e = detail::spawn(program_, arguments(request), {fds[1], true}, child);
    ::close(fds[1]);
    // The write end is closed on our side whether or not the launch worked: read reports the end
    // of the output only when no process holds that end.
    if (e != 0) {
        ::close(fds[0]);
        if (e == ENOENT) {
            found_ = false;
            return framework::files::Error{kNoZenity};
        }
        return framework::files::Error{std::strerror(e)};
    }
    found_ = true;
    child_ = child;
    pipe_ = fds[0];
    eof_ = false;
    output_.clear();
    return {};
}

std::optional<DialogOutcome> ZenityFileDialog::poll() {
    if (child_ <= 0) return std::nullopt;

    const auto drain = [this] {
        char buffer[4096];
        while (!eof_) {
            const ssize_t n = ::read(pipe_, buffer, sizeof buffer);
            if (n > 0) {
                // Past the limit, bytes are still read but thrown away, so the child can't get
                // stuck writing to a full pipe.
                const std::size_t room = kMaxAnswer - std::min(kMaxAnswer, output_.size());
                output_.append(buffer, std::min<std::size_t>(room, std::size_t(n)));
            } else if (n == 0) {
                eof_ = true;
            } else if (errno != EINTR) {
                break; // EAGAIN: nothing more for now
            }
        }
    };
    // Reading comes before the exit check because a child blocked on a full pipe would never exit.
    // It also sets eof_, which the branch for a child reaped elsewhere depends on.
    drain();

    int status = 0;
    const pid_t r = ::waitpid(child_, &status, WNOHANG);
    bool known_status = false;
    if (r == child_) {
        known_status = true;
    } else if (r < 0 && errno == ECHILD && eof_) {
        // Someone else reaped it (a host that ignores SIGCHLD): its closed
        // output is all there is to go by.
    } else {
        // Still running, or reaped elsewhere with its output still open; a later poll tries again.
        return std::nullopt;
    }
    // Picks up what the child wrote between the first read and its exit.
    drain();
    ::close(pipe_);
    pipe_ = -1;
    child_ = -1;

    DialogOutcome outcome;
    std::string answer = std::move(output_);
    output_.clear();
    // Only the one line end that closes the answer is removed; other newlines stay part of the
    // path.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    const bool exited = known_status && WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : -1;
    // Without an exit status, a non-empty answer stands in for success.
    if ((exited && code == 0) || (!known_status && !answer.empty())) {
        if (answer.empty()) return outcome; // nothing chosen
        outcome.kind = DialogOutcome::Kind::Chosen;
        outcome.path = answer;
    } else if (exited && code == 1) {
        outcome.kind = DialogOutcome::Kind::Cancelled;
    } else if (!known_status) {
        outcome.kind = DialogOutcome::Kind::Cancelled;
    } else {
        // Reached when the status is known but is neither 0 nor 1, or when a signal ended the
        // child.
        outcome.kind = DialogOutcome::Kind::Failed;
        outcome.error = kDialogFailed;
    }
    return outcome;
}

void ZenityFileDialog::stop() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        // Waiting after the kill keeps the child from staying behind as a zombie; a wait cut short
        // by a signal is repeated.
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    if (pipe_ >= 0) {
        ::close(pipe_);
        pipe_ = -1;
    }
}

} // namespace quillory::ui::caldris_presets
