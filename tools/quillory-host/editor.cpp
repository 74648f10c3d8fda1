#include "tools/quillory-host/editor.hpp"

#include <algorithm>
#include <bit>
#include <thread>

#include "tools/quillory-host/host_objects.hpp"
// Last: X11 defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillory::host {

// The frame the view talks to: it applies the sizes the editor asks for to
// the view and the parent window. It offers no run loop, since the host's
// run loop has no timers: the view then draws on a thread of its own.
class PlugFrame final : public HostObject<vst3::IPlugFrame> {
 public:
  PlugFrame(Display* display, Window parent) : display_(display), parent_(parent) {}
  vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* new_size) override {
    if (view == nullptr || new_size == nullptr) return vst3::kInvalidArgument;
    const int width = new_size->right - new_size->left;
    const int height = new_size->bottom - new_size->top;
    if (width <= 0 || height <= 0) return vst3::kResultFalse;
    XResizeWindow(display_, parent_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
    return view->onSize(new_size);
  }

 private:
  Display* display_;
  Window parent_;
};

namespace {
Display* as_display(void* display) { return static_cast<Display*>(display); }
}  // namespace

EditorWindow::EditorWindow(Instance& instance, const std::string& display_name) {
  vst3::IEditController* controller = instance.controller();
  if (controller == nullptr) throw HostError("The instance has no edit controller.");
  view_ = ComPtr<vst3::IPlugView>::adopt(controller->createView(vst3::kEditorViewType));
  if (!view_) throw HostError("The plug-in offers no editor view.");
  if (view_->isPlatformTypeSupported(vst3::kPlatformTypeX11EmbedWindowID) != vst3::kResultOk) {
    throw HostError("The editor view does not support X11 embedding.");
  }
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) throw HostError("Cannot open the X display \"" + display_name + "\".");
  display_ = display;
  vst3::ViewRect size{0, 0, 1040, 348};
  view_->getSize(&size);
  const int width = std::max(1, size.right - size.left);
  const int height = std::max(1, size.bottom - size.top);
  parent_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, BlackPixel(display, DefaultScreen(display)));
  XStoreName(display, parent_, "quillory-host");
  XSelectInput(display, parent_, StructureNotifyMask | ExposureMask);
  XMapWindow(display, parent_);
  XSync(display, False);
  frame_ = make<PlugFrame>(display, parent_);
  view_->setFrame(frame_.get());
  if (view_->attached(reinterpret_cast<void*>(parent_), vst3::kPlatformTypeX11EmbedWindowID) != vst3::kResultOk) {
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
  if (view_) {
    if (attached_) view_->removed();
    view_->setFrame(nullptr);
    view_.reset();
  }
  frame_.reset();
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
  do {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

framework::platform::Image EditorWindow::grab() {
  Display* display = as_display(display_);
  XSync(display, False);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, parent_, &attributes) == 0) throw HostError("The parent window is gone.");
  XImage* image = XGetImage(display, parent_, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) throw HostError("Cannot read the parent window's pixels.");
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

void screenshot(const Module& module, const std::string& class_name, const std::filesystem::path& out,
                std::chrono::milliseconds time) {
  const std::string wanted = class_name == "audio"  ? std::string("Fx")
                             : class_name == "midi" ? std::string("Instrument")
                                                    : class_name;
  Instance instance(module, module.find_class(wanted).class_id);
  framework::platform::Image picture;
  {
    EditorWindow window(instance);
    window.run_for(time);
    picture = window.grab();
  }
  std::string error;
  if (!framework::platform::write_png(out, picture, error)) throw HostError("Cannot write " + out.string() + ": " + error);
}

}  // namespace quillory::host
