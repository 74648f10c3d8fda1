#include "src/ui/caldris/presets/preset_menu.hpp"

#include "src/ui/caldris/presets/spawn.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <vector>

namespace quillory::ui::caldris_presets {

namespace {

// The openers' children that have not ended yet, for the whole process:
// each is reaped by its own id once it has ended, never by waiting, so
// neither the editor nor a thread of ours outlives the program it started.
std::mutex children_mutex;
std::vector<pid_t> children;

void reap_ended_children() {
    std::lock_guard lock(children_mutex);
    std::erase_if(children, [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

} // namespace

XdgFolderOpener::~XdgFolderOpener() {
    reap_ended_children();
}

void XdgFolderOpener::reap() {
    reap_ended_children();
}

framework::files::Status XdgFolderOpener::open(const std::filesystem::path& folder) {
    reap_ended_children();
    pid_t child = -1;
    const int e = detail::spawn(program_, {folder.string()}, {}, child);
    if (e != 0) return framework::files::Error{std::strerror(e)};
    std::lock_guard lock(children_mutex);
    children.push_back(child);
    return {};
}

} // namespace quillory::ui::caldris_presets
