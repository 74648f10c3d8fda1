#pragma once
// The editor's size: the record through which the host side (the framework's
// view) and the window side (the frame loop and the resize grip) agree on the
// editor's size, the window side's requester, the editor's first height and
// the fitted-height rule by which the editor sizes itself to the modules that
// are switched on. All sizes are in editor units (points).

#include "framework/view/editor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillory::framework {
class GuiContext;
}

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

namespace fw = quillory::framework;

inline constexpr std::uint32_t kEditorWidth = 1040;
inline constexpr fw::LogicalSize kMinimumSize{720, 340};
inline constexpr fw::LogicalSize kMaximumSize{2100, 1800};
// The module area of the faceplate and its top and bottom bands.
inline constexpr float kModuleAreaWidth = 984.0f;
inline constexpr float kFaceplateTopBand = 33.0f;
inline constexpr float kFaceplateBottomBand = 15.0f;
// The least rack height, also the one with no module switched on.
inline constexpr float kMinimumRackHeight = 300.0f;

// A size the window side asked for: explicit when a person asked through the
// resize grip, not when the editor asked by itself for its fitted height.
struct SizeRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool explicit_request = false;
    fw::LogicalSize size() const noexcept { return {width, height}; }
    friend bool operator==(const SizeRequest&, const SizeRequest&) = default;
};

struct Geometry {
    std::optional<SizeRequest> pending;
    fw::LogicalSize current;
    // Set once the host applies a size nobody asked for, or the size of an
    // explicit request; never cleared. While set the editor no longer sizes
    // itself.
    bool changed = false;
};

// The geometry behind a mutex. No operation calls out while holding it.
class EditorSize {
  public:
    explicit EditorSize(fw::LogicalSize current) { geometry_.current = current; }
    EditorSize(const EditorSize&) = delete;
    EditorSize& operator=(const EditorSize&) = delete;

    fw::LogicalSize current() const;
    std::optional<SizeRequest> pending() const;
    bool changed() const;
    Geometry geometry() const;
    // The pending size when a request is pending, else the current size.
    fw::LogicalSize requested_size() const;

    // The host applied size: changed is set when nothing was pending, when
    // size differs from the pending size or when the pending request was
    // explicit; then size becomes current and the pending request goes.
    // Always true.
    bool resize(fw::LogicalSize size);
    // Forgets any pending request (a window opening).
    void clear_pending();
    // Records a request of the window side without asking the host, by the
    // rules of ResizeUi::request: true when it is now pending (and the host
    // should be asked), false when it stopped or equals the current size.
    bool record_request(const SizeRequest& wanted);

  private:
    friend class ResizeUi;
    mutable std::mutex mutex_;
    Geometry geometry_;
};

// Asks the host to take the editor's requested size; true when it accepted.
// The host may apply the size (calling EditorSize::resize) before returning.
using RequestResize = std::function<bool()>;

// The window side's half: records a wanted size in the EditorSize, asks the
// host through the callback with no lock held, and withdraws the wish when
// the host refuses. One per open window, on the main thread.
class ResizeUi {
  public:
    ResizeUi(std::shared_ptr<EditorSize> size, RequestResize request_resize);
    // Asks through the context's request_resize.
    ResizeUi(std::shared_ptr<EditorSize> size, std::shared_ptr<fw::GuiContext> context);

    // Asks for a new editor size: explicit from the resize grip, not
    // explicit from the frame loop's fitted height.
    void request(std::uint32_t width, std::uint32_t height, bool explicit_request);
    // The frame loop's step for a fitted window height: nothing when the
    // memory already holds it; otherwise remembers it and asks for width
    // 1040 and the height clamped to 340..1800, not explicit.
    void fit(std::uint32_t window_height);
    // The last fitted window height asked for; absent when the window opened.
    std::optional<std::uint32_t> fitted_height() const noexcept { return fitted_height_; }

    // The editor size last handed to the window shell; starts as current.
    fw::LogicalSize applied_size() const noexcept { return applied_; }
    void set_applied_size(fw::LogicalSize size) noexcept { applied_ = size; }
    const std::shared_ptr<EditorSize>& size() const noexcept { return size_; }

  private:
    std::shared_ptr<EditorSize> size_;
    RequestResize request_resize_;
    std::optional<std::uint32_t> fitted_height_;
    fw::LogicalSize applied_;
};

// Module panel kinds: 0 Ferrant Zephyl, 1 Sarnet Zephyl, 2 Selvane, 3 Caldris.
enum class PanelKind : std::uint8_t {
    FerrantZephyl = 0,
    SarnetZephyl = 1,
    Selvane = 2,
    Caldris = 3
};

// The panel kind of a module index 0..4.
PanelKind panel_kind(std::size_t module) noexcept;
// The kind's native size (width × height).
fw::LogicalSize native_panel_size(PanelKind kind) noexcept;
// The kind's height scaled to the module area width: 984 × height / width.
float fitted_panel_height(PanelKind kind) noexcept;

// Which modules are switched on, by module index.
using LoadedModules = std::array<bool, 5>;
LoadedModules loaded_modules(const rack::Rack& rack);

// The fitted window height: the largest of 300 and the fitted heights of the
// switched-on modules, plus the faceplate's bands, rounded up (348 with no
// module, 718 with a Ferrant or Sarnet module, 786 with Selvane, 673 with
// Caldris alone).
std::uint32_t fitted_window_height(const LoadedModules& loaded) noexcept;

// The editor's fitted size for the modules switched on now: 1040 × the
// fitted window height clamped to 340..1800.
fw::LogicalSize fitted_size(const rack::Rack& rack);

// The editor's first height: 718 when any module is switched on (taken in
// chain order), else 348.
std::uint32_t initial_height(const rack::Rack& rack);
// The first size: 1040 × the first height clamped to 340..1800.
fw::LogicalSize initial_size(const rack::Rack& rack);

// Width clamped to 720..2100, height to 340..1800.
fw::LogicalSize constrain_size(fw::LogicalSize size) noexcept;

// The scale-factor rule: refused (false, scale unchanged) while a window is
// open and for factors that are not finite and greater than zero; otherwise
// scale takes the factor and the result is true.
bool set_scale_factor(float& scale, float factor, bool open) noexcept;

} // namespace quillory::ui
