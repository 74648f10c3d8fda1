// The editor view, the host's plug frame and the Linux run loop.
#pragma once

#include "framework/vst3/funknown.hpp"

namespace quillory::vst3 {

// The record stores edges, not a position and a size, so right and bottom lie just past the area:
// left 10 and right 110 give a width of 100. Nothing here orders the edges, and swapped ones give
// a negative width or height.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
    int32 width() const { return right - left; }
    int32 height() const { return bottom - top; }
};

// Platform types of IPlugView::isPlatformTypeSupported and attached.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
// Platform types are C strings that cross the host boundary, so compare them by content, as strcmp
// does. The host's pointer need not equal this one even when the text is the same.
inline constexpr const char* kPlatformTypeWaylandSurfaceID = "WaylandSurfaceID";
inline constexpr const char* kPlatformTypeHWND = "HWND";
inline constexpr const char* kPlatformTypeHIView = "HIView";
inline constexpr const char* kPlatformTypeNSView = "NSView";
inline constexpr const char* kPlatformTypeUIView = "UIView";

// Key modifiers and virtual key codes of onKeyDown and onKeyUp.
enum KeyModifier : int16 {
    // Each modifier is one bit, so a single argument can carry several: shift with control is 1 |
    // 8 = 9. Test for one with &, not with ==.
    kShiftKey = 1 << 0,
    kAlternateKey = 1 << 1,
    kCommandKey = 1 << 2,
    kControlKey = 1 << 3,
};

// Apart from the first and last names, each value is its predecessor plus one. Adding or moving a
// name in the middle would renumber the ones after it, and they would no longer agree with the
// host's codes.
enum VirtualKeyCodes : int16 {
    KEY_BACK = 1,
    KEY_TAB,
    KEY_CLEAR,
    KEY_RETURN,
    KEY_PAUSE,
    KEY_ESCAPE,
    KEY_SPACE,
    KEY_NEXT,
    KEY_END,
    KEY_HOME,
    KEY_LEFT,
    KEY_UP,
    KEY_RIGHT,
    KEY_DOWN,
    KEY_PAGEUP,
    KEY_PAGEDOWN,
    KEY_SELECT,
    KEY_PRINT,
    KEY_ENTER,
    KEY_SNAPSHOT,
    KEY_INSERT,
    KEY_DELETE,
    KEY_HELP,
    KEY_NUMPAD0,
    KEY_NUMPAD1,
    KEY_NUMPAD2,
    KEY_NUMPAD3,
    KEY_NUMPAD4,
    KEY_NUMPAD5,
    KEY_NUMPAD6,
    KEY_NUMPAD7,
    KEY_NUMPAD8,
    KEY_NUMPAD9,
    KEY_MULTIPLY,
    KEY_ADD,
    KEY_SEPARATOR,
    KEY_SUBTRACT,
    KEY_DECIMAL,
    KEY_DIVIDE,
    KEY_F1,
    KEY_F2,
    KEY_F3,
    KEY_F4,
    KEY_F5,
    KEY_F6,
    KEY_F7,
    KEY_F8,
    KEY_F9,
    KEY_F10,
    KEY_F11,
    KEY_F12,
    KEY_NUMLOCK,
    KEY_SCROLL,
    KEY_SHIFT,
    KEY_CONTROL,
    KEY_ALT,
    KEY_EQUALS,
    KEY_CONTEXTMENU,
    KEY_MEDIA_PLAY,
    KEY_MEDIA_STOP,
    KEY_MEDIA_PREV,
    KEY_MEDIA_NEXT,
    KEY_VOLUME_UP,
    KEY_VOLUME_DOWN,
    // The function keys are not one run: F1 to F12 are 40 to 51, but F13 to F24 are 65 to 76, so a
    // key number cannot be had by adding to KEY_F1 beyond F12.
    KEY_F13,
    KEY_F14,
    KEY_F15,
    KEY_F16,
    KEY_F17,
    KEY_F18,
    KEY_F19,
    KEY_F20,
    KEY_F21,
    KEY_F22,
    KEY_F23,
    KEY_F24,
    // This is 77, well below the 128 where characters start, so named keys and characters never
    // overlap. 'A' is 65 - 48 + 128 = 145.
    KEY_SUPER,
    // Letters and digits: the character minus '0' plus this value.
    VKEY_FIRST_ASCII = 128,
};

// Declared ahead because the view and the frame name each other in their signatures.
class IPlugFrame;

// The host calls through the vtable, so the order of the virtual methods is part of the binary
// interface. Reordering them, inserting one or adding a virtual destructor would make host calls
// land on the wrong method.
class IPlugView : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // On X11 parent is the host's Window id.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 key_code, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 key_code, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* new_size) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
    // This call goes from the plug-in to the host, the opposite direction to IPlugView::onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* new_size) = 0;
};

class IPlugViewContentScaleSupport : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
    using ScaleFactor = float;
    virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;
};

// The host's event loop on Linux, reached through the plug frame or the
// factory's host context.
namespace linux_ui {

using TimerInterval = uint64; // milliseconds
using FileDescriptor = int;

class IEventHandler : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
    virtual void onFDIsSet(FileDescriptor fd) = 0;
};

class ITimerHandler : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
    virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Removal names the handler alone, not the descriptor, so a separate handler object per
    // descriptor keeps it clear which registration ends.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

} // namespace linux_ui

} // namespace quillory::vst3
