/*
 * Opens the editor window inside a host's X11 parent and ties its life to the returned handle. The
 * editor and its handle share one atomic open flag: spawn sets it once the window has opened, the
 * handle's destructor clears it, and while it is set a second spawn gives null. The size object is
 * shared with the window state in the same manner, so a request recorded here and the window's
 * frames work on the same data.
 */
#include "src/ui/editor/quill_editor.hpp"

#include <exception>
#include <utility>

#include "framework/gui/gui_context.hpp"
#include "framework/log/log.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/editor_window.hpp"
#include "src/ui/editor/frame_loop.hpp"

namespace quillory::ui {

namespace {
constexpr const char* kLogModule = "quillory::ui::editor";
}

QuillEditor::Handle::Handle(std::unique_ptr<EditorWindow> window,
                            std::shared_ptr<std::atomic<bool>> open)
    : window_(std::move(window)), open_(std::move(open)) {}

QuillEditor::Handle::~Handle() {
    // The handle co-owns the flag, so this store is valid even when the editor object was
    // destroyed first.
    open_->store(false);
    window_->close();
}

// initial_size reads the member rack_, since the parameter has already been moved from; this
// relies on rack_ being declared before size_.
QuillEditor::QuillEditor(std::shared_ptr<rack::Rack> rack, std::string display_name,
                         SystemScale system_scale)
    : rack_(std::move(rack)), open_(std::make_shared<std::atomic<bool>>(false)),
      size_(std::make_shared<EditorSize>(initial_size(*rack_))),
      display_name_(std::move(display_name)), system_scale_(std::move(system_scale)) {}

QuillEditor::~QuillEditor() = default;

void QuillEditor::param_values_changed() {
    // Only while a view is attached; a window that opens later forgets it.
    const fw::LogicalSize fitted = fitted_size(*rack_);
    (void)size_->record_request({fitted.width, fitted.height, false});
}

std::unique_ptr<fw::Editor::Handle>
QuillEditor::spawn(const fw::ParentWindow& parent, std::shared_ptr<fw::GuiContext> context,
                   std::unique_ptr<fw::platform::FrameDriver> driver) {
    try {
        // The Linux window shell embeds in X11 windows only.
        if (parent.kind != fw::ParentKind::X11Window || parent.handle == nullptr) return nullptr;
        if (open_->load()) return nullptr;
        auto window =
            std::make_unique<EditorWindow>(make_ui_state(rack_, size_, std::move(context)));
        const fw::LogicalSize size = size_->current();
        fw::platform::ShellOptions options;
        options.parent = reinterpret_cast<std::uintptr_t>(parent.handle);
        options.size = {size.width, size.height};
        // The view sets the scale it converts host sizes with (the host's
        // or the system's); without one the window takes the system's.
        options.scale = scale_ > 0.0f ? scale_ : system_scale_factor();
        options.title = "Quillory";
        options.display_name = display_name_;
        if (!window->open(options, std::move(driver))) return nullptr;
        // Set only after open succeeded, so a window that failed to open does not block the next
        // attempt.
        open_->store(true);
        return std::make_unique<Handle>(std::move(window), open_);
    } catch (const std::exception& e) {
        log::error(kLogModule, "the editor window could not be opened: {}", e.what());
    } catch (...) {
        log::error(kLogModule, "the editor window could not be opened");
    }
    return nullptr;
}

float QuillEditor::system_scale_factor() {
    if (system_scale_) return system_scale_();
    return fw::platform::system_content_scale(display_name_);
}

bool QuillEditor::set_scale_factor(float factor) {
    // Inside the class the bare name would find this one-argument member, hence the ui::
    // qualifier.
    return ui::set_scale_factor(scale_, factor, open_->load());
}

} // namespace quillory::ui
