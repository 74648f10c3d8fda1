// The plug-in's editor in a real X11 window: a top-level parent window on a
// display, the controller's view attached to it through a plug frame, frames
// run for a while, and the parent's pixels (with the editor's child window)
// read back as a picture.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/platform/window_shell.hpp"
#include "framework/vst3/view.hpp"
#include "tools/quillory-host/com_ptr.hpp"
#include "tools/quillory-host/instance.hpp"
#include "tools/quillory-host/module.hpp"

namespace quillory::host {

class PlugFrame;
class FrameRunLoop;

class EditorWindow {
  public:
    // Connects to the display (empty: $DISPLAY), asks the instance's
    // controller for its view, opens a parent window of the view's size and
    // attaches the view as "X11EmbedWindowID". With drive_frames the plug
    // frame offers the view a run loop whose timer this host turns itself
    // (run_frames): the editor then draws on this thread, frame by frame;
    // without, it draws on a thread of its own. A scale above 0 is the
    // content scale (pixels per editor unit) the host gives the view before
    // it asks for its size; 0 gives none, so the editor takes the system's.
    // Throws HostError.
    explicit EditorWindow(Instance& instance, const std::string& display_name = {},
                          bool drive_frames = false, float scale = 0.0f);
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
    // With drive_frames: turns the run loop count times, each turn handling
    // the ready descriptors and then one tick of the editor's timer (one
    // frame). Returns the ticks delivered (0 when the editor registered no
    // timer).
    int run_frames(int count);
    // The parent window's pixels, the mapped child included. Throws HostError.
    framework::platform::Image grab();

  private:
    void* display_ = nullptr; // Display*
    unsigned long parent_ = 0;
    ComPtr<vst3::IPlugView> view_;
    ComPtr<FrameRunLoop> run_loop_;
    ComPtr<PlugFrame> frame_;
    bool attached_ = false;
};

struct ScreenshotOptions {
    // "audio", "midi", or a class name or id.
    std::string class_name = "audio";
    // Parameters (id, title or number) and the normalized values they get
    // before the editor opens.
    std::vector<std::pair<std::string, double>> settings;
    // Frames the editor draws before the picture is taken.
    int frames = 30;
    // The X display; empty means $DISPLAY.
    std::string display_name;
    // The host's content scale for the view; 0 sends none.
    float scale = 0.0f;
};

// Opens the editor of the class in a parent window, sets the parameters
// first, lets it draw its frames on this thread (the sizes it asks for are
// applied) and writes the parent window's picture as a PNG. Throws
// HostError.
void screenshot(const Module& module, const ScreenshotOptions& options,
                const std::filesystem::path& out);

} // namespace quillory::host
