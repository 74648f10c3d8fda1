// The parameter registry, controller values, tasks, the shared worker and
// state migration as a host sees them through the real Quillory.so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "framework/params/plugin_state.hpp"
#include "tools/quillory-host/instance.hpp"

namespace {

using namespace quillory;
using namespace quillory::host;

// The two ids are hashes of the texts "bypass" and "module_order", which registry_test.cpp checks
// against the same numbers. Because they are written out here, a change to the hash breaks these
// tests, as it would break a host's saved automation.
constexpr vst3::ParamID kBypass = 0x2E186CE8;
constexpr vst3::ParamID kModuleOrder = 0x60060FBB;
// The pseudo-parameters fill the top of the 31-bit id range: 16 channels times 130 controllers is
// 2080 ids, and 0x7FFFFFFF - 2080 + 1 = 0x7FFFF7E0.
constexpr vst3::ParamID kMidiFirst = 0x7FFFF7E0;

// The plug-in library is loaded once for the suite and shared by its tests. Each Instance borrows
// the module, so it has to be destroyed before TearDownTestSuite deletes it; the tests keep their
// instances local for that.
class Registry : public testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = new Module(QUILLORY_BUNDLE); }
    static void TearDownTestSuite() { delete module_; }
    static vst3::Uid effect() { return module_->find_class("Fx").class_id; }
    static vst3::Uid instrument() { return module_->find_class("Instrument").class_id; }
    static Module* module_;
};
Module* Registry::module_ = nullptr;

constexpr vst3::ParamID kLoadcald = 1846041660; // "loadcald"

// The first real parameter that fits, by what the host sees of it.
template <typename Fits>
const ParameterRecord& first(const std::vector<ParameterRecord>& list, Fits fits) {
    // The search ends where the 2080 pseudo-parameters begin, so the list must be a full one, with
    // those entries at its tail.
    const auto it = std::find_if(list.begin(), list.end() - 2080, fits);
    // These helpers return a reference and so cannot use ASSERT. The exception ends the running
    // test as a failure before anything reads a missing record.
    if (it == list.end() - 2080) throw std::runtime_error("no such parameter");
    // The result refers into the caller's list. A caller that passes a temporary list must copy
    // the record or read its field within the same statement.
    return *it;
}
// Pseudo-parameter ids count as missing here, because first() leaves out the tail of the list.
const ParameterRecord& by_id(const std::vector<ParameterRecord>& list, vst3::ParamID id) {
    return first(list, [&](const auto& p) { return p.id == id; });
}
// An automatable continuous parameter with a unit.
const ParameterRecord& continuous(const std::vector<ParameterRecord>& list) {
    return first(list, [](const auto& p) {
        // Comparing the whole flag word with 0x1 rules out hidden, bypass and non-automatable
        // parameters in one go.
        return p.flags == 0x1 && p.step_count == 0 && !p.units.empty();
    });
}
// An automatable parameter of five steps.
const ParameterRecord& five_steps(const std::vector<ParameterRecord>& list) {
    // A step count is the number of intervals, so 4 means the five values 0, 0.25, 0.5, 0.75 and
    // 1.
    return first(list, [](const auto& p) { return p.flags == 0x1 && p.step_count == 4; });
}

// Both classes go through the same checks, so an id, flag or title that holds for the effect but
// not for the instrument shows up here.
TEST_F(Registry, ReportsHashedIdsFlagsAndTheMidiPseudoParameters) {
    for (const vst3::Uid& id : {effect(), instrument()}) {
        Instance i(*module_, id);
        const auto params = i.parameters();
        const vst3::int32 count = i.controller()->getParameterCount();
        ASSERT_EQ(params.size(), static_cast<std::size_t>(count));
        // This is both the number of real parameters and the index of the first pseudo-parameter.
        const std::size_t n = params.size() - 2080;
        EXPECT_EQ(by_id(params, kBypass).flags, 0x10001);
        EXPECT_EQ(by_id(params, kBypass).title, "Bypass");
        EXPECT_EQ(by_id(params, kBypass).step_count, 1);
        // 119 steps give 120 chain orders, 0 to 119. The migration test at the end of the file
        // relies on this when it writes order 5 as 5.0 / 119.0.
        EXPECT_EQ(by_id(params, kModuleOrder).step_count, 119);
        // The record itself is not needed: the lookup throws if the id is absent, and that is the
        // whole check.
        by_id(params, kLoadcald);
        // Every real parameter: an id below the pseudo-parameters, and flags
        // from the host flag table.
        const std::int32_t table[] = {0x0, 0x1, 0x12, 0x10000, 0x10001, 0x10012};
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_LT(params[k].id, kMidiFirst) << params[k].title;
            EXPECT_NE(std::find(std::begin(table), std::end(table), params[k].flags),
                      std::end(table))
                << params[k].title;
        }
        // A pseudo-parameter sits at n + channel * 130 + controller, with both counted from zero.
        // The last one is 15 * 130 + 129 = 2079, and its id is 0x7FFFF7E0 + 2079 = 0x7FFFFFFF.
        // Controllers 128 and 129 stand for channel pressure and pitch bend.
        const struct {
            std::size_t index;
            vst3::ParamID id;
            const char* title;
        } pseudo[] = {{n, kMidiFirst, "MIDI Ch. 1 CC 0"},
                      {n + 128, kMidiFirst + 128, "MIDI Ch. 1 Channel Pressure"},
                      {n + 129, kMidiFirst + 129, "MIDI Ch. 1 Pitch Bend"},
                      {n + 2079, 0x7FFFFFFF, "MIDI Ch. 16 Pitch Bend"}};
        for (const auto& row : pseudo) {
            EXPECT_EQ(params[row.index].id, row.id);
            EXPECT_EQ(params[row.index].title, row.title);
            EXPECT_EQ(params[row.index].short_title, row.title);
            EXPECT_EQ(params[row.index].flags, 0x12);
            EXPECT_EQ(params[row.index].default_normalized, 0.0);
        }
        vst3::ParameterInfo info{};
        // Valid indexes run from 0 to count - 1, so count itself is the first one to be refused.
        EXPECT_EQ(i.controller()->getParameterInfo(count, &info), vst3::kInvalidArgument);
        EXPECT_EQ(i.controller()->getParameterInfo(-1, &info), vst3::kInvalidArgument);
        EXPECT_EQ(i.controller()->getParameterInfo(0, nullptr), vst3::kInvalidArgument);

        auto mapping = ComPtr<vst3::IComponent>::share(i.component()).query<vst3::IMidiMapping>();
        // Accepted rows follow the same formula: channel 1, controller 7 gives 1 * 130 + 7 = 137.
        // The refused rows sit just outside the limits, which are bus 0, channels 0 to 15 and
        // controllers 0 to 129.
        const struct {
            vst3::int32 bus;
            vst3::int16 channel;
            vst3::int16 controller;
            vst3::tresult result;
            vst3::ParamID id;
        } assignments[] = {{0, 15, 129, vst3::kResultOk, 0x7FFFFFFF},
                           {0, 0, 0, vst3::kResultOk, kMidiFirst},
                           {0, 1, 7, vst3::kResultOk, kMidiFirst + 137},
                           {0, 16, 0, vst3::kResultFalse, 0},
                           {0, -1, 0, vst3::kResultFalse, 0},
                           {1, 0, 0, vst3::kResultFalse, 0},
                           {0, 0, 130, vst3::kResultFalse, 0}};
        for (const auto& a : assignments) {
            // Reset for each row, so that a refused request which still writes a non-zero id fails
            // the comparison with 0.
            vst3::ParamID out = 0;
            EXPECT_EQ(mapping->getMidiControllerAssignment(a.bus, a.channel, a.controller, &out),
                      a.result);
            EXPECT_EQ(out, a.id);
        }
    }
}

// Conversions are tried in both directions on one real parameter, then with an unknown id, a null
// pointer and text that does not parse. The plain-value conversions treat unknown ids differently
// from the text ones: they return the input instead of an error.
TEST_F(Registry, ConvertsValuesAndTextsOfKnownIdsOnly) {
    Instance fx(*module_, effect());
    vst3::IEditController* c = fx.controller();
    // The record is copied because the list it comes from is a temporary.
    const ParameterRecord param = continuous(fx.parameters());
    vst3::String128 text{};
    ASSERT_EQ(c->getParamStringByValue(param.id, 0.5, text), vst3::kResultOk);
    // The text reads back to a value that shows the same text.
    std::u16string entry(text);
    // The unit is attached directly to the shown number, so the parser has to accept a number with
    // its unit behind it.
    entry += std::u16string(param.units.begin(), param.units.end());
    vst3::ParamValue value = -1.0;
    ASSERT_EQ(c->getParamValueByString(param.id, entry.data(), &value), vst3::kResultOk)
        << param.title;
    vst3::String128 again{};
    ASSERT_EQ(c->getParamStringByValue(param.id, value, again), vst3::kResultOk);
    // Texts are compared, not values: the display may round, so the value read back can differ
    // slightly from 0.5 and still be right.
    EXPECT_EQ(to_utf8(again, 128), to_utf8(text, 128));
    EXPECT_EQ(c->getParamStringByValue(kMidiFirst, 0.5, text), vst3::kInvalidArgument);
    EXPECT_EQ(c->getParamStringByValue(param.id, 0.5, nullptr), vst3::kInvalidArgument);
    char16_t junk[] = u"loud";
    // -1.0 lies outside the normalized range, so finding it unchanged afterwards proves that a
    // failed parse wrote nothing.
    value = -1.0;
    EXPECT_EQ(c->getParamValueByString(param.id, junk, &value), vst3::kResultFalse);
    EXPECT_EQ(value, -1.0);
    // 0xD800 opens a surrogate pair that never completes, so this is not valid UTF-16 and counts
    // as a bad argument. Readable text without a number, like "loud", gives kResultFalse instead.
    char16_t lone_surrogate[] = {0xD800, u'1', 0};
    EXPECT_EQ(c->getParamValueByString(param.id, lone_surrogate, &value), vst3::kInvalidArgument);
    EXPECT_EQ(c->getParamValueByString(kMidiFirst, entry.data(), &value), vst3::kInvalidArgument);
    EXPECT_EQ(c->getParamValueByString(param.id, nullptr, &value), vst3::kInvalidArgument);
    EXPECT_NEAR(c->plainParamToNormalized(param.id, c->normalizedParamToPlain(param.id, 0.5)), 0.5,
                1e-6);
    // For an id without a real parameter both directions hand the number back as it is. 7.0 is not
    // even clamped to 1.
    EXPECT_EQ(c->normalizedParamToPlain(kMidiFirst, 0.25), 0.25);
    EXPECT_EQ(c->plainParamToNormalized(kMidiFirst, 7.0), 7.0);
}

// Unit ids are positions in the sorted list of group paths, so the order decides which id a group
// gets. The test reads the whole list first and then checks ids, parents and order against it.
TEST_F(Registry, UnitsFollowTheGroupPathsInByteOrder) {
    Instance fx(*module_, effect());
    auto units = ComPtr<vst3::IComponent>::share(fx.component()).query<vst3::IUnitInfo>();
    ASSERT_TRUE(units);
    std::vector<std::pair<std::string, vst3::int32>> list;
    for (vst3::int32 k = 0; k < units->getUnitCount(); ++k) {
        vst3::UnitInfo info{};
        ASSERT_EQ(units->getUnitInfo(k, &info), vst3::kResultOk);
        // Ids start at 1 because 0 is the root unit, which is not in the list. -1 is the VST3
        // value for a unit without a program list.
        EXPECT_EQ(info.id, k + 1);
        EXPECT_EQ(info.programListId, -1);
        list.emplace_back(to_utf8(info.name, 128), info.parentUnitId);
    }
    // Returns the unit id, which is one more than the index; that is why the lookups in the list
    // below subtract 1.
    const auto position = [&](const std::string& name) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const auto& u) { return u.first == name; });
        EXPECT_NE(it, list.end()) << name;
        return static_cast<vst3::int32>(it - list.begin()) + 1;
    };
    const vst3::int32 cross = position("Cross-module modulation");
    EXPECT_EQ(list[cross - 1].second, 0);
    // Byte order is not numeric order: "1" comes before "10" as its prefix, and "12" comes before
    // "2" because '1' is less than '2'.
    EXPECT_LT(position("Rack connections 1"), position("Rack connections 10"));
    EXPECT_LT(position("Rack connections 12"), position("Rack connections 2"));
    for (int route = 1; route <= 12; ++route) {
        EXPECT_EQ(list[position("Rack connections " + std::to_string(route)) - 1].second, cross);
    }
    const auto params = fx.parameters();
    EXPECT_EQ(by_id(params, kBypass).unit_id, 0);
    // The pseudo-parameters are in this list too, so they also have to name the root or an
    // existing unit.
    for (const auto& p : params) {
        EXPECT_GE(p.unit_id, 0) << p.title;
        EXPECT_LE(p.unit_id, units->getUnitCount()) << p.title;
    }
    vst3::UnitInfo info{};
    EXPECT_EQ(units->getUnitInfo(-1, &info), vst3::kInvalidArgument);
    EXPECT_EQ(units->getUnitInfo(units->getUnitCount(), &info), vst3::kInvalidArgument);
    EXPECT_EQ(units->getUnitInfo(0, nullptr), vst3::kInvalidArgument);
}

// Between start and stop, values set through the controller are held apart from the plug-in's own.
// No block is processed here, so nothing takes them over, and after stop the old gain is reported
// again.
TEST_F(Registry, ControllerValuesParkWhileProcessing) {
    Instance fx(*module_, effect());
    const auto params = fx.parameters();
    const vst3::ParamID gain = continuous(params).id;
    const vst3::ParamID freeze = kBypass; // a switch
    const vst3::ParamID voices = five_steps(params).id;
    vst3::IEditController* c = fx.controller();
    const double gain_before = c->getParamNormalized(gain);
    fx.start({});
    // Values are clamped to 0..1 and snapped to the parameter's steps. The switch turns on just
    // above one half, and 0.45 on five steps is 0.45 * 4 = 1.8, rounded to 2, which reads back as
    // 2 / 4 = 0.5. Ids without a real parameter are accepted while processing and read as 0.5.
    const struct {
        vst3::ParamID id;
        double value;
        vst3::tresult result;
        double reported;
    } cases[] = {
        {gain, 0.3, vst3::kResultOk, 0.3},
        {gain, 1.7, vst3::kResultOk, 1.0},
        {gain, -0.2, vst3::kResultOk, 0.0},
        {freeze, 0.5, vst3::kResultOk, 0.0},
        {freeze, 0.500001, vst3::kResultOk, 1.0},
        {voices, 0.45, vst3::kResultOk, 0.5},
        {gain, std::nan(""), vst3::kInvalidArgument, 0.5},
        {4242, 0.3, vst3::kResultOk, 0.5},
        {kMidiFirst + 5, 0.3, vst3::kResultOk, 0.5},
    };
    for (const auto& row : cases) {
        // Gain starts each of its rows at 0.5. The NaN row expects that same 0.5, which shows that
        // the refused value replaced nothing.
        if (row.id == gain) c->setParamNormalized(gain, 0.5);
        EXPECT_EQ(c->setParamNormalized(row.id, row.value), row.result) << row.value;
        EXPECT_NEAR(c->getParamNormalized(row.id), row.reported, 1e-5) << row.value;
    }
    fx.stop();
    EXPECT_EQ(c->getParamNormalized(gain), gain_before);
    EXPECT_EQ(c->setParamNormalized(gain, std::nan("")), vst3::kInvalidArgument);
    // The same unknown id was accepted during processing; once stopped it is an invalid argument.
    EXPECT_EQ(c->setParamNormalized(4242, 0.3), vst3::kInvalidArgument);
    EXPECT_EQ(c->setParamNormalized(gain, 0.25), vst3::kResultOk);
    EXPECT_NEAR(c->getParamNormalized(gain), 0.25, 1e-5);
}

// Counts the threads of this process by name. Linux lists each thread as a folder under
// /proc/self/task, and the comm file in it holds the thread's name.
std::size_t bg_workers() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        // Declared inside the loop, so a thread that ends before its file is opened leaves an
        // empty name and is not counted.
        std::string name;
        std::getline(comm, name);
        if (name == "bg-worker") ++count;
    }
    closedir(dir);
    return count;
}

// There is one worker per class, not per instance: the second effect adds none, the instrument
// adds its own, and a worker ends with the last instance of its class. Counts are read right after
// each reset, so the thread must be gone by the time the destructor returns.
TEST_F(Registry, InstancesOfAClassShareOneBgWorker) {
    // Counts are compared with this starting value, so workers that already exist do not disturb
    // the test.
    const std::size_t base = bg_workers();
    auto fx1 = std::make_unique<Instance>(*module_, effect());
    EXPECT_EQ(bg_workers(), base + 1);
    auto fx2 = std::make_unique<Instance>(*module_, effect());
    EXPECT_EQ(bg_workers(), base + 1);
    auto synth = std::make_unique<Instance>(*module_, instrument());
    EXPECT_EQ(bg_workers(), base + 2);
    fx1.reset();
    EXPECT_EQ(bg_workers(), base + 2);
    fx2.reset();
    EXPECT_EQ(bg_workers(), base + 1);
    synth.reset();
    EXPECT_EQ(bg_workers(), base);
    // After the last effect has gone, a new one must be able to start the worker afresh.
    Instance again(*module_, effect());
    EXPECT_EQ(bg_workers(), base + 1);
}

// A latency change made on a foreign thread must not call the host from that thread. The request
// waits until the host turns its run loop, and the restart is reported there.
TEST_F(Registry, ARestartFromAnotherThreadRunsOnTheHostsRunLoop) {
    Instance fx(*module_, effect());
    ASSERT_EQ(fx.run_loop()->handler_count(), 1u);
    fx.start({48000.0, 256, vst3::kRealtime});
    const std::size_t before = fx.handler().restarts().size();
    const vst3::ParamID gain = continuous(fx.parameters()).id;
    // For a switch the normalized value is 0 or 1, so 1.0 - caldris flips it whichever way it
    // stands.
    const double caldris = fx.controller()->getParamNormalized(kLoadcald);
    std::thread other([&] {
        fx.processor()->setProcessing(0);
        // More value notices than the task channel holds, then a latency change.
        for (int k = 0; k < 5000; ++k) fx.controller()->setParamNormalized(gain, (k % 100) / 100.0);
        fx.controller()->setParamNormalized(kLoadcald, 1.0 - caldris);
        fx.component()->setActive(1);
    });
    // Joining first means the other thread has finished all its calls before the restart list is
    // read, so an unchanged count shows a request that is still waiting.
    other.join();
    EXPECT_EQ(fx.handler().restarts().size(), before);
    // One turn delivers one restart, however many value notices came before it, and the next turn
    // finds nothing left to do.
    EXPECT_EQ(fx.run_loop()->turn(), 1);
    ASSERT_EQ(fx.handler().restarts().size(), before + 1);
    // 8 is the VST3 restart flag kLatencyChanged.
    EXPECT_EQ(fx.handler().restarts().back(), 8);
    EXPECT_EQ(fx.run_loop()->turn(), 0);
}

// States of version 0.5.0 are loaded through the host's call and read back from the saved state,
// so the check covers migration and application together.
TEST_F(Registry, OlderStatesAreMigratedBeforeTheyApply) {
    using framework::ParamValue;
    const vst3::Uid classes[] = {effect(), instrument()};
    for (const vst3::Uid& id : classes) {
        const struct {
            std::map<std::string, ParamValue> params;
            ParamValue module_order;
            ParamValue loadcald;
        } cases[] = {
            {{}, ParamValue::i32(0), ParamValue::boolean(false)},
            {{{"module_order", ParamValue::i32(37)}, {"loadcald", ParamValue::boolean(true)}},
             ParamValue::i32(37),
             ParamValue::boolean(true)},
            // A float chain order is kept by the migration and then ignored.
            {{{"module_order", ParamValue::f32(2.0f)}},
             ParamValue::i32(5),
             ParamValue::boolean(false)},
        };
        for (const auto& c : cases) {
            Instance i(*module_, id);
            // Order 5 is set beforehand to tell the outcomes apart. An empty record ends at 0
            // because the migration added that default, while the float record ends at 5 because
            // its value was not applied and the current one stayed.
            i.controller()->setParamNormalized(kModuleOrder, 5.0 / 119.0);
            const framework::PluginState record{"0.5.0", c.params, {}};
            const std::string text = record.serialize();
            ASSERT_EQ(i.set_state({text.begin(), text.end()}), vst3::kResultOk);
            const auto saved = i.get_state();
            const auto back = framework::deserialize_json(
                {reinterpret_cast<const char*>(saved.data()), saved.size()});
            ASSERT_TRUE(back);
            EXPECT_EQ(back->params.at("module_order"), c.module_order);
            EXPECT_EQ(back->params.at("loadcald"), c.loadcald);
            // The saved state carries the plug-in's own version, not that of the record loaded
            // before.
            EXPECT_EQ(back->version, "0.6.3");
        }
    }
}

} // namespace
