// The plug-in's editor in a real X11 window: a top-level parent window on a
// display, the controller's view attached to it through a plug frame, frames
// run for a while, and the parent's pixels (with the editor's child window)
// read back as a picture.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/platform/window_shell.hpp"
#include "framework/vst3/view.hpp"
#include "tools/quillory-host/com_ptr.hpp"
#include "tools/quillory-host/instance.hpp"
#include "tools/quillory-host/module.hpp"

namespace quillory::host {

class PlugFrame;

class EditorWindow {
 public:
  // Connects to the display (empty: $DISPLAY), asks the instance's
  // controller for its view, opens a parent window of the view's size and
  // attaches the view as "X11EmbedWindowID". Throws HostError.
  explicit EditorWindow(Instance& instance, const std::string& display_name = {});
  // Removes and releases the view, then destroys the parent window.
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // The parent window's X11 id.
  unsigned long parent() const { return parent_; }
  vst3::IPlugView* view() const { return view_.get(); }

  // Puts the parent window above the others: what another window hides
  // reads back undefined.
  void raise();
  // Handles the parent's events for the given time while the editor draws.
  void run_for(std::chrono::milliseconds time);
  // The parent window's pixels, the mapped child included. Throws HostError.
  framework::platform::Image grab();

 private:
  void* display_ = nullptr;  // Display*
  unsigned long parent_ = 0;
  ComPtr<vst3::IPlugView> view_;
  ComPtr<PlugFrame> frame_;
  bool attached_ = false;
};

// Opens the editor of the class ("audio", "midi" or a name or id) on
// $DISPLAY, lets it draw for a while and writes the parent window's picture
// as a PNG. Throws HostError.
void screenshot(const Module& module, const std::string& class_name, const std::filesystem::path& out,
                std::chrono::milliseconds time = std::chrono::milliseconds(500));

}  // namespace quillory::host
