/*
 * Puts an instance's editor inside a window the host supplies and translates sizes between host
 * pixels and editor units. The host's calls arrive at the view, pass through a guard that turns
 * exceptions into result codes, and reach the shared editor under the instance's editor mutex.
 * Attaching opens the window and publishes the view in the instance's slot, from where other code
 * can borrow it with a reference; removing undoes this in reverse. An editor-driven resize travels
 * the other way, through the host's plug frame, and normally comes back as a size call that
 * records the pixels the host settled on.
 */
#include "framework/view/wrapper_view.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>

#include "framework/log/log.hpp"
#include "framework/view/wrapper_gui_context.hpp"

#if defined(__linux__)
#include "framework/platform/linux/run_loop_frame_driver.hpp"
#endif

namespace quillory::framework {
namespace {

constexpr const char* kLogModule = "quillory::view";

// The parent kind this platform's window shell can open a window in.
#if defined(__APPLE__)
constexpr ParentKind kNativeParent = ParentKind::AppKitView;
#elif defined(_WIN32)
constexpr ParentKind kNativeParent = ParentKind::Win32Window;
#else
// Every platform that is neither Apple's nor Windows lands here, not just Linux.
constexpr ParentKind kNativeParent = ParentKind::X11Window;
#endif

// The platform type texts a host may pass; anything else is not a type.
std::optional<ParentKind> parent_kind(vst3::FIDString type) {
    // The text is compared by content, since a host passes its own copy of the string. Building
    // the string_view needs a non-null pointer, which both callers check before they get here.
    const std::string_view text(type);
    if (text == vst3::kPlatformTypeNSView) return ParentKind::AppKitView;
    if (text == vst3::kPlatformTypeX11EmbedWindowID) return ParentKind::X11Window;
    if (text == vst3::kPlatformTypeHWND) return ParentKind::Win32Window;
    return std::nullopt;
}

// A host call's body, with anything it throws logged and answered by
// on_error: nothing propagates into the host.
template <typename Body>
auto host_call(const char* operation, decltype(std::declval<Body>()()) on_error,
               Body&& body) noexcept {
    try {
        // Both return statements must deduce the same type, so a body that mixes nullptr with a
        // typed pointer has to spell out its return type, as create does.
        return body();
    } catch (const std::exception& e) {
        log::error(kLogModule, "{} failed: {}", operation, e.what());
    } catch (...) {
        log::error(kLogModule, "{} failed", operation);
    }
    return on_error;
}

// A rectangle's width and height; nothing when either overflows or is not
// positive.
struct RectSize {
    vst3::int32 width;
    vst3::int32 height;
};
std::optional<RectSize> rect_size(const vst3::ViewRect& rect) {
    // The subtraction is done in 64 bits because two valid int32 edges can be too far apart for
    // int32: left -2147483648 and right 2147483647 give 4294967295, which is then refused. An
    // ordinary left 100 and right 740 give 640.
    const std::int64_t width = std::int64_t{rect.right} - rect.left;
    const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
    constexpr std::int64_t kMax = std::numeric_limits<vst3::int32>::max();
    if (width < 1 || height < 1 || width > kMax || height > kMax) return std::nullopt;
    return RectSize{static_cast<vst3::int32>(width), static_cast<vst3::int32>(height)};
}

// Rounds half away from zero; nothing outside lo..hi (and for NaN).
std::optional<double> rounded_within(double value, double lo, double hi) {
    const double r = std::round(value);
    // The negated form matters: NaN fails both comparisons, so it is refused here, while r < lo ||
    // r > hi would let it through. With lo at 1, a value of 0.5 rounds to 1 and passes, and 0.4
    // rounds to 0 and is refused.
    if (!(r >= lo && r <= hi)) return std::nullopt;
    return r;
}

// Holds one reference to a host object for a scope.
class HostRef {
  public:
    // Takes over a reference the caller has already added and adds none itself. Copying is deleted
    // because two holders would release the same reference twice.
    explicit HostRef(vst3::FUnknown* object) : object_(object) {}
    ~HostRef() {
        if (object_ != nullptr) object_->release();
    }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;

  private:
    vst3::FUnknown* object_;
};

} // namespace

// --- attached-view slot ---------------------------------------------------------------

void AttachedViewSlot::set(WrapperView* view) noexcept {
    // The slot owns a reference to the view it holds. It is added before the view is published, so
    // a thread that acquires the view right after the swap finds it alive.
    if (view != nullptr) view->addRef();
    WrapperView* previous = nullptr;
    {
        std::unique_lock lock(mutex_);
        previous = view_;
        view_ = view;
    }
    // Released after the lock is gone, because this may be the last reference, and the destructor
    // then closes a window, which should not happen with the slot locked.
    if (previous != nullptr) previous->release();
}

void AttachedViewSlot::clear_if(const WrapperView* view) noexcept {
    WrapperView* previous = nullptr;
    {
        std::unique_lock lock(mutex_);
        // Empties the slot only if it still holds this view. When another view of the same
        // instance has been attached since, the late removal of the older one leaves the newer one
        // in place.
        if (view_ != view) return;
        previous = view_;
        view_ = nullptr;
    }
    if (previous != nullptr) previous->release();
}

WrapperView* AttachedViewSlot::acquire() const noexcept {
    std::shared_lock lock(mutex_);
    // The reference is added while the lock is held; otherwise set or clear_if could drop the
    // slot's reference between reading the pointer and using it. The caller must release a
    // non-null result.
    if (view_ != nullptr) view_->addRef();
    return view_;
}

WrapperView* AttachedViewSlot::try_acquire() const noexcept {
    std::shared_lock lock(mutex_, std::try_to_lock);
    // Null means either that no view is set or that the slot was busy, and the caller cannot tell
    // which. In exchange the call never blocks.
    if (!lock.owns_lock() || view_ == nullptr) return nullptr;
    view_->addRef();
    return view_;
}

bool AttachedViewSlot::is_set() const noexcept {
    std::shared_lock lock(mutex_);
    // A snapshot: the slot may change as soon as the lock is dropped. Code that goes on to use the
    // view needs acquire instead.
    return view_ != nullptr;
}

// --- the view ---------------------------------------------------------------------------

WrapperView* WrapperView::create(std::shared_ptr<ViewHost> host) noexcept {
    if (host == nullptr) return nullptr;
    return host_call("createView", static_cast<WrapperView*>(nullptr), [&]() -> WrapperView* {
        std::shared_ptr<Editor> editor = host->editor();
        if (editor == nullptr) return nullptr;
        // The count starts at 1, and that reference belongs to the caller, so none is added here.
        return new WrapperView(std::move(host), std::move(editor));
    });
}

WrapperView::WrapperView(std::shared_ptr<ViewHost> host, std::shared_ptr<Editor> editor)
    : host_(std::move(host)), editor_(std::move(editor)) {}

WrapperView::~WrapperView() {
    // A host that lets go of an open view without removed(): the instance's
    // slot no longer holds it (else it would be alive), so only the window
    // is left to close.
    window_.reset();
    if (frame_ != nullptr) frame_->release();
}

vst3::tresult WrapperView::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (iid == nullptr) return vst3::kInvalidArgument;
    // FUnknown is answered with the IPlugView base, so that both bases give the same pointer for
    // it. The explicit casts are needed because the two bases sit at different addresses within
    // the object.
    if (vst3::FUnknown::iid.matches(iid) || vst3::IPlugView::iid.matches(iid)) {
        *obj = static_cast<vst3::IPlugView*>(this);
    } else if (vst3::IPlugViewContentScaleSupport::iid.matches(iid)) {
        *obj = static_cast<vst3::IPlugViewContentScaleSupport*>(this);
    } else {
        return vst3::kNoInterface;
    }
    addRef();
    return vst3::kResultOk;
}

vst3::uint32 WrapperView::addRef() {
    // Relaxed order is enough for adding, as the caller already holds a reference. The release
    // below uses acquire-release so that the thread that deletes the view sees everything other
    // threads did before letting go.
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

vst3::uint32 WrapperView::release() {
    const vst3::uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

vst3::tresult WrapperView::isPlatformTypeSupported(vst3::FIDString type) {
    if (type == nullptr) return vst3::kInvalidArgument;
    const auto kind = parent_kind(type);
    // An unknown type text gives an empty optional, which never equals the native kind, so the
    // answer is kResultFalse. attach answers the same text with kInvalidArgument.
    return kind == kNativeParent ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult WrapperView::attached(void* parent, vst3::FIDString type) {
    if (parent == nullptr || type == nullptr) return vst3::kInvalidArgument;
    // removed() may be the host's last chance to drop us: keep the view
    // alive for the whole call whatever the slot does.
    addRef();
    const vst3::tresult result =
        host_call("attached", vst3::kResultFalse, [&] { return attach(parent, type); });
    release();
    return result;
}

vst3::tresult WrapperView::attach(void* parent, vst3::FIDString type) {
    // Held exclusively until the view is fully attached or has failed, so a second attached call
    // cannot open another window, and removed cannot run halfway through.
    std::unique_lock window_lock(window_mutex_);
    if (window_ != nullptr) return vst3::kResultFalse;
    const auto kind = parent_kind(type);
    if (!kind) return vst3::kInvalidArgument;
    // The window shell of this platform opens only in its own kind of parent.
    if (*kind != kNativeParent) return vst3::kResultFalse;

    std::unique_ptr<platform::FrameDriver> driver;
#if defined(__linux__)
    {
        // The host's run loop, when its plug frame offers one; without it
        // the window draws on a thread of its own.
        std::shared_lock frame_lock(frame_mutex_);
        // The shared lock keeps setFrame from swapping out and releasing the frame while its run
        // loop is being looked up.
        driver = platform::find_run_loop_frame_driver(frame_);
    }
#endif
    auto context = std::make_shared<WrapperGuiContext>(host_);
    std::unique_ptr<Editor::Handle> window;
    {
        std::lock_guard editor_lock(host_->editor_mutex());
        // The editor is shared by every view of the instance: it opens at
        // this view's scale (the system's when the host set none).
        (void)editor_->set_scale_factor(scale_locked());
        window = editor_->spawn(ParentWindow{*kind, parent}, std::move(context), std::move(driver));
    }
    if (window == nullptr) {
        log::error(kLogModule, "the editor could not open its window");
        return vst3::kResultFalse;
    }
    // Stored only after the spawn succeeded. If the spawn returns null or throws, the slot and the
    // instance have not been touched and the host may try again.
    window_ = std::move(window);
    host_->attached_view().set(this);
    {
        std::shared_lock frame_lock(frame_mutex_);
        host_->view_attached(frame_);
    }
    return vst3::kResultOk;
}

vst3::tresult WrapperView::removed() {
    // clear_if drops the slot's reference, which may be the last one besides this. Without the
    // extra reference the view could be deleted while its own mutex is still locked.
    addRef();
    const vst3::tresult result = host_call("removed", vst3::kResultFalse, [&] {
        std::unique_lock window_lock(window_mutex_);
        if (window_ == nullptr) return vst3::kResultFalse;
        // The instance is told first, while the view is still in its slot and the window still
        // open. The slot is emptied next, so that nobody can newly acquire a view whose window is
        // about to close.
        host_->view_removed();
        host_->attached_view().clear_if(this);
        window_.reset();
        std::unique_lock size_lock(host_size_mutex_);
        // The recorded pixels belonged to this window's time in the host. Once they are dropped,
        // getSize works from the editor's own size again.
        host_size_.reset();
        return vst3::kResultOk;
    });
    release();
    return result;
}

bool WrapperView::is_attached() const noexcept {
    std::shared_lock lock(window_mutex_);
    return window_ != nullptr;
}

bool WrapperView::has_plug_frame() const noexcept {
    std::shared_lock lock(frame_mutex_);
    return frame_ != nullptr;
}

// Keys, wheel and focus reach the editor window from the system directly.
vst3::tresult WrapperView::onWheel(float) {
    return vst3::kNotImplemented;
}
vst3::tresult WrapperView::onKeyDown(vst3::char16, vst3::int16, vst3::int16) {
    return vst3::kNotImplemented;
}
vst3::tresult WrapperView::onKeyUp(vst3::char16, vst3::int16, vst3::int16) {
    return vst3::kNotImplemented;
}
vst3::tresult WrapperView::onFocus(vst3::TBool) {
    return vst3::kNotImplemented;
}

float WrapperView::scale_locked() noexcept {
    const float host = scale_.load(std::memory_order_relaxed);
    // Zero means not set, so the order is the host's scale, then the cached system scale, then one
    // question to the editor. A failed or unusable answer is cached as 1.0 too, so the editor is
    // not asked again.
    if (host > 0.0f) return host;
    float system = system_scale_.load(std::memory_order_relaxed);
    if (system > 0.0f) return system;
    try {
        system = editor_->system_scale_factor();
    } catch (...) {
        system = 1.0f;
    }
    if (!std::isfinite(system) || !(system > 0.0f)) system = 1.0f;
    system_scale_.store(system, std::memory_order_relaxed);
    return system;
}

std::optional<WrapperView::HostSize> WrapperView::to_host(LogicalSize size) noexcept {
    constexpr double kMax = std::numeric_limits<vst3::int32>::max();
    const double scale = scale_locked();
    // At scale 1.25 a width of 333 units is 416.25 and becomes 416 pixels. to_editor takes 416
    // back to 332.8, which rounds to 333. A size that rounds to 0 pixels gives nothing.
    const auto width = rounded_within(static_cast<double>(size.width) * scale, 1.0, kMax);
    const auto height = rounded_within(static_cast<double>(size.height) * scale, 1.0, kMax);
    if (!width || !height) return std::nullopt;
    return HostSize{static_cast<vst3::int32>(*width), static_cast<vst3::int32>(*height)};
}

std::optional<LogicalSize> WrapperView::to_editor(HostSize size) noexcept {
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    const double scale = scale_locked();
    const auto width = rounded_within(static_cast<double>(size.width) / scale, 1.0, kMax);
    const auto height = rounded_within(static_cast<double>(size.height) / scale, 1.0, kMax);
    if (!width || !height) return std::nullopt;
    return LogicalSize{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

std::optional<WrapperView::HostSize> WrapperView::recorded_host_size() const {
    std::shared_lock lock(host_size_mutex_);
    return host_size_;
}

vst3::tresult WrapperView::getSize(vst3::ViewRect* size) {
    if (size == nullptr) return vst3::kInvalidArgument;
    return host_call("getSize", vst3::kResultFalse, [&] {
        // The host's own pixels come first, because converting from editor units can miss them by
        // a pixel; see onSize.
        std::optional<HostSize> answer = recorded_host_size();
        if (!answer) {
            std::lock_guard editor_lock(host_->editor_mutex());
            answer = to_host(editor_->size());
        }
        if (!answer) return vst3::kResultFalse;
        *size = vst3::ViewRect{0, 0, answer->width, answer->height};
        return vst3::kResultOk;
    });
}

vst3::tresult WrapperView::onSize(vst3::ViewRect* new_size) {
    if (new_size == nullptr) return vst3::kInvalidArgument;
    return host_call("onSize", vst3::kResultFalse, [&] {
        const auto pixels = rect_size(*new_size);
        if (!pixels) return vst3::kResultFalse;
        const HostSize offered{pixels->width, pixels->height};
        std::lock_guard editor_lock(host_->editor_mutex());
        if (!editor_->can_resize()) {
            // An editor of fixed size accepts just the pixels its own size converts to, and the
            // offer is not recorded.
            return to_host(editor_->size()) == offered ? vst3::kResultOk : vst3::kResultFalse;
        }
        const auto size = to_editor(offered);
        // A size outside the editor's limits is refused, not adjusted.
        if (!size || editor_->constrain_size(*size) != *size) return vst3::kResultFalse;
        // An unchanged size skips the resize call. When the editor refuses a new one, the function
        // leaves before the record is written, so the record keeps describing the last accepted
        // size.
        if (editor_->size() != *size && !editor_->resize(*size)) return vst3::kResultFalse;
        std::unique_lock size_lock(host_size_mutex_);
        // The offered pixels are kept as they came, since rounding is not always reversible. At
        // scale 1.5 an offer of 1000 pixels becomes 667 units, and those convert to 1000.5, so to
        // 1001.
        host_size_ = offered;
        return vst3::kResultOk;
    });
}

vst3::tresult WrapperView::setFrame(vst3::IPlugFrame* frame) {
    // Added before the old frame is released, so setting the same frame twice cannot drop its
    // count to zero in between.
    if (frame != nullptr) frame->addRef();
    vst3::IPlugFrame* previous = nullptr;
    {
        std::unique_lock lock(frame_mutex_);
        previous = frame_;
        frame_ = frame;
    }
    if (previous != nullptr) previous->release();
    return vst3::kResultOk;
}

vst3::tresult WrapperView::canResize() {
    return host_call("canResize", vst3::kResultFalse, [&] {
        std::lock_guard editor_lock(host_->editor_mutex());
        return editor_->can_resize() ? vst3::kResultOk : vst3::kResultFalse;
    });
}

vst3::tresult WrapperView::checkSizeConstraint(vst3::ViewRect* rect) {
    if (rect == nullptr) return vst3::kInvalidArgument;
    return host_call("checkSizeConstraint", vst3::kResultFalse, [&] {
        const auto pixels = rect_size(*rect);
        if (!pixels) return vst3::kResultFalse;
        std::optional<HostSize> fitted;
        {
            std::lock_guard editor_lock(host_->editor_mutex());
            if (!editor_->can_resize()) return vst3::kResultFalse;
            const auto size = to_editor(HostSize{pixels->width, pixels->height});
            if (!size) return vst3::kResultFalse;
            fitted = to_host(editor_->constrain_size(*size));
        }
        if (!fitted) return vst3::kResultFalse;
        constexpr std::int64_t kMax = std::numeric_limits<vst3::int32>::max();
        // The top left corner stays and only the far edges move. With left 10, right 1010 and
        // scale 1.5, the 1000 pixels become 667 units; if the editor keeps 667, that is 1001
        // pixels and right becomes 1011. The rectangle is written only after both edges are known
        // to fit.
        const std::int64_t right = std::int64_t{rect->left} + fitted->width;
        const std::int64_t bottom = std::int64_t{rect->top} + fitted->height;
        if (right > kMax || bottom > kMax) return vst3::kResultFalse;
        rect->right = static_cast<vst3::int32>(right);
        rect->bottom = static_cast<vst3::int32>(bottom);
        return vst3::kResultOk;
    });
}

vst3::tresult WrapperView::setContentScaleFactor(ScaleFactor factor) {
    return host_call("setContentScaleFactor", vst3::kResultFalse, [&] {
        if (!std::isfinite(factor) || !(factor > 0.0f)) return vst3::kResultFalse;
        std::lock_guard editor_lock(host_->editor_mutex());
        // The scale in force, if one is known yet (an open window's is).
        const float host = scale_.load(std::memory_order_relaxed);
        const float current = host > 0.0f ? host : system_scale_.load(std::memory_order_relaxed);
        // Accepted without asking the editor, which would refuse while its window is open. Storing
        // the factor still matters: a scale that so far came from the system now counts as the
        // host's.
        if (factor == current) {
            scale_.store(factor, std::memory_order_relaxed);
            return vst3::kResultOk;
        }
        // The editor takes the scale for its next window and refuses it
        // while one is open.
        if (!editor_->set_scale_factor(factor)) return vst3::kResultFalse;
        scale_.store(factor, std::memory_order_relaxed);
        // A host size recorded at the old scale no longer describes the
        // editor's size.
        std::unique_lock size_lock(host_size_mutex_);
        host_size_.reset();
        return vst3::kResultOk;
    });
}

bool WrapperView::request_resize() noexcept {
    return host_call("request_resize", false, [&] { return resize_through_frame(); });
}

bool WrapperView::resize_through_frame() {
    // attach and removed hold this mutex exclusively while they run. A request that meets them is
    // turned down rather than made to wait.
    std::shared_lock window_lock(window_mutex_, std::try_to_lock);
    if (!window_lock.owns_lock() || window_ == nullptr) return false;

    bool can = false;
    std::optional<HostSize> requested;
    std::optional<HostSize> before;
    {
        std::lock_guard editor_lock(host_->editor_mutex());
        can = editor_->can_resize();
        LogicalSize wanted = editor_->requested_size();
        if (can) wanted = editor_->constrain_size(wanted);
        before = recorded_host_size();
        if (!before) before = to_host(editor_->size());
        requested = to_host(wanted);
    }
    if (!requested) return false;
    // A resizable editor whose pixels already match needs no host call. One of fixed size goes on
    // to ask the host even then.
    if (can && before == requested) return true;

    vst3::IPlugFrame* frame = nullptr;
    {
        std::shared_lock frame_lock(frame_mutex_);
        frame = frame_;
        // The added reference keeps the frame alive through resizeView, even if the host replaces
        // it with setFrame meanwhile.
        if (frame != nullptr) frame->addRef();
    }
    if (frame == nullptr) return false;
    HostRef hold(frame);
    // The host may call onSize (and so take the editor mutex) from inside.
    window_lock.unlock();
    vst3::ViewRect rect{0, 0, requested->width, requested->height};
    const vst3::tresult answer = frame->resizeView(this, &rect);
    // For an editor of fixed size the host's answer alone decides, because onSize records nothing
    // for it.
    if (answer != vst3::kResultOk || !can) return answer == vst3::kResultOk;
    const std::optional<HostSize> after = recorded_host_size();
    // onSize, when the host calls it from inside resizeView, replaces the record. Two differing
    // sizes therefore mean a new one took hold, even if it is not the one requested.
    if (before && after) return *before != *after;
    return before.has_value() != after.has_value();
}

} // namespace quillory::framework
