#include "framework/platform/linux/eventfd_waker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillory::framework::platform {

EventFdWaker::EventFdWaker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
}

EventFdWaker::~EventFdWaker() {
    ::close(fd_);
}

void EventFdWaker::wake() noexcept {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is at its maximum: the fd is readable already.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventFdWaker::clear() noexcept {
    std::uint64_t count = 0;
    // EAGAIN means the counter was zero already.
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace quillory::framework::platform
