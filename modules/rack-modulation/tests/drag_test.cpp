/*
 * Drives the drag protocol without a GUI library, through a fake draw area that keeps what is
 * drawn so it can be compared exactly. A test plays frames in order: begin stores the pointer and
 * generations, set_module names the module about to draw, source or destination handles its
 * control, and finish_frame returns the connections asked for. The drag lives in the window's
 * DragMemory, which carries it from the press frame to the release frame. Rectangles, widths and
 * generation numbers are checked as exact values.
 */
#include "modules/rack-modulation/drag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rack_modulation {
namespace {

// An editor window as the protocol sees it: its memory, the pointer of the
// current frame, and everything drawn.
class Window final : public DragArea {
  public:
    DragMemory& memory() override { return memory_; }
    Pointer pointer() const override { return pointer_now; }
    void outline(const Rect& rect, float rounding, float width, Rgba colour) override {
        outlines.push_back({rect, rounding, width, colour});
    }
    void cable(Vec2 from, Vec2 to, float width, Rgba colour) override {
        cables.push_back({from, to, width, colour});
    }
    void label(Vec2 at, float size, Rgba colour, std::string_view text) override {
        // The text is copied because the view may not outlive the call, while tests read the label
        // after the frame.
        labels.push_back({at, size, colour, std::string(text)});
    }

    // The defaulted comparisons of these records let a test compare a whole list of drawings at
    // once, including its length and order.
    struct Outline {
        Rect rect;
        float rounding, width;
        Rgba colour;
        bool operator==(const Outline&) const = default;
    };
    struct Cable {
        Vec2 from, to;
        float width;
        Rgba colour;
        bool operator==(const Cable&) const = default;
    };
    struct Label {
        Vec2 at;
        float size;
        Rgba colour;
        std::string text;
        bool operator==(const Label&) const = default;
    };

    // Starts a frame: clears the drawings and sets the generations.
    void begin(Pointer p, std::array<std::uint32_t, kDragModules> gens = {10, 11, 12, 13, 14}) {
        pointer_now = p;
        outlines.clear();
        cables.clear();
        labels.clear();
        // The default generations differ from module to module, so a request shows whose number it
        // carries: 12 for module 2, 14 for module 4.
        set_generations(memory_, gens);
    }
    bool dragging() const {
        return memory_.read([](const DragRecords& r) { return r.drag.has_value(); });
    }

    // Public so that a test can move the pointer without begin, which would also store
    // generations.
    Pointer pointer_now;
    std::vector<Outline> outlines;
    std::vector<Cable> cables;
    std::vector<Label> labels;

  private:
    // Not cleared by begin: a drag and the stored generations must last from one frame to the
    // next.
    DragMemory memory_;
};

constexpr Pointer kHeld{Vec2{50, 60}, false, true};
constexpr Pointer kReleased{Vec2{300, 200}, true, false};

// An enabled, hovered control with no layer transform and no drag starting; tests copy it and
// change one property at a time.
const ControlResponse kKnob{{{100, 100}, {120, 140}}, std::nullopt, true, true, false};

ControlResponse started(ControlResponse r) {
    r.drag_started = true;
    return r;
}

// Module `from` draws a source control on which a drag starts.
void start_drag(Window& w, std::size_t from, std::string_view label = "LFO 1") {
    w.begin(kHeld);
    set_module(w.memory(), from);
    source(w, started(kKnob), 7, label);
    // Leaves no module current before the frame is finished, as an editor does once its panels are
    // drawn.
    set_module(w.memory(), std::nullopt);
    EXPECT_TRUE(finish_frame(w).empty());
}

// The release frame with a target of module `to` drawn with `target`.
std::vector<ConnectionRequest> release_over(Window& w, std::size_t to, ControlResponse target) {
    w.begin(kReleased);
    set_module(w.memory(), to);
    destination(w, target, 33);
    set_module(w.memory(), std::nullopt);
    return finish_frame(w);
}

// Without a current module, source starts no drag, destination draws no outline and
// module_replaced lists nothing. The second half first starts a real drag, so that the missing
// outline is due to the missing module.
TEST(Drag, NothingHappensWhileNoModuleIsCurrent) {
    Window w;
    w.begin(kHeld);
    source(w, started(kKnob), 1, "x");
    EXPECT_FALSE(w.dragging());

    start_drag(w, 2);
    w.begin(kReleased);
    destination(w, kKnob, 5);
    module_replaced(w.memory());
    EXPECT_TRUE(w.outlines.empty());
    EXPECT_TRUE(take_replacements(w.memory()).empty());
    EXPECT_TRUE(finish_frame(w).empty());
}

TEST(Drag, DropOnAnotherModulesTargetRequestsOneConnection) {
    Window w;
    start_drag(w, 2);
    const auto requests = release_over(w, 4, kKnob);
    // In order: source module 2, target module 4, source control 7, target control 33, then the
    // generations of modules 2 and 4.
    EXPECT_EQ(requests, (std::vector<ConnectionRequest>{{2, 4, 7, 33, 12, 14}}));
    EXPECT_FALSE(w.dragging());
    // The outline lies 3 units outside the control on each side: 100 becomes 97, and 120 and 140
    // become 123 and 143.
    EXPECT_EQ(w.outlines, (std::vector<Window::Outline>{
                              {{{97, 97}, {123, 143}}, 3.0f, 2.5f, kHighlightColour}}));
    EXPECT_TRUE(finish_frame(w).empty()); // taken out
}

// The release ends the drag in all three cases, though none connects. An unhovered target of
// another module is still outlined, whereas a disabled one or one of the source's own module is
// not.
TEST(Drag, DropsThatMakeNoRequest) {
    struct Case {
        const char* what;
        std::size_t target_module;
        ControlResponse target;
        std::size_t outlines;
    };
    ControlResponse disabled = kKnob;
    disabled.enabled = false;
    ControlResponse away = kKnob;
    away.hovered = false;
    const Case cases[] = {
        {"same module", 2, kKnob, 0},
        {"disabled target", 4, disabled, 0},
        {"empty space", 4, away, 1},
    };
    for (const Case& c : cases) {
        Window w;
        start_drag(w, 2);
        EXPECT_TRUE(release_over(w, c.target_module, c.target).empty()) << c.what;
        EXPECT_EQ(w.outlines.size(), c.outlines) << c.what;
        EXPECT_FALSE(w.dragging()) << c.what;
    }
}

TEST(Drag, TargetsOfOtherModulesAreOutlinedWhileDragging) {
    Window w;
    start_drag(w, 0);
    w.begin(kHeld);
    set_module(w.memory(), 3);
    ControlResponse away = kKnob;
    away.hovered = false;
    destination(w, away, 1);
    destination(w, kKnob, 2);
    EXPECT_EQ(w.outlines.size(), 2u);
    EXPECT_EQ(w.outlines[0].width, 1.0f);
    EXPECT_EQ(w.outlines[1].width, 2.5f);
    EXPECT_TRUE(finish_frame(w).empty());
    EXPECT_TRUE(w.dragging()); // still held
}

TEST(Drag, ReleaseOutsideTheEditorEndsTheDragNextFrame) {
    Window w;
    start_drag(w, 1);
    // The pointer has no position and reports neither a release nor a held button, so the drag
    // must end because the button is no longer down.
    w.begin({std::nullopt, false, false});
    EXPECT_TRUE(finish_frame(w).empty());
    EXPECT_TRUE(w.cables.empty()); // no pointer position, no cable
    EXPECT_FALSE(w.dragging());
}

TEST(Drag, CableRunsFromTheSourceCentreInScreenCoordinates) {
    Window w;
    w.begin(kHeld);
    set_module(w.memory(), 2);
    ControlResponse scaled = started(kKnob);
    // The control's centre (110, 120) is halved to (55, 60) and moved by (10, 20), which gives the
    // cable's start at (65, 80). The pointer end stays at (50, 60), being in screen coordinates
    // already.
    scaled.layer = LayerTransform{0.5f, {10, 20}};
    source(w, scaled, 7, "LFO 1");
    set_module(w.memory(), std::nullopt);
    (void)finish_frame(w);
    EXPECT_EQ(w.cables, (std::vector<Window::Cable>{{{65, 80}, {50, 60}, 2.0f, kHighlightColour}}));
    // The label sits 14 right of and 12 below the pointer.
    EXPECT_EQ(w.labels,
              (std::vector<Window::Label>{{{64, 72}, 13.0f, Rgba{255, 255, 255, 255}, "LFO 1"}}));

    Window plain;
    // An empty label draws the cable alone, and without a layer the cable starts at the
    // untransformed centre.
    start_drag(plain, 2, "");
    EXPECT_EQ(plain.cables.size(), 1u);
    EXPECT_TRUE(plain.labels.empty());
    EXPECT_EQ(plain.cables[0].from, (Vec2{110, 120}));
}

TEST(Drag, ReplacedModuleIsListedOnceAndEndsTheDrag) {
    Window w;
    start_drag(w, 2);
    w.begin(kHeld);
    set_module(w.memory(), 4);
    module_replaced(w.memory());
    module_replaced(w.memory());
    set_module(w.memory(), 1);
    module_replaced(w.memory());
    set_module(w.memory(), std::nullopt);
    EXPECT_FALSE(w.dragging()); // whichever module the drag came from
    // Modules are listed in the order they were first reported, not by number, and taking the list
    // empties it.
    EXPECT_EQ(take_replacements(w.memory()), (std::vector<std::size_t>{4, 1}));
    EXPECT_TRUE(take_replacements(w.memory()).empty());
}

TEST(Drag, GenerationsAreZeroUntilStored) {
    DragMemory m;
    for (std::size_t i = 0; i < kDragModules; ++i) EXPECT_EQ(generation(m, i), 0u);
    // begin is not called here because it would store generations.
    Window w; // a drop before any generations were stored carries zeros
    set_module(w.memory(), 2);
    source(w, started(kKnob), 3, "a");
    set_module(w.memory(), 0);
    w.pointer_now = kReleased;
    destination(w, kKnob, 9);
    EXPECT_EQ(finish_frame(w), (std::vector<ConnectionRequest>{{2, 0, 3, 9, 0, 0}}));
    // The largest 32-bit value must come back unchanged.
    set_generations(m, {1, 2, 3, 4, 4294967295u});
    EXPECT_EQ(generation(m, 4), 4294967295u);
}

} // namespace
} // namespace rack_modulation
