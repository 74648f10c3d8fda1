// The stand-in editor's sizing: limits, scale factor refusals, and the
// geometry record through which the window side and the host agree on a size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/view/placeholder_editor.hpp"

namespace quillory::framework {
namespace {

// Width and height are clamped separately: 100x5000 becomes 720x1800, while 3000x341 loses only
// its excess width. Zero and the largest 32-bit value check that the extremes do not wrap.
TEST(PlaceholderEditor, ConstrainsToItsLimits) {
    struct Case {
        LogicalSize in, out;
    };
    const PlaceholderEditor editor("Quillory", 348);
    for (const Case& c : {Case{{100, 5000}, {720, 1800}}, Case{{3000, 341}, {2100, 341}},
                          Case{{720, 340}, {720, 340}}, Case{{0, 0}, {720, 340}},
                          Case{{UINT32_MAX, UINT32_MAX}, {2100, 1800}}}) {
        EXPECT_EQ(editor.constrain_size(c.in), c.out) << c.in.width << "x" << c.in.height;
    }
    EXPECT_TRUE(editor.can_resize());
}

TEST(PlaceholderEditor, RefusesScaleFactorsThatAreNotFinitePositiveNumbers) {
    PlaceholderEditor editor("Quillory", 348);
    // Negative zero equals zero in a comparison, and any ordered comparison with NaN is false, so
    // a test for "not positive" alone would let NaN and infinity through.
    for (const float factor :
         {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(editor.set_scale_factor(factor)) << factor;
    }
    EXPECT_TRUE(editor.set_scale_factor(2.0f));
}

// One step on the geometry and what it leaves behind.
struct Step {
    enum Op { Request, RequestByItself, Withdraw, Apply } op;
    LogicalSize size;
    bool asks_host; // Request and RequestByItself only
    // From here on, the state expected after the step.
    std::optional<LogicalSize> pending;
    bool changed;
    LogicalSize current;
};

// Plays the steps in order on one geometry starting at 1040x348, so each step builds on the ones
// before it. After each, all four readings are compared, not only the answer of the call.
void run(const char* name, const std::vector<Step>& steps) {
    EditorSize geometry({1040, 348});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        switch (s.op) {
        case Step::Request:
            EXPECT_EQ(geometry.request(s.size, true), s.asks_host) << name << " step " << i;
            break;
        case Step::RequestByItself:
            EXPECT_EQ(geometry.request(s.size, false), s.asks_host) << name << " step " << i;
            break;
        case Step::Withdraw:
            geometry.withdraw(s.size);
            break;
        case Step::Apply:
            geometry.apply(s.size);
            break;
        }
        EXPECT_EQ(geometry.pending(), s.pending) << name << " step " << i;
        EXPECT_EQ(geometry.changed(), s.changed) << name << " step " << i;
        EXPECT_EQ(geometry.current(), s.current) << name << " step " << i;
        // Must follow from the other two: the pending size, or the current one when nothing is
        // pending.
        EXPECT_EQ(geometry.requested(), s.pending.value_or(s.current)) << name << " step " << i;
    }
}

TEST(EditorSize, TracksRequestsAndWhatTheHostApplied) {
    const LogicalSize start{1040, 348}, fit{1040, 718}, grip{1300, 800};
    // The host applied just what the editor had asked for by itself, so changed stays false and
    // the editor may go on fitting its size.
    run("fit request applied as asked", {{Step::RequestByItself, fit, true, fit, false, start},
                                         {Step::Apply, fit, false, std::nullopt, false, fit}});
    run("request for the current size",
        {{Step::RequestByItself, start, false, std::nullopt, false, start},
         {Step::Request, start, false, std::nullopt, false, start}});
    run("repeated request", {{Step::RequestByItself, fit, true, fit, false, start},
                             {Step::RequestByItself, fit, false, fit, false, start}});
    // Withdrawing 1040x718 while 1300x800 is pending does nothing, so a refusal of one size cannot
    // drop a request for another.
    run("refused and withdrawn", {{Step::Request, grip, true, grip, false, start},
                                  {Step::Withdraw, fit, false, grip, false, start},
                                  {Step::Withdraw, grip, false, std::nullopt, false, start}});
    run("explicit request applied marks the size as chosen",
        {{Step::Request, grip, true, grip, false, start},
         {Step::Apply, grip, false, std::nullopt, true, grip}});
    // Once changed is true, a request the editor makes by itself is turned down and leaves nothing
    // pending. An explicit one still goes to the host.
    run("host size nobody asked for stops the editor's own requests",
        {{Step::Apply, grip, false, std::nullopt, true, grip},
         {Step::RequestByItself, fit, false, std::nullopt, true, grip},
         {Step::Request, fit, true, fit, true, grip}});
    // The pending 1300x800 survives the editor's own 1040x718, but the same size asked for
    // explicitly replaces it.
    run("an explicit request is not displaced by the editor's own",
        {{Step::Request, grip, true, grip, false, start},
         {Step::RequestByItself, fit, false, grip, false, start},
         {Step::Request, fit, true, fit, false, start}});
    // The host answered with another size than the pending one. That drops the request and counts
    // as a size nobody asked for.
    run("a different size applied while a fit is pending",
        {{Step::RequestByItself, fit, true, fit, false, start},
         {Step::Apply, grip, false, std::nullopt, true, grip}});
}

} // namespace
} // namespace quillory::framework
