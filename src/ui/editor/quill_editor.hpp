#pragma once
// The plug-in's editor object: one per plug-in instance, built with the
// plug-in object and kept by the framework as its Editor. It owns no window
// itself: spawn opens the editor window inside the host's parent and returns
// the Handle that keeps it open; dropping the Handle closes it.
//
// The size is negotiated through the shared EditorSize: the host side calls
// size, constrain_size, resize and requested_size here; the open window asks
// for its fitted height and follows the applied size in its frames.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/view/editor.hpp"
#include "src/ui/editor_size.hpp"

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

class EditorWindow;

class QuillEditor final : public fw::Editor {
  public:
    // The open window. Dropping it clears the editor's open flag, then
    // closes the window.
    class Handle final : public fw::Editor::Handle {
      public:
        Handle(std::unique_ptr<EditorWindow> window, std::shared_ptr<std::atomic<bool>> open);
        ~Handle() override;
        EditorWindow& window() noexcept { return *window_; }

      private:
        std::unique_ptr<EditorWindow> window_;
        std::shared_ptr<std::atomic<bool>> open_;
    };

    // Where the system's scale factor comes from; checks hand in their own.
    using SystemScale = std::function<float()>;

    // The first size is 1040 × initial_height(rack) clamped to 340..1800.
    // display_name picks the X display (empty: $DISPLAY); the host's parent
    // must live on it. system_scale gives the system's scale factor; empty
    // reads that display's Xft.dpi (96 dpi = 1).
    explicit QuillEditor(std::shared_ptr<rack::Rack> rack, std::string display_name = {},
                         SystemScale system_scale = {});
    ~QuillEditor() override;

    // Opens the window in an X11 parent; null for any other parent, while a
    // window is open already, or when the window cannot be opened.
    std::unique_ptr<fw::Editor::Handle>
    spawn(const fw::ParentWindow& parent, std::shared_ptr<fw::GuiContext> context,
          std::unique_ptr<fw::platform::FrameDriver> driver) override;
    fw::LogicalSize size() const override { return size_->current(); }
    bool can_resize() const override { return true; }
    fw::LogicalSize constrain_size(fw::LogicalSize size) const override {
        return ui::constrain_size(size);
    }
    bool resize(fw::LogicalSize size) override { return size_->resize(size); }
    fw::LogicalSize requested_size() const override { return size_->requested_size(); }
    // Refused while a window is open and for factors that are not finite
    // and above 0; the scale applies to the next window.
    bool set_scale_factor(float factor) override;
    // The X display's Xft.dpi / 96 (1 without one), or what the system
    // scale source given at construction says.
    float system_scale_factor() override;
    // The open window reads every value in every frame.
    void param_value_changed(std::string_view, float) override {}
    // After a state load (the framework calls it while a view is attached):
    // the editor asks at once for its fitted size (unless its size was
    // chosen by hand), so that the load's resize request carries it.
    void param_values_changed() override;

    const std::shared_ptr<rack::Rack>& rack() const noexcept { return rack_; }
    const std::shared_ptr<EditorSize>& editor_size() const noexcept { return size_; }
    float scale() const noexcept { return scale_; }
    bool is_open() const noexcept { return open_->load(); }

  private:
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<std::atomic<bool>> open_;
    std::shared_ptr<EditorSize> size_;
    float scale_ = 0.0f;
    std::string display_name_;
    SystemScale system_scale_;
};

} // namespace quillory::ui
