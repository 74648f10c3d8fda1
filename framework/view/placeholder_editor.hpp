#pragma once
// The least editor: a plain panel with the plug-in's name, drawn in the
// window shell, with the sizing of the real editor (1040 units wide, an
// initial height within 340..1800, resizable within 720..2100 × 340..1800)
// and a pending size for requests from the window side.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/view/editor.hpp"

namespace quillory::framework {

// The editor's geometry: the size the host has applied, a size the window
// side asked for and not yet got, and whether the host ever applied a size
// nobody (or a person) asked for. Every access takes its mutex.
class EditorSize {
  public:
    explicit EditorSize(LogicalSize current) : current_(current) {}

    LogicalSize current() const;
    std::optional<LogicalSize> pending() const;
    bool changed() const;
    // The pending size when there is one, else the current size.
    LogicalSize requested() const;

    // The window side wants size: true when it became the pending size (the
    // host should be asked); false when nothing is to be asked (a request
    // for the current size clears the pending one, a request that repeats
    // the pending one, or one the editor no longer makes by itself).
    bool request(LogicalSize size, bool explicit_request);
    // The host refused: forgets the pending size when it is still size.
    void withdraw(LogicalSize size);
    // The host applied size.
    void apply(LogicalSize size);
    void clear_pending();

  private:
    struct Pending {
        LogicalSize size;
        bool explicit_request = false;
    };
    mutable std::mutex mutex_;
    LogicalSize current_;
    std::optional<Pending> pending_;
    bool changed_ = false;
};

class PlaceholderEditor final : public Editor {
  public:
    static constexpr std::uint32_t kWidth = 1040;
    static constexpr LogicalSize kMinimum{720, 340};
    static constexpr LogicalSize kMaximum{2100, 1800};

    // initial_height is clamped to 340..1800. display_name picks the X
    // display (empty: $DISPLAY); the host's parent must live on it.
    PlaceholderEditor(std::string name, std::uint32_t initial_height,
                      std::string display_name = {});
    ~PlaceholderEditor() override;

    std::unique_ptr<Handle> spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> context,
                                  std::unique_ptr<platform::FrameDriver> driver) override;
    LogicalSize size() const override { return geometry_->current(); }
    bool can_resize() const override { return true; }
    LogicalSize constrain_size(LogicalSize size) const override;
    bool resize(LogicalSize size) override;
    LogicalSize requested_size() const override { return geometry_->requested(); }
    bool set_scale_factor(float factor) override;
    void param_value_changed(std::string_view, float) override {}
    void param_values_changed() override {}

    // The window side asks for a new size (explicitly, as a person dragging
    // a grip would): recorded as pending, then asked of the host through the
    // window's context. True when the host took it. Main thread, with the
    // editor mutex not held.
    bool request_size(LogicalSize size);

    bool is_open() const noexcept;
    const EditorSize& geometry() const { return *geometry_; }

    // The open window, for checks and tools: its system handle (0 when
    // closed), a frame drawn now, a picture of it.
    std::uintptr_t native_handle() const;
    bool run_frame();
    bool capture(platform::Image& out);

  private:
    class Window;
    // Shared by the editor and its open window, which may outlive it.
    struct Link {
        std::mutex mutex;
        Window* window = nullptr; // the open window, cleared when it closes
        std::atomic<bool> open{false};
    };

    const std::string name_;
    const std::string display_name_;
    const std::shared_ptr<EditorSize> geometry_;
    const std::shared_ptr<Link> link_;
    float scale_ = 0.0f;
};

} // namespace quillory::framework
