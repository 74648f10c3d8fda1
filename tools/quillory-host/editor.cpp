/*
 * Shows a plug-in's editor view in an X11 parent window and reads the result back as pixels.
 * EditorWindow takes the view from the instance's controller, sizes the parent to fit and attaches
 * the view with a PlugFrame, through which the view requests resizes and can find a FrameRunLoop
 * if one is offered. With that loop, timer calls come only from run_frames on the caller's thread;
 * without it, run_for keeps the parent's events drained while the view draws. screenshot runs the
 * whole sequence: settings, window, frames, grab, PNG.
 */
#include "tools/quillory-host/editor.hpp"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/quillory-host/host_objects.hpp"
#include "tools/quillory-host/render.hpp"
// Last: X11 defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillory::host {

// A run loop the plug frame offers the view, turned by this host: the
// editor registers its display connection and its frame timer, and each
// turn calls the handlers of the ready descriptors, then every timer once.
class FrameRunLoop final : public HostObject<vst3::linux_ui::IRunLoop> {
  public:
    vst3::tresult registerEventHandler(vst3::linux_ui::IEventHandler* handler,
                                       vst3::linux_ui::FileDescriptor fd) override {
        if (handler == nullptr || fd < 0) return vst3::kInvalidArgument;
        // The list owns one reference per registration, given back by remove or by the destructor.
        // A handler registered for two descriptors holds two.
        handler->addRef();
        std::lock_guard lock(mutex_);
        handlers_.push_back({handler, fd});
        return vst3::kResultOk;
    }
    vst3::tresult unregisterEventHandler(vst3::linux_ui::IEventHandler* handler) override {
        return remove(handlers_, handler, [](const Handler& h) { return h.handler; });
    }
    // The interval is ignored: a timer fires once per turn however much time has passed, so
    // whoever calls turn sets the pace.
    vst3::tresult registerTimer(vst3::linux_ui::ITimerHandler* handler,
                                vst3::linux_ui::TimerInterval) override {
        if (handler == nullptr) return vst3::kInvalidArgument;
        handler->addRef();
        std::lock_guard lock(mutex_);
        timers_.push_back(handler);
        return vst3::kResultOk;
    }
    vst3::tresult unregisterTimer(vst3::linux_ui::ITimerHandler* handler) override {
        return remove(timers_, handler, [](vst3::linux_ui::ITimerHandler* t) { return t; });
    }

    // The ready descriptors' handlers, then each timer once; returns the
    // timers called. Called without the lock: a handler may unregister.
    int turn() {
        // These are snapshots taken under the lock. The extra reference on each entry keeps the
        // object alive if an earlier callback of the same turn unregisters it; it still gets its
        // call in this turn.
        std::vector<Handler> ready;
        std::vector<vst3::linux_ui::ITimerHandler*> timers;
        {
            std::lock_guard lock(mutex_);
            for (const Handler& h : handlers_) {
                pollfd p{h.fd, POLLIN, 0};
                // The zero timeout makes poll return at once, so an idle descriptor does not hold
                // up the frame. A hangup or error without POLLIN does not count as ready.
                if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
                    h.handler->addRef();
                    ready.push_back(h);
                }
            }
            for (vst3::linux_ui::ITimerHandler* t : timers_) {
                t->addRef();
                timers.push_back(t);
            }
        }
        for (const Handler& h : ready) {
            h.handler->onFDIsSet(h.fd);
            h.handler->release();
        }
        for (vst3::linux_ui::ITimerHandler* t : timers) {
            t->onTimer();
            t->release();
        }
        // The count comes from the snapshot, so a timer registered by a callback during this turn
        // is first called and counted in the next one.
        return static_cast<int>(timers.size());
    }

  private:
    struct Handler {
        vst3::linux_ui::IEventHandler* handler;
        int fd;
    };
    ~FrameRunLoop() override {
        for (const Handler& h : handlers_) h.handler->release();
        for (vst3::linux_ui::ITimerHandler* t : timers_) t->release();
    }
    // Erases every entry whose key matches, with item reading the key out of a list element: the
    // handler field for descriptors, the pointer itself for timers. An unknown or null key matches
    // nothing and yields kInvalidArgument.
    template <typename List, typename Key, typename Item>
    vst3::tresult remove(List& list, Key* key, Item item) {
        std::vector<Key*> gone;
        {
            std::lock_guard lock(mutex_);
            for (auto it = list.begin(); it != list.end();) {
                if (item(*it) == key) {
                    gone.push_back(key);
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // One release per erased entry, after the lock is dropped: the last release may destroy
        // the handler, and a destructor that called back into this loop would block on the mutex.
        for (Key* k : gone) k->release();
        return gone.empty() ? vst3::kInvalidArgument : vst3::kResultOk;
    }

    // Guards both lists. It is not recursive, so callbacks and releases that could re-enter the
    // loop run outside it.
    std::mutex mutex_;
    std::vector<Handler> handlers_;
    std::vector<vst3::linux_ui::ITimerHandler*> timers_;
};

// The frame the view talks to: it applies the sizes the editor asks for to
// the view and the parent window. Without a run loop of its own to offer,
// the view draws on a thread of its own.
class PlugFrame final : public HostObject<vst3::IPlugFrame> {
  public:
    PlugFrame(Display* display, Window parent, FrameRunLoop* run_loop)
        : display_(display), parent_(parent), run_loop_(run_loop) {}
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        // The run loop is a separate object, reached by querying the frame. The reference handed
        // out therefore counts on the loop, not on the frame. Without a loop the query falls
        // through to the base class.
        if (iid != nullptr && obj != nullptr && run_loop_ != nullptr &&
            vst3::linux_ui::IRunLoop::iid.matches(iid)) {
            return run_loop_->queryInterface(iid, obj);
        }
        return HostObject<vst3::IPlugFrame>::queryInterface(iid, obj);
    }
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* new_size) override {
        if (view == nullptr || new_size == nullptr) return vst3::kInvalidArgument;
        const int width = new_size->right - new_size->left;
        const int height = new_size->bottom - new_size->top;
        // Empty or inverted rectangles are refused here because X does not accept a zero size, and
        // a negative one would turn huge in the unsigned cast.
        if (width <= 0 || height <= 0) return vst3::kResultFalse;
        XResizeWindow(display_, parent_, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        // Xlib buffers requests. Flushing sends the parent's resize before the view reacts in
        // onSize, possibly over a display connection of its own.
        XFlush(display_);
        return view->onSize(new_size);
    }

  private:
    Display* display_;
    Window parent_;
    FrameRunLoop* run_loop_; // owned by the editor window, which outlives the frame's use
};

namespace {
Display* as_display(void* display) {
    return static_cast<Display*>(display);
}
} // namespace

EditorWindow::EditorWindow(Instance& instance, const std::string& display_name, bool drive_frames,
                           float scale) {
    vst3::IEditController* controller = instance.controller();
    if (controller == nullptr) throw HostError("The instance has no edit controller.");
    // createView hands over a reference, so it is adopted without another addRef. If a later step
    // throws, the ComPtr member still releases the view, although the destructor does not run.
    view_ = ComPtr<vst3::IPlugView>::adopt(controller->createView(vst3::kEditorViewType));
    if (!view_) throw HostError("The plug-in offers no editor view.");
    if (view_->isPlatformTypeSupported(vst3::kPlatformTypeX11EmbedWindowID) != vst3::kResultOk) {
        throw HostError("The editor view does not support X11 embedding.");
    }
    // The scale has to be set before getSize below, since the parent window is created from the
    // size the view reports.
    if (scale > 0.0f) {
        const auto content = view_.query<vst3::IPlugViewContentScaleSupport>();
        if (!content || content->setContentScaleFactor(scale) != vst3::kResultOk) {
            throw HostError("The editor view refused the content scale " + std::to_string(scale) +
                            ".");
        }
    }
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) throw HostError("Cannot open the X display \"" + display_name + "\".");
    display_ = display;
    // These bounds stand if getSize leaves the rectangle untouched, as its result is not checked.
    // The clamp to 1 below keeps XCreateSimpleWindow from getting a zero size.
    vst3::ViewRect size{0, 0, 1040, 348};
    view_->getSize(&size);
    const int width = std::max(1, size.right - size.left);
    const int height = std::max(1, size.bottom - size.top);
    parent_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                  BlackPixel(display, DefaultScreen(display)));
    XStoreName(display, parent_, "quillory-host");
    XSelectInput(display, parent_, StructureNotifyMask | ExposureMask);
    XMapWindow(display, parent_);
    // Waits until the server has processed the requests, so the window exists before its id goes
    // to a view that may use another connection.
    XSync(display, False);
    // The loop comes first because the frame stores a bare pointer to it, and the frame is set
    // before attached so that the view can already query it for the loop while attaching.
    if (drive_frames) run_loop_ = make<FrameRunLoop>();
    frame_ = make<PlugFrame>(display, parent_, run_loop_.get());
    view_->setFrame(frame_.get());
    if (view_->attached(reinterpret_cast<void*>(parent_), vst3::kPlatformTypeX11EmbedWindowID) !=
        vst3::kResultOk) {
        // A throwing constructor skips the destructor, so the window and connection are cleaned up
        // by hand here, with the view released before its parent window goes.
        view_->setFrame(nullptr);
        view_.reset();
        XDestroyWindow(display, parent_);
        XCloseDisplay(display);
        display_ = nullptr;
        throw HostError("The editor view could not be attached to the window.");
    }
    attached_ = true;
}

EditorWindow::~EditorWindow() {
    // The order matters: the view is detached and forgets the frame while both still exist, then
    // the frame goes before the loop it points to, and the window and connection go last.
    if (view_) {
        if (attached_) view_->removed();
        view_->setFrame(nullptr);
        view_.reset();
    }
    frame_.reset();
    run_loop_.reset();
    if (display_ != nullptr) {
        XDestroyWindow(as_display(display_), parent_);
        XCloseDisplay(as_display(display_));
    }
}

void EditorWindow::raise() {
    XRaiseWindow(as_display(display_), parent_);
    XSync(as_display(display_), False);
}

void EditorWindow::run_for(std::chrono::milliseconds time) {
    Display* display = as_display(display_);
    const auto end = std::chrono::steady_clock::now() + time;
    // The body runs at least once, even for a time of zero. Events are read and dropped just to
    // empty the queue; XPending is asked first because XNextEvent blocks when nothing is waiting.
    do {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

int EditorWindow::run_frames(int count) {
    if (!run_loop_) return 0;
    Display* display = as_display(display_);
    int ticks = 0;
    for (int i = 0; i < count; ++i) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        // Counts turns in which at least one timer ran, not timer calls: 30 turns with two timers
        // give 30, not 60.
        ticks += run_loop_->turn() > 0 ? 1 : 0;
    }
    return ticks;
}

framework::platform::Image EditorWindow::grab() {
    Display* display = as_display(display_);
    XSync(display, False);
    // The size is asked for afresh because resizeView may have changed the parent since it was
    // created.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, parent_, &attributes) == 0)
        throw HostError("The parent window is gone.");
    XImage* image = XGetImage(display, parent_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) throw HostError("Cannot read the parent window's pixels.");
    // Scales one colour field to 0..255 whatever its width. With mask 0xf800 the shift is 11 and
    // top is 31, so a field value of 16 gives 16 * 255 / 31 = 131. An empty mask returns early, as
    // it would shift by the full word width and divide by zero.
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        if (mask == 0) return 0;
        const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
        const unsigned long top = mask >> std::countr_zero(mask);
        return static_cast<std::uint8_t>(value * 255 / top);
    };
    framework::platform::Image out;
    out.width = static_cast<std::uint32_t>(attributes.width);
    out.height = static_cast<std::uint32_t>(attributes.height);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            // Rows are packed without padding, four bytes a pixel: at width 1040, the pixel x = 2,
            // y = 1 starts at (1040 + 2) * 4 = 4168. Widening y first keeps the product out of
            // 32-bit arithmetic.
            std::uint8_t* p = &out.rgba[(std::size_t{y} * out.width + x) * 4];
            p[0] = channel(pixel, image->red_mask);
            p[1] = channel(pixel, image->green_mask);
            p[2] = channel(pixel, image->blue_mask);
            p[3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

void screenshot(const Module& module, const ScreenshotOptions& options,
                const std::filesystem::path& out) {
    // Two short names stand for class names; other text goes to find_class as it is.
    const std::string wanted = options.class_name == "audio"  ? std::string("Fx")
                               : options.class_name == "midi" ? std::string("Instrument")
                                                              : options.class_name;
    Instance instance(module, module.find_class(wanted).class_id);
    const std::vector<ParameterRecord> parameters = instance.parameters();
    for (const auto& [name, value] : options.settings) {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too.
        if (!(value >= 0.0 && value <= 1.0))
            throw HostError("The value for \"" + name + "\" must lie in 0..1.");
        if (instance.controller()->setParamNormalized(resolve_parameter(parameters, name), value) !=
            vst3::kResultOk) {
            throw HostError("The plug-in refused the value for \"" + name + "\".");
        }
    }
    framework::platform::Image picture;
    {
        // The inner scope closes the editor before the PNG is written and before the instance it
        // belongs to is destroyed.
        EditorWindow window(instance, options.display_name, true, options.scale);
        window.raise();
        // At least one turn runs even if zero or fewer frames are asked for. A result of 0 means
        // no timer was called in any turn.
        if (window.run_frames(std::max(options.frames, 1)) == 0) {
            throw HostError("The editor drew no frame.");
        }
        picture = window.grab();
    }
    std::string error;
    if (!framework::platform::write_png(out, picture, error))
        throw HostError("Cannot write " + out.string() + ": " + error);
}

} // namespace quillory::host
