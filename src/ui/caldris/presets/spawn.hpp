#pragma once
// Starting the helper programs of the preset menu: no shell, each argument
// passed as it is, so no path or title can be read as anything else.

#include <string>
#include <sys/types.h>
#include <vector>

namespace quillory::ui::caldris_presets::detail {

struct SpawnOptions {
    // The child's standard output, or -1 to inherit it.
    int stdout_fd = -1;
    // Standard input and error to /dev/null instead of inheriting them.
    bool quiet = false;
};

// Starts `program` (found on PATH unless it holds a "/") with `arguments`
// after its name. 0 and the child's id, or the error code.
int spawn(const std::string& program, const std::vector<std::string>& arguments,
          const SpawnOptions& options, pid_t& child);

// Whether `program` names an executable file, directly or on PATH.
bool program_exists(const std::string& program);

} // namespace quillory::ui::caldris_presets::detail
