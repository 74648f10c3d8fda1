/*
 * Gives the calling thread a name, cut to the 15 bytes and terminator that Linux accepts.
 */
#include "framework/platform/thread_name.hpp"

#include <pthread.h>

#include <cstring>

namespace quillory::framework::platform {

void set_current_thread_name(const char* name) noexcept {
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    (void)pthread_setname_np(pthread_self(), cut);
}

} // namespace quillory::framework::platform
