#pragma once
// The host's view of the plug-in's editor: one per createView call.
//
// It opens the editor inside the host's window (attached), closes it
// (removed), answers the host's size questions in host pixels and carries out
// host-driven resizing (onSize, checkSizeConstraint) and editor-driven
// resizing (request_resize, through the host's plug frame). Host pixels and
// editor units are related by the host's content scale or, until the host
// sets one, the system's (the editor's system_scale_factor, read once per
// view): sizes go to the host as editor units × scale, host sizes come back
// divided by it, and the editor's limits stay in editor units. The
// editor opens its next window at that scale; a change of scale while a
// window is open is refused (a repeat of the current scale is accepted).
//
// The instance's createView builds it: WrapperView::create(shared_ptr to the
// instance as ViewHost), which is null when the plug-in has no editor.
//
// Locks, in the order they may be taken: the window slot, then the editor
// mutex or the instance's attached-view slot; the editor mutex, then the host
// size. None of them is held while the host's resizeView runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "framework/view/editor.hpp"
#include "framework/view/view_host.hpp"
#include "framework/vst3/view.hpp"

namespace quillory::framework {

class WrapperView final : public vst3::IPlugView, public vst3::IPlugViewContentScaleSupport {
  public:
    // A new view with one reference, for the caller; null when the instance
    // has no editor (or memory runs out).
    static WrapperView* create(std::shared_ptr<ViewHost> host) noexcept;

    // FUnknown, shared by both interfaces.
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    vst3::uint32 addRef() override;
    vst3::uint32 release() override;

    // IPlugView
    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult attached(void* parent, vst3::FIDString type) override;
    vst3::tresult removed() override;
    vst3::tresult onWheel(float distance) override;
    vst3::tresult onKeyDown(vst3::char16 key, vst3::int16 key_code, vst3::int16 modifiers) override;
    vst3::tresult onKeyUp(vst3::char16 key, vst3::int16 key_code, vst3::int16 modifiers) override;
    vst3::tresult getSize(vst3::ViewRect* size) override;
    vst3::tresult onSize(vst3::ViewRect* new_size) override;
    vst3::tresult onFocus(vst3::TBool state) override;
    vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult canResize() override;
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

    // IPlugViewContentScaleSupport
    vst3::tresult setContentScaleFactor(ScaleFactor factor) override;

    // The editor asked for its requested size: asks the host through the plug
    // frame. True when the host already has that size or applied a new one.
    // Main thread only; never waits for the window slot.
    bool request_resize() noexcept;

    // True between a successful attached and removed.
    bool is_attached() const noexcept;
    // Whether the host has given its plug frame (setFrame), through which
    // editor-driven resizes go. Any thread.
    bool has_plug_frame() const noexcept;

  private:
    WrapperView(std::shared_ptr<ViewHost> host, std::shared_ptr<Editor> editor);
    ~WrapperView();

    struct HostSize {
        vst3::int32 width = 0;
        vst3::int32 height = 0;
        friend bool operator==(const HostSize&, const HostSize&) = default;
    };
    // The scale in force: the host's, else the system's. Editor mutex held.
    float scale_locked() noexcept;
    // Editor units to host pixels and back at scale_locked(). Editor mutex held.
    std::optional<HostSize> to_host(LogicalSize size) noexcept;
    std::optional<LogicalSize> to_editor(HostSize size) noexcept;
    std::optional<HostSize> recorded_host_size() const;
    vst3::tresult attach(void* parent, vst3::FIDString type);
    bool resize_through_frame();

    std::atomic<vst3::uint32> count_{1};
    const std::shared_ptr<ViewHost> host_;
    const std::shared_ptr<Editor> editor_;
    // Editor units to host pixels: the host's content scale (0 until it sets
    // one) and the system's (0 until first needed), set under the editor
    // mutex.
    std::atomic<float> scale_{0.0f};
    std::atomic<float> system_scale_{0.0f};

    mutable std::shared_mutex window_mutex_;
    std::unique_ptr<Editor::Handle> window_;

    mutable std::shared_mutex frame_mutex_;
    vst3::IPlugFrame* frame_ = nullptr;

    mutable std::shared_mutex host_size_mutex_;
    std::optional<HostSize> host_size_;
};

} // namespace quillory::framework
