// Runs every stage of the colour chain sample by sample under a counting
// global allocator: after construction nothing may allocate.

#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/color_order.hpp"
#include "modules/quorl-dsp/color_output.hpp"
#include "modules/quorl-dsp/firmware.hpp"
#include "modules/quorl-dsp/lab_clip.hpp"
#include "modules/quorl-dsp/moth_output.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace quorl;
using quorl::color_encoding::ColorEncoding;

namespace {

// Holds the stages by value, so one object carries their state through all three runs of the test,
// and whatever its construction allocates falls before the counting starts.
struct Chain {
    color_order::ColorOrderFade order;
    color_output::ColorOutput output;
    lab_clip::Output clip;
    moth_output::MothOutput moth;
    firmware::Firmware fw;
};

// Takes one synthetic colour pair per sample through the stages in turn, each reading what the one
// before left in `f`. Time restarts at zero with each call and moves 0.001 per sample whatever the
// rate, so the rate alters only the stages. The returned sum draws on the samples, the palette
// code and the feedback colour, so a non-finite value in them shows up in the caller's check.
double run(Chain& c, int samples, double rate) {
    double sum = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double t = i * 0.001;
        const ColorPair head = {0.5 + 0.5 * std::sin(t * 7.0),  0.5 + 0.5 * std::sin(t * 3.0),
                                0.5 + 0.5 * std::cos(t),        0.5 + 0.5 * std::cos(t * 5.0),
                                0.5 + 0.5 * std::sin(t * 11.0), 0.3};
        c.order.advance(ramp_step(rate));
        c.output.advance_anna(ramp_step(rate));
        ColorPair colors = c.order.apply(head);
        // Samples are formed from the ordered colours before the next step replaces them; offsets
        // 0 and 3 select the two colours of the pair.
        SamplePair s = {ColorEncoding::output_sample(true, colors, 0, 0.5),
                        ColorEncoding::output_sample(true, colors, 3, 0.5)};
        colors = ColorEncoding::fading_output_colors(true, colors, 0.5);
        ColorFrame f = c.output.anna_readout(colors, s);
        f.samples = c.output.dyn.process(f.colors, f.samples, rate / 3);
        // With mode 0 the colours of the stage before carry on; the lab stage below follows the
        // same rule.
        if (c.output.dyn.mode != 0) f.colors = c.output.dyn.colors;
        f.samples = c.output.lab.process(f.colors, f.samples, rate);
        if (c.output.lab.mode != 0) f.colors = c.output.lab.colors;
        f = c.clip.process(f.colors, f.samples, rate);
        f = c.moth.process(f.colors, f.samples, 220.0, rate);
        const firmware::InputPair in = {static_cast<float>(std::sin(t)),
                                        static_cast<float>(std::cos(t))};
        if (c.fw.factory) {
            c.fw.record_bypassed(f.colors, in);
        } else {
            f.colors = c.fw.process_graph(f.colors, in);
        }
        const auto fb = c.fw.feedback_color();
        const std::uint32_t p = palette21_output::nearest(color_bytes(f.colors, 0));
        // The feedback colour is optional and counts as 0 when absent.
        sum += f.samples[0] + f.samples[1] + code_sample(p) + (fb ? (*fb)[0] : 0.0);
    }
    return sum;
}

} // namespace

TEST(Allocation, NoStageAllocatesPerSample) {
    Chain c;
    c.order.set_order(4);
    c.output.set_dyn_mode(3);
    c.output.set_lab_mode(11);
    c.output.set_anna_amount(1.0);
    c.clip.configure({10.0, 40.0, -30.0, true});
    c.moth.set_mode(2);
    firmware::FirmwareConfig bent;
    bent.modules[0] = {3, firmware::kCircuitA, firmware::kInputL};
    bent.modules[1] = {8, firmware::kModule1 + 2, 0};
    bent.output_l = firmware::kModule1;
    bent.loop_source = 6;

    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    // The counter sees allocations made in this program.
    ASSERT_TRUE(counting.sees_an_allocation());

    // The baseline is read after the probe above, so the allocation made to prove the counter
    // works stays out of the difference.
    const long before = counting.allocations();
    double sum = run(c, 4000, 48000.0);
    // Setting changes and resets between the runs lie inside the counted span, so they are held to
    // zero allocations like the samples themselves.
    c.output.set_dyn_mode(5);
    c.output.set_lab_mode(9);
    c.order.set_order(1);
    c.fw.set_config(bent);
    c.clip.configure({-20.0, 0.0, 60.0, true});
    sum += run(c, 4000, 44100.0);
    c.output.set_dyn_mode(0);
    c.output.set_lab_mode(4);
    c.output.reset();
    c.fw.reset();
    c.clip.reset();
    c.moth.reset();
    sum += run(c, 4000, 96000.0);
    // Read before the expectations, so nothing the test framework allocates can enter the count.
    const long after = counting.allocations();

    EXPECT_EQ(after - before, 0);
    EXPECT_TRUE(std::isfinite(sum));
}
