// The bodies of the plug-in file's exported entry points.
#pragma once

namespace quillory::framework {

// ModuleEntry / bundleEntry: sets up logging (only the first call in a
// process installs anything) and returns true whatever the set-up did.
bool module_entry() noexcept;

// ModuleExit / bundleExit: returns true and does nothing else.
bool module_exit() noexcept;

} // namespace quillory::framework
