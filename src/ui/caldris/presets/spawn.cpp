/*
 * Starts helper programs through posix_spawn and checks beforehand whether one can be found. spawn
 * prepares file actions and attributes in a SpawnSetup, which releases them on every return path,
 * and hands the child's id to the caller, who has to reap it. Any failing step returns its error
 * code and no child is started.
 */
#include "src/ui/caldris/presets/spawn.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace quillory::ui::caldris_presets::detail {

namespace {

// Owns the spawn attributes and file actions for one call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Only an object whose init succeeded may be destroyed; these flags record how far spawn got.
    bool actions_ready = false;
    bool attributes_ready = false;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

int spawn(const std::string& program, const std::vector<std::string>& arguments,
          const SpawnOptions& options, pid_t& child) {
    SpawnSetup setup;
    if (const int e = posix_spawn_file_actions_init(&setup.actions); e != 0) return e;
    setup.actions_ready = true;
    if (const int e = posix_spawnattr_init(&setup.attributes); e != 0) return e;
    setup.attributes_ready = true;

    int e = 0;
    if (options.quiet) {
        e = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        if (e == 0)
            e = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (e == 0 && options.stdout_fd >= 0) {
        // File actions run in the order they were added, so this must precede the closing below:
        // the pipe end is copied to descriptor 1 first, and the original is then closed with the
        // rest.
        e = posix_spawn_file_actions_adddup2(&setup.actions, options.stdout_fd, 1);
    }
    // The host's descriptors are none of the child's business.
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (e != 0) return e;

    // The host may block or catch signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A blocked mask and ignored signals survive exec, so a host that ignores SIGPIPE would
    // otherwise pass that on to the helper.
    for (const int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, s);
    }
    e = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (e == 0) e = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (e == 0) {
        // Without these flags the mask and the defaults set above would have no effect.
        e = posix_spawnattr_setflags(&setup.attributes,
                                     POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (e != 0) return e;

    std::vector<char*> argv;
    // Room for the program name and the closing null. The pointers refer to the caller's strings,
    // which outlive the call.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return posix_spawnp(&child, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                        environ);
}

bool program_exists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty PATH element means the current directory: "/usr/bin::/bin" tries "/usr/bin",
        // "." and "/bin" in turn.
        const std::filesystem::path candidate =
            std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

} // namespace quillory::ui::caldris_presets::detail
