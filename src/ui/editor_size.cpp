/*
 * Settles the editor's size between a window that wishes for one and a host that grants it, and
 * works out the height that suits the switched-on modules. ResizeUi::request records a wish in the
 * shared EditorSize, calls the host with the mutex free and withdraws the wish on refusal; the
 * host applies a size through EditorSize::resize. The free functions lead from module index to
 * panel kind, native size, scaled height and clamped window size without touching that shared
 * state.
 */
#include "src/ui/editor_size.hpp"

#include "framework/gui/gui_context.hpp"
#include "src/rack/rack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quillory::ui {

fw::LogicalSize EditorSize::current() const {
    std::lock_guard lock(mutex_);
    return geometry_.current;
}

std::optional<SizeRequest> EditorSize::pending() const {
    std::lock_guard lock(mutex_);
    return geometry_.pending;
}

bool EditorSize::changed() const {
    std::lock_guard lock(mutex_);
    return geometry_.changed;
}

Geometry EditorSize::geometry() const {
    std::lock_guard lock(mutex_);
    return geometry_;
}

fw::LogicalSize EditorSize::requested_size() const {
    std::lock_guard lock(mutex_);
    return geometry_.pending ? geometry_.pending->size() : geometry_.current;
}

bool EditorSize::resize(fw::LogicalSize size) {
    std::lock_guard lock(mutex_);
    const auto& pending = geometry_.pending;
    // Must run before the reset below, because pending refers to the stored request itself. With
    // an automatic 1040 x 718 pending, applying 1040 x 718 leaves changed as it was, while 1040 x
    // 700 sets it.
    if (!pending || pending->size() != size || pending->explicit_request) {
        geometry_.changed = true;
    }
    geometry_.current = size;
    geometry_.pending.reset();
    return true;
}

void EditorSize::clear_pending() {
    std::lock_guard lock(mutex_);
    geometry_.pending.reset();
}

// size must not be null, as applied_ is read through it. size_ also has to stay declared before
// applied_, since members are initialised in declaration order.
ResizeUi::ResizeUi(std::shared_ptr<EditorSize> size, RequestResize request_resize)
    : size_(std::move(size)), request_resize_(std::move(request_resize)),
      applied_(size_->current()) {}

// A null context makes the callback return false, which request treats as a refusal.
ResizeUi::ResizeUi(std::shared_ptr<EditorSize> size, std::shared_ptr<fw::GuiContext> context)
    : ResizeUi(std::move(size),
               [context = std::move(context)] { return context && context->request_resize(); }) {}

bool EditorSize::record_request(const SizeRequest& wanted) {
    std::lock_guard lock(mutex_);
    Geometry& g = geometry_;
    if (!g.pending) {
        if (!wanted.explicit_request && g.changed) return false;
    } else {
        // An automatic request also yields to a pending explicit one, whereas an explicit request
        // may replace either kind.
        if (!wanted.explicit_request && (g.changed || g.pending->explicit_request)) return false;
        if (*g.pending == wanted) return false;
    }
    // A wish for the size already in force cancels whatever was pending, and the host is not
    // asked.
    if (wanted.size() == g.current) {
        g.pending.reset();
        return false;
    }
    g.pending = wanted;
    return true;
}

void ResizeUi::request(std::uint32_t width, std::uint32_t height, bool explicit_request) {
    const SizeRequest wanted{width, height, explicit_request};
    if (!size_->record_request(wanted)) return;
    // No lock held: the host may apply the size from inside this call.
    if (request_resize_ && request_resize_()) return;
    std::lock_guard lock(size_->mutex_);
    Geometry& g = size_->geometry_;
    // While the lock was free, resize may have run or another request may have replaced this one,
    // so the entry is dropped only if it still has the refused size.
    if (g.pending && g.pending->size() == wanted.size()) g.pending.reset();
}

void ResizeUi::fit(std::uint32_t window_height) {
    if (fitted_height_ == window_height) return;
    // Stored before asking, and unclamped, so a refused height is not asked for again until the
    // fitted height changes. An empty fitted_height_ equals no number, so the first call goes
    // through.
    fitted_height_ = window_height;
    request(kEditorWidth, std::clamp(window_height, kMinimumSize.height, kMaximumSize.height),
            false);
}

PanelKind panel_kind(std::size_t module) noexcept {
    switch (module) {
    case rack::kFerrant1:
    case rack::kFerrant2:
        return PanelKind::FerrantZephyl;
    case rack::kSarnet:
        return PanelKind::SarnetZephyl;
    case rack::kSelvane:
        return PanelKind::Selvane;
    default:
        return PanelKind::Caldris;
    }
}

fw::LogicalSize native_panel_size(PanelKind kind) noexcept {
    switch (kind) {
    case PanelKind::FerrantZephyl:
    case PanelKind::SarnetZephyl:
        return {1440, 980};
    case PanelKind::Selvane:
        return {1200, 900};
    case PanelKind::Caldris:
        break;
    }
    return {1040, 660};
}

float fitted_panel_height(PanelKind kind) noexcept {
    const fw::LogicalSize native = native_panel_size(kind);
    // For 1440 x 980 this is 984 * 980 / 1440, about 669.67.
    return (kModuleAreaWidth * static_cast<float>(native.height)) /
           static_cast<float>(native.width);
}

LoadedModules loaded_modules(const rack::Rack& rack) {
    LoadedModules loaded{};
    for (std::size_t module = 0; module < loaded.size(); ++module) {
        loaded[module] = rack.load(module).value();
    }
    return loaded;
}

namespace {

// Rounds a window height up and converts it, saturating at 0 and the
// largest value.
std::uint32_t window_height_from(float faceplate_height) noexcept {
    const float up = std::ceil(faceplate_height);
    // Written as a negated test so that NaN also gives 0.
    if (!(up > 0.0f)) return 0;
    // The bound is 2^32 because a float cannot hold 2^32 - 1 exactly; converting a value at or
    // above it to 32 bits would be undefined.
    if (up >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(up);
}

float faceplate_height(float rack_height) noexcept {
    const float middle = rack_height + kFaceplateTopBand;
    return middle + kFaceplateBottomBand;
}

} // namespace

std::uint32_t fitted_window_height(const LoadedModules& loaded) noexcept {
    float rack_height = kMinimumRackHeight;
    for (std::size_t module = 0; module < loaded.size(); ++module) {
        if (loaded[module]) {
            rack_height = std::fmax(rack_height, fitted_panel_height(panel_kind(module)));
        }
    }
    return window_height_from(faceplate_height(rack_height));
}

std::uint32_t initial_height(const rack::Rack& rack) {
    bool any = false;
    for (const std::uint8_t module : rack.order()) {
        // The range check comes first so that load is not called with an index from the order that
        // lies outside the modules.
        if (module < rack::kModuleCount && rack.load(module).value()) any = true;
    }
    // The first height is the fitted height of a Ferrant or Sarnet module,
    // whichever module is switched on.
    const float rack_height =
        any ? fitted_panel_height(PanelKind::FerrantZephyl) : kMinimumRackHeight;
    return window_height_from(faceplate_height(rack_height));
}

fw::LogicalSize fitted_size(const rack::Rack& rack) {
    return {kEditorWidth, std::clamp(fitted_window_height(loaded_modules(rack)),
                                     kMinimumSize.height, kMaximumSize.height)};
}

fw::LogicalSize initial_size(const rack::Rack& rack) {
    return {kEditorWidth,
            std::clamp(initial_height(rack), kMinimumSize.height, kMaximumSize.height)};
}

fw::LogicalSize constrain_size(fw::LogicalSize size) noexcept {
    return {std::clamp(size.width, kMinimumSize.width, kMaximumSize.width),
            std::clamp(size.height, kMinimumSize.height, kMaximumSize.height)};
}

bool set_scale_factor(float& scale, float factor, bool open) noexcept {
    if (open) return false;
    if (!std::isfinite(factor) || !(factor > 0.0f)) return false;
    scale = factor;
    return true;
}

} // namespace quillory::ui
