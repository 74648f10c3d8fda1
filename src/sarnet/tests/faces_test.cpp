// The faces of a graph's front panel: which host parameter stands behind
// each, how a face position reaches that parameter and reads back, the
// gestures around a set, and indices that name no face.

#include "src/sarnet/faces.hpp"

#include "modules/rack-modulation/testing/recording_context.hpp"
#include "src/sarnet/tests/lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sarnet::zephyl {
namespace {

using rack_modulation::testing::Gesture;
using rack_modulation::testing::RecordingContext;

// Each test gets a fresh fixture, so it starts from the parameters' initial values with nothing
// recorded in the context. Writes go through set() and the results are read on two sides: the face
// position from host_face, and the parameter itself or the calls recorded in context. The engine
// is an argument of each call, so tests reach faces of other engines although controls is built
// with engine 0.
class Faces : public ::testing::Test {
  protected:
    std::shared_ptr<Controls> controls = Controls::with_engine(0);
    RecordingContext context;

    // Leaving open false means no gesture is running and the call must supply its own. Pass true
    // only between a begin and an end made with host_face_gesture.
    void set(std::uint64_t engine, std::uint64_t index, double value, bool open = false) {
        set_host_face_during_gesture(*controls, engine, index, context, open, value);
    }
};

// Compares which parameter is reached, not its value, because two parameters with equal values
// would hide a wrong mapping. On engine 0 the switch takes face 0, so face k is float k - 1 and
// the last face is 7. The other engines have no such shift: face k is float k.
TEST_F(Faces, EachFaceReachesItsHostParameter) {
    Controls& c = *controls;
    EXPECT_EQ(face_param(c, 0, 0), fw::ParamPtr(c.sustain));
    const auto floats = c.memory_floats();
    for (std::uint64_t k = 1; k <= 7; ++k) {
        EXPECT_EQ(face_param(c, 0, k), fw::ParamPtr(*floats[k - 1])) << k;
    }
    for (unsigned e = 1; e < dsp::Engine::count; ++e) {
        const dsp::Engine engine = *dsp::Engine::from_index(e);
        const std::vector<fw::FloatParam*> params = c.engines.floats(engine);
        // Ties the float list to the spec table, so a row without a parameter fails here rather
        // than going unvisited by the loop below.
        ASSERT_EQ(params.size(), dsp::spec_table(engine).size());
        for (std::size_t k = 0; k < params.size(); ++k) {
            EXPECT_EQ(face_param(c, e, k), fw::ParamPtr(*params[k])) << e << "/" << k;
        }
    }
}

TEST_F(Faces, SustainFaceIsTheSwitch) {
    EXPECT_EQ(host_face(*controls, 0, 0), 1.0);
    ASSERT_TRUE(controls->sustain.set_plain_value(false));
    EXPECT_EQ(host_face(*controls, 0, 0), 0.0);

    struct Case {
        double value;
        bool on;
    };
    // Starting from off, each case flips the switch, so a set that was ignored would fail. NaN
    // comes after -3.0 has turned it off; reading on again shows that NaN writes the initial on
    // state.
    const Case cases[] = {{0.5, true},  {0.49, false}, {1.0, true},         {0.0, false},
                          {0.75, true}, {-3.0, false}, {std::nan(""), true}};
    for (const Case& k : cases) {
        set(0, 0, k.value);
        EXPECT_EQ(controls->sustain.value(), k.on) << k.value;
        EXPECT_EQ(host_face(*controls, 0, 0), k.on ? 1.0 : 0.0) << k.value;
    }
}

TEST_F(Faces, RateFaceIsLogarithmicOnTheRow) {
    // The row runs from 20 to 1200 and the rate starts at 180, so the position is ln(180/20) /
    // ln(1200/20) = ln 9 / ln 60, about 0.53665.
    const double position = std::log(9.0) / std::log(60.0);
    EXPECT_NEAR(host_face(*controls, 0, 1), position, 1e-12);
    EXPECT_NEAR(host_face(*controls, 0, 1), 0.53665, 1e-5);

    // Position -> plain on the row -> the parameter's own skewed position.
    set(0, 1, position);
    ASSERT_EQ(context.sets().size(), 1u);
    // The host receives its own normalized position for 180, not the face position. The comparison
    // is exact, so the plain value in between has to round to 180.0f.
    EXPECT_EQ(context.sets()[0].second, controls->rate.range().normalize(180.0f));
    EXPECT_NEAR(controls->rate.value(), 180.0f, 1e-3f);

    // The ends and outside values clamp to the row; a non-finite one takes the default.
    set(0, 1, 1.5);
    EXPECT_FLOAT_EQ(controls->rate.value(), 1200.0f);
    set(0, 1, -1.0);
    EXPECT_FLOAT_EQ(controls->rate.value(), 20.0f);
    set(0, 1, std::numeric_limits<double>::infinity());
    // The previous set left the rate at 20, so 180 proves that infinity was written as the
    // default, neither ignored nor clamped to 1200.
    EXPECT_NEAR(controls->rate.value(), 180.0f, 1e-3f);
}

TEST_F(Faces, FacesReadBackWhatTheySet) {
    const std::uint32_t tube_rate = testing::index_of(dsp::Engine::ThermoacousticTube, "rate");
    struct Case {
        std::uint64_t engine;
        std::uint64_t index;
    };
    const Case cases[] = {
        {dsp::Engine::ThermoacousticTube, tube_rate}, // skewed on the host, logarithmic row
        {0, 6},                                       // `loss`, the same
        {0, 3},                                       // `yield`, linear
        {dsp::Engine::KickFoundry, testing::index_of(dsp::Engine::KickFoundry, "tune")},
    };
    // Each case has to name a float face, since the tolerance is worked out from the float's plain
    // value.
    for (const Case& k : cases) {
        for (double value : {0.0, 0.1, 0.3, 0.61803, 0.9, 1.0}) {
            set(k.engine, k.index, value);
            // One step of the 32-bit plain value, measured on the row.
            const fw::FloatParam* p = face_param(*controls, k.engine, k.index)->as_float();
            const float plain = p->value();
            // The plain value is stored as a float, so a position can come back off by about one
            // float step. At 180 on a logarithmic 20 to 1200 row that step is about 1.5e-5, or
            // 2e-8 of the row, and the 1e-7 floor decides. The floor also keeps the tolerance
            // above zero if the difference comes to 0.
            const double step = std::abs(
                dsp::graph::normalize(k.engine, k.index,
                                      std::nextafter(plain, std::numeric_limits<float>::max())) -
                dsp::graph::normalize(k.engine, k.index, plain));
            EXPECT_NEAR(host_face(*controls, k.engine, k.index), value, std::max(step, 1e-7))
                << k.engine << "/" << k.index << " at " << value;
        }
    }
}

TEST_F(Faces, ChoiceFacesLandOnWholeChoices) {
    const std::uint32_t body = testing::index_of(dsp::Engine::KickFoundry, "body");
    const fw::FloatParam& param = controls->engines.kick.params()[body];
    struct Case {
        double value;
        float choice;
    };
    // Five choices over 0..4: the position times 4, rounded half away.
    const Case cases[] = {{0.6, 2.0f}, {0.624, 2.0f}, {0.625, 3.0f}, {1.0, 4.0f}, {0.1, 0.0f}};
    // 0.624 x 4 = 2.496 gives choice 2, while 0.625 x 4 = 2.5 gives 3. The face reads back the
    // choice's position, not the one set: 0.6 comes back as 0.5.
    for (const Case& k : cases) {
        set(dsp::Engine::KickFoundry, body, k.value);
        EXPECT_EQ(param.value(), k.choice) << k.value;
        EXPECT_DOUBLE_EQ(host_face(*controls, dsp::Engine::KickFoundry, body), k.choice / 4.0);
    }
}

TEST_F(Faces, SetWithoutGestureWrapsItsOwn) {
    const struct {
        std::uint64_t engine;
        std::uint64_t index;
    } faces[] = {{0, 0}, {0, 4}, {dsp::Engine::OmniSynth, 2}};
    for (const auto& f : faces) {
        context.gestures.clear();
        const fw::ParamPtr p = *face_param(*controls, f.engine, f.index);
        set(f.engine, f.index, 0.25);
        // Stops the test on a wrong count, because the lines below index the list directly.
        ASSERT_EQ(context.gestures.size(), 3u);
        EXPECT_EQ(context.gestures[0], (Gesture{Gesture::Kind::Begin, p}));
        EXPECT_EQ(context.gestures[1].kind, Gesture::Kind::Set);
        EXPECT_EQ(context.gestures[1].param, p);
        EXPECT_EQ(context.gestures[2], (Gesture{Gesture::Kind::End, p}));

        context.gestures.clear();
        host_face_gesture(*controls, f.engine, f.index, context, true);
        set(f.engine, f.index, 0.75, /*open=*/true);
        set(f.engine, f.index, 0.8, /*open=*/true);
        host_face_gesture(*controls, f.engine, f.index, context, false);
        // Two sets inside one open gesture add only themselves: begin, set, set, end. If each
        // wrapped its own there would be eight entries.
        ASSERT_EQ(context.gestures.size(), 4u);
        EXPECT_EQ(context.gestures[0], (Gesture{Gesture::Kind::Begin, p}));
        EXPECT_EQ(context.gestures[1].kind, Gesture::Kind::Set);
        EXPECT_EQ(context.gestures[2].kind, Gesture::Kind::Set);
        EXPECT_EQ(context.gestures[3], (Gesture{Gesture::Kind::End, p}));
    }
}

// A state load can swap the graph between the editor's read of it and its
// call, so an index past the face table is possible in a correct program:
// debug builds stop on it, release builds read 0.0 and set nothing.
TEST_F(Faces, IndexPastTheTableChangesNothing) {
    // Engine 0 ends at face 7, so 8 is the first index past it. The largest 64-bit values would
    // wrap to 0 if a bounds check added one to them.
    const struct {
        std::uint64_t engine;
        std::uint64_t index;
    } outside[] = {
        {0, 8},
        {0, std::numeric_limits<std::uint64_t>::max()},
        {dsp::Engine::KickFoundry, 23},
        {dsp::Engine::Ubiquitin, 9},
        {19, 0},
        {std::numeric_limits<std::uint64_t>::max(), 0},
    };
    const std::vector<float> before = [&] {
        std::vector<float> v;
        for (const fw::ParamEntry& e : controls->param_map())
            v.push_back(e.param.unmodulated_plain_value());
        return v;
    }();
    for (const auto& f : outside) {
        // Starts at a value the call does not return, so 0.0 in a release build shows that the
        // read really ran.
        double read = -1.0;
        // In debug builds the statement runs and dies in a child process, so read and the
        // parameters here stay untouched. In release builds it runs in this process, which is what
        // gives the checks after the loop their force.
        EXPECT_DEBUG_DEATH(read = host_face(*controls, f.engine, f.index), "no face");
        EXPECT_DEBUG_DEATH(set(f.engine, f.index, 0.7), "no face");
        EXPECT_DEBUG_DEATH(set(f.engine, f.index, 0.7, true), "no face");
        EXPECT_DEBUG_DEATH(host_face_gesture(*controls, f.engine, f.index, context, true),
                           "no face");
#ifdef NDEBUG
        EXPECT_EQ(read, 0.0) << f.engine << "/" << f.index;
        EXPECT_FALSE(face_param(*controls, f.engine, f.index));
#else
        (void)read;
#endif
    }
    // Not even a begin may be recorded, whether from a set that wraps its own gesture or from the
    // explicit gesture call.
    EXPECT_TRUE(context.gestures.empty());
    std::vector<float> after;
    for (const fw::ParamEntry& e : controls->param_map())
        after.push_back(e.param.unmodulated_plain_value());
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace sarnet::zephyl
