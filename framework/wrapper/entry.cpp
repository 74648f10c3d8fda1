#include "framework/wrapper/entry.hpp"

#include "framework/log/log.hpp"

namespace quillory::framework {

bool module_entry() noexcept {
    try {
        log::setup_logger();
    } catch (...) {
        // Logging is a convenience: the plug-in works without it.
    }
    return true;
}

bool module_exit() noexcept {
    return true;
}

} // namespace quillory::framework
