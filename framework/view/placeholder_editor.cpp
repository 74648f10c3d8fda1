/*
 * Provides a simple editor that shows the plug-in's name in a window embedded in an X11 parent.
 * The geometry object holds the applied size and at most one waiting request under its own mutex.
 * The editor and its window share a link with the open flag and a window pointer; the editor
 * reaches the window through that pointer with the link's mutex held. Opening registers the window
 * only after its shell has opened, and dropping the handle unregisters it before the shell closes.
 * A size request is recorded first, then passed to the context, and taken back if not accepted.
 */
#include "framework/view/placeholder_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "framework/gui/gui_context.hpp"
#include "framework/log/log.hpp"

namespace quillory::framework {

// --- geometry ---------------------------------------------------------------------------

LogicalSize EditorSize::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::optional<LogicalSize> EditorSize::pending() const {
    std::lock_guard lock(mutex_);
    if (!pending_) return std::nullopt;
    return pending_->size;
}

bool EditorSize::changed() const {
    std::lock_guard lock(mutex_);
    return changed_;
}

LogicalSize EditorSize::requested() const {
    std::lock_guard lock(mutex_);
    return pending_ ? pending_->size : current_;
}

// Records a wanted size and returns true only if the caller now has something new to ask for. A
// request that is not explicit gives way once changed_ is set or while an explicit one waits; an
// explicit request may replace either kind.
bool EditorSize::request(LogicalSize size, bool explicit_request) {
    std::lock_guard lock(mutex_);
    if (!pending_) {
        if (!explicit_request && changed_) return false;
    } else {
        if (!explicit_request && (changed_ || pending_->explicit_request)) return false;
        // The kind is compared as well as the size, so an explicit request can take over an
        // automatic one of the same size. That matters to apply(), which treats the two
        // differently.
        if (pending_->size == size && pending_->explicit_request == explicit_request) return false;
    }
    // Asking for the size already in force cancels whatever waits. With 800x200 applied and
    // 800x300 waiting, a request for 800x200 leaves nothing waiting and returns false.
    if (size == current_) {
        pending_.reset();
        return false;
    }
    pending_ = Pending{size, explicit_request};
    return true;
}

void EditorSize::withdraw(LogicalSize size) {
    std::lock_guard lock(mutex_);
    // The size is compared because another request may have replaced this one since it was
    // recorded; that newer one must stay.
    if (pending_ && pending_->size == size) pending_.reset();
}

void EditorSize::apply(LogicalSize size) {
    std::lock_guard lock(mutex_);
    // Only a size that exactly answers a waiting automatic request leaves changed_ as it was. If
    // 800x300 waits as automatic, applying 800x300 keeps the flag, while applying 800x310 sets it
    // and so shuts out later automatic requests. The test must run before pending_ is reset.
    if (!pending_ || pending_->size != size || pending_->explicit_request) changed_ = true;
    current_ = size;
    pending_.reset();
}

void EditorSize::clear_pending() {
    std::lock_guard lock(mutex_);
    pending_.reset();
}

// --- the window -------------------------------------------------------------------------

class PlaceholderEditor::Window final : public Editor::Handle, public platform::ShellClient {
  public:
    Window(std::string name, std::shared_ptr<GuiContext> context, std::shared_ptr<Link> link)
        : name_(std::move(name)), context_(std::move(context)), link_(std::move(link)),
          shell_(platform::make_window_shell(*this)) {}

    ~Window() override {
        link_->open.store(false);
        {
            std::lock_guard lock(link_->mutex);
            // The pointer is cleared only if it is this window's own. A window whose shell failed
            // to open was never registered, and with the open flag already down another window may
            // have taken the place.
            if (link_->window == this) link_->window = nullptr;
        }
        // Closing comes after the pointer is cleared, so no editor call can find this window while
        // its shell shuts down.
        shell_->close();
    }

    bool open(const platform::ShellOptions& options,
              std::unique_ptr<platform::FrameDriver> driver) {
        return shell_->open(options, std::move(driver));
    }

    platform::WindowShell& shell() { return *shell_; }
    const std::shared_ptr<GuiContext>& context() const { return context_; }

    // A dark panel, a frame line and the plug-in's name in the middle.
    void frame(const platform::FrameInfo&) override {
        const ImGuiIO& io = ImGui::GetIO();
        const ImVec2 size = io.DisplaySize;
        // The ImGui window is pinned to the whole display area and has no background of its own,
        // so the panel is painted through its draw list.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::Begin("##placeholder", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         ImGuiWindowFlags_NoBackground);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(0, 0), size, IM_COL32(9, 11, 12, 255));
        const float margin = 16.0f;
        draw->AddRect(ImVec2(margin, margin), ImVec2(size.x - margin, size.y - margin),
                      IM_COL32(36, 242, 244, 255), 0.0f, 0, 2.0f);
        ImFont* font = ImGui::GetFont();
        // The text is a sixth of the window height within 13 to 96: a height of 240 gives 40, and
        // a height of 600 would give 100 but is held at 96.
        const float text_size = std::clamp(size.y / 6.0f, 13.0f, 96.0f);
        const ImVec2 extent = font->CalcTextSizeA(text_size, size.x, 0.0f, name_.c_str());
        draw->AddText(font, text_size,
                      ImVec2((size.x - extent.x) / 2.0f, (size.y - extent.y) / 2.0f),
                      IM_COL32(36, 242, 244, 255), name_.c_str());
        ImGui::End();
        // Must match the two style pushes above, or the style stack would be left unbalanced after
        // the frame.
        ImGui::PopStyleVar(2);
    }

  private:
    const std::string name_;
    const std::shared_ptr<GuiContext> context_;
    const std::shared_ptr<Link> link_;
    // Declared last so that the name, context and link are already built when the shell factory
    // receives *this, and are still alive while the shell is destroyed.
    const std::unique_ptr<platform::WindowShell> shell_;
};

// --- the editor -------------------------------------------------------------------------

PlaceholderEditor::PlaceholderEditor(std::string name, std::uint32_t initial_height,
                                     std::string display_name)
    : name_(std::move(name)), display_name_(std::move(display_name)),
      geometry_(std::make_shared<EditorSize>(
          LogicalSize{kWidth, std::clamp(initial_height, kMinimum.height, kMaximum.height)})),
      link_(std::make_shared<Link>()) {}

PlaceholderEditor::~PlaceholderEditor() = default;

std::unique_ptr<Editor::Handle>
PlaceholderEditor::spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> context,
                         std::unique_ptr<platform::FrameDriver> driver) {
    // Editor::spawn must not throw, so an exception from any step is logged and turned into a null
    // handle.
    try {
        if (parent.kind != ParentKind::X11Window || parent.handle == nullptr) return nullptr;
        // The link has room for one window pointer, so a second window is refused while one is
        // open.
        if (link_->open.load()) return nullptr;
        // A request left over from an earlier window would otherwise still be reported by
        // requested().
        geometry_->clear_pending();
        platform::ShellOptions options;
        options.parent = reinterpret_cast<std::uintptr_t>(parent.handle);
        options.size = {geometry_->current().width, geometry_->current().height};
        // Host pixels are editor units unless a scale was set.
        options.scale = scale_ > 0.0f ? scale_ : 1.0f;
        options.title = name_;
        options.display_name = display_name_;
        auto window = std::make_unique<Window>(name_, std::move(context), link_);
        // On failure the unique_ptr destroys the window, whose destructor also closes the shell;
        // nothing has been registered by then.
        if (!window->open(options, std::move(driver))) return nullptr;
        {
            std::lock_guard lock(link_->mutex);
            link_->window = window.get();
        }
        link_->open.store(true);
        return window;
    } catch (const std::exception& e) {
        log::error("quillory::view", "the editor window could not be opened: {}", e.what());
    } catch (...) {
        log::error("quillory::view", "the editor window could not be opened");
    }
    return nullptr;
}

// Width and height are clamped separately, so the proportions of the given size are not kept.
LogicalSize PlaceholderEditor::constrain_size(LogicalSize size) const {
    return {std::clamp(size.width, kMinimum.width, kMaximum.width),
            std::clamp(size.height, kMinimum.height, kMaximum.height)};
}

bool PlaceholderEditor::resize(LogicalSize size) {
    // The size is stored even when no window is open, and the next spawn() then opens at it.
    // apply() has released the geometry mutex before the link's is taken, so the two are not
    // nested here.
    geometry_->apply(size);
    std::lock_guard lock(link_->mutex);
    if (link_->window != nullptr) link_->window->shell().set_size({size.width, size.height});
    return true;
}

bool PlaceholderEditor::set_scale_factor(float factor) {
    // The scale is read only in spawn(), so a change under an open window would have no effect on
    // it and is refused. The finiteness test is needed for NaN, which the comparison with zero
    // would let through.
    if (link_->open.load() || !std::isfinite(factor) || factor <= 0.0f) return false;
    scale_ = factor;
    return true;
}

bool PlaceholderEditor::request_size(LogicalSize size) {
    if (!geometry_->request(size, true)) return false;
    // The context is copied out and the mutex released before request_resize() is called. The host
    // may apply the size during that call, and resize() takes the same mutex; the shared_ptr keeps
    // the context alive meanwhile.
    std::shared_ptr<GuiContext> context;
    {
        std::lock_guard lock(link_->mutex);
        if (link_->window != nullptr) context = link_->window->context();
    }
    const bool accepted = context != nullptr && context->request_resize();
    // Without an open window, or when the context declines, the request must not stay behind as
    // the requested size.
    if (!accepted) geometry_->withdraw(size);
    return accepted;
}

bool PlaceholderEditor::is_open() const noexcept {
    return link_->open.load();
}

std::uintptr_t PlaceholderEditor::native_handle() const {
    std::lock_guard lock(link_->mutex);
    return link_->window != nullptr ? link_->window->shell().native_handle() : 0;
}

bool PlaceholderEditor::run_frame() {
    // The mutex is held for the whole frame, so the window's destructor waits at its own lock
    // until the frame is done. Code run inside the frame must therefore not call editor methods
    // that lock the link.
    std::lock_guard lock(link_->mutex);
    return link_->window != nullptr && link_->window->shell().run_frame();
}

bool PlaceholderEditor::capture(platform::Image& out) {
    std::lock_guard lock(link_->mutex);
    return link_->window != nullptr && link_->window->shell().capture(out);
}

} // namespace quillory::framework
