/*
 * Drives frames from the host's Linux run loop: a readable descriptor and a periodic timer both
 * end up as calls on one FrameDriver::Sink. The driver registers two reference-counted handler
 * objects with the host, and each forwards its call to the sink it is connected to. Stopping cuts
 * that connection and unregisters the handlers, but the driver keeps its references until it is
 * destroyed, so a handler can be stopped from inside its own call. The factories at the end build
 * the driver from a run loop, or from a host object that can be queried for one.
 */
#include "framework/platform/linux/run_loop_frame_driver.hpp"

#include <atomic>
#include <vector>

#include "framework/log/log.hpp"
#include "framework/platform/main_thread.hpp"

namespace quillory::framework::platform {
namespace {

constexpr const char* kLogModule = "quillory::platform::run_loop";

// One host-facing handler object. Its reference count starts with the
// driver's reference; the host may add its own while registered.
template <typename Interface> class Handler : public Interface {
  public:
    // Answers for FUnknown and for the one interface this handler implements. A successful query
    // adds a reference that the caller must release; an unknown id sets the output to null.
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        if (vst3::FUnknown::iid.matches(iid) || Interface::iid.matches(iid)) {
            *obj = static_cast<Interface*>(this);
            addRef();
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    // Relaxed order is enough, as whoever adds a reference already reaches the object through an
    // existing one.
    vst3::uint32 addRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    vst3::uint32 release() override {
        // Acquire-release order makes the writes of other owners visible to the one that drops the
        // count from 1 to 0 and deletes the object.
        const vst3::uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // Null disconnects: the host may still call the handler afterwards, and the call then does
    // nothing.
    void connect(FrameDriver::Sink* sink) noexcept { sink_.store(sink, std::memory_order_release); }
    FrameDriver::Sink* sink() const noexcept { return sink_.load(std::memory_order_acquire); }

  protected:
    // Protected, so that outside code ends a handler's life through release() and not with delete.
    virtual ~Handler() = default;

  private:
    std::atomic<vst3::uint32> count_{1};
    std::atomic<FrameDriver::Sink*> sink_{nullptr};
};

class EventHandler final : public Handler<vst3::linux_ui::IEventHandler> {
  public:
    // The descriptor is ignored because each handler is registered for just one. The sink is
    // loaded once into a local, so a disconnect between the test and the call can't turn it into
    // null.
    void onFDIsSet(vst3::linux_ui::FileDescriptor) override {
        note_run_loop_thread();
        if (FrameDriver::Sink* target = sink()) target->on_readable();
    }
};

class TimerHandler final : public Handler<vst3::linux_ui::ITimerHandler> {
  public:
    void onTimer() override {
        note_run_loop_thread();
        if (FrameDriver::Sink* target = sink()) target->on_tick();
    }
};

class RunLoopFrameDriver final : public FrameDriver {
  public:
    explicit RunLoopFrameDriver(vst3::linux_ui::IRunLoop* run_loop) : run_loop_(run_loop) {
        run_loop_->addRef();
    }
    // stop() goes first, since it needs the run loop and moves the active handlers into retired_.
    // A handler that the host still references outlives the driver, with no sink.
    ~RunLoopFrameDriver() override {
        stop();
        for (vst3::FUnknown* handler : retired_) handler->release();
        run_loop_->release();
    }
    RunLoopFrameDriver(const RunLoopFrameDriver&) = delete;
    RunLoopFrameDriver& operator=(const RunLoopFrameDriver&) = delete;

    // Ends an earlier run first, so it can be called again. The sink must stay alive until stop().
    // On false, nothing stays registered.
    bool start(int fd, std::uint32_t interval_ms, Sink& sink) noexcept override {
        stop();
        events_ = new EventHandler;
        timer_ = new TimerHandler;
        // Connected before registering, so a call that arrives during registration already finds
        // the sink.
        events_->connect(&sink);
        timer_->connect(&sink);
        const vst3::tresult fd_result = run_loop_->registerEventHandler(events_, fd);
        if (fd_result != vst3::kResultOk) {
            log::warn(kLogModule, "the host refused the event handler for descriptor {} ({})", fd,
                      fd_result);
            stop();
            return false;
        }
        events_registered_ = true;
        const vst3::tresult timer_result =
            run_loop_->registerTimer(timer_, interval_ms == 0 ? 1 : interval_ms);
        if (timer_result != vst3::kResultOk) {
            log::warn(kLogModule, "the host refused the frame timer ({})", timer_result);
            // The event handler is registered by now, and stop() takes it back because its flag is
            // set; the refused timer is only retired.
            stop();
            return false;
        }
        timer_registered_ = true;
        return true;
    }

    // May run inside one of the handlers' own calls (the shell stops when its
    // connection is lost), so the handlers are only disconnected here and
    // released when the driver goes.
    void stop() noexcept override {
        if (timer_ != nullptr) {
            // Disconnecting comes before unregistering, so a late call finds no sink. Clearing the
            // pointer at the end makes a second stop() do nothing.
            timer_->connect(nullptr);
            if (timer_registered_) run_loop_->unregisterTimer(timer_);
            timer_registered_ = false;
            retired_.push_back(timer_);
            timer_ = nullptr;
        }
        if (events_ != nullptr) {
            events_->connect(nullptr);
            if (events_registered_) run_loop_->unregisterEventHandler(events_);
            events_registered_ = false;
            retired_.push_back(events_);
            events_ = nullptr;
        }
    }

  private:
    vst3::linux_ui::IRunLoop* run_loop_;
    EventHandler* events_ = nullptr;
    TimerHandler* timer_ = nullptr;
    bool events_registered_ = false;
    bool timer_registered_ = false;
    // Holds the driver's reference to each stopped handler, so it grows by two with every start
    // and stop until the driver is destroyed.
    std::vector<vst3::FUnknown*> retired_;
};

} // namespace

// Returns null when the source is null or offers no run loop. A successful query hands over a
// reference, which is given back only after the driver has taken its own.
std::unique_ptr<FrameDriver> find_run_loop_frame_driver(vst3::FUnknown* source) {
    if (source == nullptr) return nullptr;
    void* found = nullptr;
    if (source->queryInterface(vst3::linux_ui::IRunLoop::iid.data(), &found) != vst3::kResultOk ||
        found == nullptr) {
        return nullptr;
    }
    auto* run_loop = static_cast<vst3::linux_ui::IRunLoop*>(found);
    auto driver = make_run_loop_frame_driver(run_loop);
    run_loop->release(); // the driver holds its own reference
    return driver;
}

// The caller keeps its own reference, as the driver adds one for itself.
std::unique_ptr<FrameDriver> make_run_loop_frame_driver(vst3::linux_ui::IRunLoop* run_loop) {
    if (run_loop == nullptr) return nullptr;
    return std::make_unique<RunLoopFrameDriver>(run_loop);
}

} // namespace quillory::framework::platform
