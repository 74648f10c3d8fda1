/*
 * Runs an X11Surface on a thread of its own and lets the shell's thread steer it through the
 * mutex-guarded shared_ record. Requests are written as fields and followed by a wake, which ends
 * the loop's poll; results come back with a notify on changed_. The surface is a local of main,
 * and its calls run outside the lock. Frame requests are tickets: frames_asked counts up, and the
 * loop answers by copying the count it had read into frames_done.
 */
#include "framework/platform/linux/x11_frame_thread.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "framework/platform/linux/x11_surface.hpp"
#include "framework/platform/thread_name.hpp"

namespace quillory::framework::platform::x11 {

bool X11FrameThread::start(const ShellOptions& options) {
    waker_ = std::make_unique<EventFdWaker>();
    {
        std::lock_guard lock(mutex_);
        // A fresh record clears the stop flag, counters and pixels of an earlier run before the
        // new thread can look at them.
        shared_ = Shared{};
    }
    thread_ = std::thread(&X11FrameThread::main, this, options);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return shared_.started; });
    const bool opened = shared_.opened;
    lock.unlock();
    if (!opened) {
        thread_.join();
        waker_.reset();
    }
    return opened;
}

void X11FrameThread::main(ShellOptions options) noexcept {
    set_current_thread_name("quillory-editor");
    X11Surface surface(client_);
    bool opened = false;
    try {
        opened = surface.create(options);
    } catch (...) {
        opened = false;
    }
    {
        std::lock_guard lock(mutex_);
        shared_.started = true;
        shared_.opened = opened;
        shared_.size = surface.size();
        shared_.scale = surface.scale();
        shared_.window = surface.window();
    }
    changed_.notify_all();
    if (!opened) return;

    const auto interval =
        std::chrono::milliseconds(std::max<std::uint32_t>(options.frame_interval_ms, 1));
    // The first frame is due at once.
    Clock::time_point next_frame = Clock::now();
    for (;;) {
        surface.pump();
        // Negative when the frame is overdue. The clamp below turns that into 0, because poll
        // takes a negative timeout as no limit.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now())
                .count();
        // A dead connection stays readable; then only the waker counts.
        pollfd fds[2] = {{surface.lost() ? -1 : surface.fd(), POLLIN, 0},
                         {waker_->fd(), POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
        // Cleared before the record is read, so a request stored after the read still has its wake
        // pending for the next poll.
        waker_->clear();

        std::optional<ShellSize> new_size;
        std::uint64_t frames_asked = 0;
        bool capture_asked = false;
        {
            std::lock_guard lock(mutex_);
            if (shared_.stop) break;
            new_size = shared_.new_size;
            shared_.new_size.reset();
            frames_asked = shared_.frames_asked;
            capture_asked = shared_.capture_asked;
        }
        if (new_size) surface.resize(*new_size);
        surface.pump();

        const Clock::time_point now = Clock::now();
        bool asked = false;
        {
            std::lock_guard lock(mutex_);
            asked = frames_asked != shared_.frames_done;
        }
        if (now < next_frame && !asked) continue;
        Image image;
        const bool ok = surface.frame(false, capture_asked ? &image : nullptr);
        // Keeps the rhythm after a small delay without making up for missed frames. With a 16 ms
        // interval, a frame due at 100 and begun at 105 sets the next to 116; begun at 150, it
        // sets the next to 150.
        next_frame = std::max(next_frame + interval, now);
        {
            std::lock_guard lock(mutex_);
            // A size asked for meanwhile stays what size() reports.
            if (!shared_.new_size) shared_.size = surface.size();
            // This is the count read before drawing, so a request made during the frame still
            // differs from it and gets a frame of its own.
            shared_.frames_done = frames_asked;
            shared_.frame_ok = ok;
            if (capture_asked) {
                shared_.capture_asked = false;
                shared_.capture_ok = ok;
                shared_.captured = std::move(image);
            }
        }
        changed_.notify_all();
    }
    surface.destroy();
}

void X11FrameThread::stop() noexcept {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            shared_.stop = true;
        }
        waker_->wake();
        thread_.join();
    }
    // Released after the join, because the loop polls the waker's descriptor until it ends.
    waker_.reset();
}

// Needs a successful start, since waker_ is null otherwise. It returns before the window has
// changed, and of several sizes set between two passes the last one reaches the surface.
bool X11FrameThread::set_size(ShellSize size) noexcept {
    {
        std::lock_guard lock(mutex_);
        shared_.new_size = size;
        shared_.size = size;
    }
    waker_->wake();
    return true;
}

ShellSize X11FrameThread::size() const noexcept {
    std::lock_guard lock(mutex_);
    return shared_.size;
}

float X11FrameThread::scale() const noexcept {
    std::lock_guard lock(mutex_);
    return shared_.scale;
}

std::uintptr_t X11FrameThread::window() const noexcept {
    std::lock_guard lock(mutex_);
    return shared_.window;
}

bool X11FrameThread::frame(bool want_capture, Image* out) noexcept {
    std::unique_lock lock(mutex_);
    // The ticket and the capture flag change under one lock, so the loop cannot take the ticket
    // and miss the capture.
    const std::uint64_t ticket = ++shared_.frames_asked;
    if (want_capture) shared_.capture_asked = true;
    lock.unlock();
    waker_->wake();
    lock.lock();
    // Bounded: a UI thread that does not answer within this time is stuck in
    // the X server or the driver, and the caller gets false.
    const bool answered = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        return shared_.frames_done >= ticket && !shared_.capture_asked;
    });
    if (!answered) return false;
    if (!want_capture) return shared_.frame_ok;
    if (out != nullptr) *out = std::move(shared_.captured);
    shared_.captured = Image{};
    return shared_.capture_ok;
}

} // namespace quillory::framework::platform::x11
