// The engine tools: the road of editor actions to an engine, the action
// buttons and starting setups, the on-screen keyboard and the tools
// window's rows, drawn headless over a rack with a recording host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/factory.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/worker_command.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/engine_actions.hpp"
#include "src/ui/sarnet/engine_panel.hpp"
#include "src/ui/sarnet/keyboard.hpp"
#include "src/ui/sarnet/workspace_tools.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

namespace dsp = ::sarnet::dsp;
namespace sz = ::sarnet::zephyl;
using engine_ui::Drawn;
using engine_ui::Target;

// Runs the engine tools headless and compares what reaches the host, the action queue and the
// preview bus. Tools owns a rack, a recording host and the editor's state, and body() draws one
// frame of one oscillator's panel while it records each drawn item's label, place and text. Tests
// look an item up by its label, click at its centre, then read the host's log or drain the queue.
// KeyboardTools swaps the panel for the keyboard alone. A value written without a host stays in
// ui.local_engine_values, and an action then goes to the preview's bus if there is one.
const ImVec2 kWindow{920.0f, 1400.0f};

// One oscillator's engine tools in a window of their own.
struct Tools {
    testing::HeadlessImGui imgui{kWindow, false};
    // Has to stay above host, controls and display: the host is built from it and the other two
    // are references into it.
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<testing::RecordingContext> host =
        std::make_shared<testing::RecordingContext>(*rack);
    sz::Controls& controls = *rack->sarnet->instances[0];
    sz::DisplayState& display = *rack->sarnet_displays[0];
    UiState ui;
    Gestures gestures;
    rack_modulation::DragMemory drag;
    // Empty by default, as if no preview worker ran. Tests that want the second road for actions
    // put a bus here.
    std::shared_ptr<sz::Bus> preview;
    bool connected = true;
    bool shown = true;
    dsp::Engine engine = dsp::Engine::OmniSynth;
    Drawn drawn;
    // What body() draws inside the window. It is a member so that KeyboardTools can replace it and
    // keep the rest of the frame as it is.
    std::function<void(Target&, const dsp::Patch&)> content = engine_ui::panel_content;

    explicit Tools(dsp::Engine e) : engine(e) {}
    // The recorder was handed the address of drawn, so it has to be cleared before that member
    // goes away; otherwise the next panel drawn would write to a dead object.
    ~Tools() { engine_ui::record_into(nullptr); }

    std::vector<fw::FloatParam*> floats() { return controls.engines.floats(engine); }
    fw::FloatParam& param(std::size_t k) { return *floats()[k]; }

    // One frame in the order the editor needs. The context comes first, because the calls below
    // send through it. The two closing calls run even when the window is hidden, which is how a
    // held note or an open drag ends once its control is no longer drawn.
    void body() {
        gestures.begin_frame(connected ? std::shared_ptr<fw::GuiContext>(host) : nullptr);
        // Emptied each frame, so drawn describes the latest frame only, and a hidden window leaves
        // it empty.
        drawn.items.clear();
        engine_ui::record_into(&drawn);
        // Names Sarnet as the module while the panel draws and takes the name back afterwards. The
        // setup tests expect a replacement noted under this same number.
        rack_modulation::set_module(drag, rack::kSarnet);
        if (shown) {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(kWindow);
            ImGui::Begin("tools", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            const std::vector<fw::FloatParam*> list = floats();
            Target target{ui, controls, display, gestures, engine, list, &drag, preview};
            content(target, workspace::patch_for(controls, engine));
            ImGui::End();
        }
        rack_modulation::set_module(drag, std::nullopt);
        // Outside the if on purpose: this releases a note whose keyboard has vanished. It also
        // stands ahead of end_untouched, while this frame's context is still set.
        keyboard::end_frame(ui, display, gestures, engine);
        gestures.end_untouched();
    }
    void frames(int n = 2) {
        for (int i = 0; i < n; ++i) imgui.frame([this] { body(); });
    }
    // The result points into drawn, which the next body() clears, so callers must use it or copy
    // it before they draw again. For a missing label it records a failure and returns a blank
    // static item, so the reference is valid either way.
    const engine_ui::DrawnItem& item(std::string_view label) {
        const engine_ui::DrawnItem* found = drawn.find(label);
        EXPECT_NE(found, nullptr) << label;
        static const engine_ui::DrawnItem none{};
        return found != nullptr ? *found : none;
    }
    // Draws first, so that the place looked up belongs to the present state. This is what lets a
    // test click an entry of a popup that the click before has opened.
    void click(std::string_view label) {
        frames();
        imgui.click(item(label).centre(), [this] { body(); });
    }
    void click_at(ImVec2 at) {
        imgui.click(at, [this] { body(); });
    }

    // Empties the queue as it reads, so a second call returns only what arrived in between. Tests
    // use this to tell a press from its release.
    std::vector<sz::QueuedAction> queued() {
        std::vector<sz::QueuedAction> out;
        sz::QueuedAction a;
        while (display.actions.try_pop(a)) out.push_back(a);
        return out;
    }
    // Drains through queued(), so the engine numbers are lost: a test that needs both calls
    // queued() and reads the actions from there.
    std::vector<dsp::EngineAction> sent() {
        std::vector<dsp::EngineAction> out;
        for (const sz::QueuedAction& a : queued()) out.push_back(a.action);
        return out;
    }
    // The values the host was told for parameter k, as plain values.
    std::vector<float> host_writes(std::size_t k) {
        // Keeps the Sets of one parameter, in order. The host logs normalised values, and
        // preview_plain turns them back into the units of the engine's spec table.
        std::vector<float> out;
        fw::FloatParam& p = param(k);
        const std::string id = host->id_of(fw::ParamPtr(p));
        for (const auto& g : host->sets()) {
            if (g.id == id) out.push_back(p.preview_plain(g.value));
        }
        return out;
    }
};

// --- Delivery -----------------------------------------------------------------

TEST(SarnetEngineAction, EachRoadTakesWhatItShouldAndAFullQueueDrops) {
    struct Case {
        bool connected;
        bool preview;
        std::uint8_t op;
        std::size_t to_queue;
        std::size_t to_bus;
    };
    // A host wins over a preview: with both, the action goes to the queue and the bus stays empty.
    // With neither it is dropped. trigger and settle reach neither road, whichever of the two is
    // present.
    const Case cases[] = {
        {true, true, dsp::op::reset, 1, 0},   {true, false, dsp::op::note, 1, 0},
        {false, true, dsp::op::reseed, 0, 1}, {false, false, dsp::op::reset, 0, 0},
        {true, true, dsp::op::trigger, 0, 0}, {false, true, dsp::op::trigger, 0, 0},
        {true, true, dsp::op::settle, 0, 0},  {false, true, dsp::op::settle, 0, 0},
    };
    for (const Case& c : cases) {
        auto rack = rack::Rack::create(true);
        testing::RecordingContext host(*rack);
        // The host lives on the stack, so the shared pointer gets a deleter that does nothing; the
        // default one would delete an object that was never allocated.
        std::shared_ptr<fw::GuiContext> context(&host, [](fw::GuiContext*) {});
        Gestures gestures;
        gestures.begin_frame(c.connected ? context : nullptr);
        sz::DisplayState display;
        auto bus = c.preview ? std::make_shared<sz::Bus>(64) : nullptr;
        engine_ui::engine_action(bus, display, gestures, 9, dsp::EngineAction::simple(c.op));
        std::size_t queued = 0, commanded = 0;
        sz::QueuedAction a;
        while (display.actions.try_pop(a)) {
            EXPECT_EQ(a.engine, 9u);
            ++queued;
        }
        sz::WorkerCommand command;
        // The bus is tested first, since it is null in the rows without a preview.
        while (bus && bus->commands.try_pop(command)) {
            EXPECT_EQ(command.kind(), sz::WorkerCommand::Kind::Action);
            ++commanded;
        }
        EXPECT_EQ(queued, c.to_queue) << int(c.op) << c.connected << c.preview;
        EXPECT_EQ(commanded, c.to_bus) << int(c.op) << c.connected << c.preview;
        gestures.begin_frame(nullptr);
    }
}

TEST(SarnetEngineAction, The257thQueuedActionIsDroppedAndTheEditorGoesOn) {
    Tools t(dsp::Engine::OmniSynth);
    t.frames();
    // Fills the queue to its last slot. The ledger still holds the context from the frames above,
    // so these calls take the host's road and not the bus.
    for (std::size_t i = 0; i < sz::DisplayState::action_slots; ++i) {
        EXPECT_TRUE(engine_ui::engine_action(t.ui, t.display, t.gestures, 9,
                                             dsp::EngineAction::simple(dsp::op::reset)));
    }
    // A refusal is reported as false and must not push out anything already waiting.
    EXPECT_FALSE(engine_ui::engine_action(t.ui, t.display, t.gestures, 9,
                                          dsp::EngineAction::note_on(60, 1.0)));
    // A second action meets the full queue, this time from a button inside a drawn frame. The
    // count stays at action_slots because nothing has been drained since.
    t.click("Panic");
    EXPECT_EQ(t.queued().size(), sz::DisplayState::action_slots);
    t.frames();
    EXPECT_TRUE(t.host->balanced());
}

TEST(SarnetEngineAction, WithoutContextOrPreviewButtonsSendNothingButWritesStayLocal) {
    Tools t(dsp::Engine::Contact);
    t.connected = false;
    // With no host, the editor's own value stands in for parameter 12, so the button's write has
    // to show up here.
    t.ui.local_engine_values[12] = 0.8f;
    t.click("Panic");
    EXPECT_TRUE(t.queued().empty());
    EXPECT_TRUE(t.host->gestures.empty());
    // Panic sets parameter 12 to 0 even though the action itself had nowhere to go: the write and
    // the action are independent.
    EXPECT_EQ(t.ui.local_engine_values[12], 0.0f);

    // With a preview worker's bus the same click reaches it.
    t.preview = std::make_shared<sz::Bus>(64);
    t.click("Panic");
    sz::WorkerCommand command;
    ASSERT_TRUE(t.preview->commands.try_pop(command));
    // std::get throws if the payload holds another kind of command, so this line checks the kind
    // as well as the op.
    EXPECT_EQ(std::get<sz::command::Action>(command.payload).action.op, dsp::op::reset);
}

// --- Buttons ------------------------------------------------------------------

TEST(SarnetEngineActions, ButtonsWriteWhatTheyMustBeforeTheirAction) {
    struct Write {
        std::size_t k;
        float v;
    };
    struct Case {
        dsp::Engine engine;
        const char* label;
        std::vector<Write> before; // set on the host first
        std::vector<Write> writes; // the engine values written, in order
        std::vector<dsp::EngineAction> actions;
    };
    // In both rows "New trajectory" writes 0 to parameter 15, but it lifts parameter 3 to 0.55
    // only from a low value: 0.05 is lifted and 0.2 is left. "One step" writes 1 to parameter 17
    // before it steps, and "Panic" clears parameter 12. The rows with empty lists must write
    // nothing at all.
    const Case cases[] = {
        {dsp::Engine::PercolationOscillator, "Reset", {}, {}, {dsp::EngineAction::simple(0)}},
        {dsp::Engine::PercolationOscillator, "Restart", {}, {}, {dsp::EngineAction::simple(0)}},
        {dsp::Engine::LearningOscillator,
         "New trajectory",
         {{3, 0.05f}, {15, 1.0f}},
         {{15, 0.0f}, {3, 0.55f}},
         {dsp::EngineAction::simple(dsp::op::reseed)}},
        {dsp::Engine::LearningOscillator,
         "New trajectory",
         {{3, 0.2f}},
         {{15, 0.0f}},
         {dsp::EngineAction::simple(dsp::op::reseed)}},
        {dsp::Engine::ColorLoom,
         "One step",
         {},
         {{17, 1.0f}},
         {dsp::EngineAction::with_index(dsp::op::engine_action, 0)}},
        {dsp::Engine::ColorLoom, "New seed", {}, {}, {dsp::EngineAction::simple(8)}},
        {dsp::Engine::Contact, "Panic", {{12, 1.0f}}, {{12, 0.0f}}, {dsp::EngineAction::simple(0)}},
        {dsp::Engine::Chain,
         "Measure Q1",
         {},
         {},
         {dsp::EngineAction::with_index(dsp::op::engine_action, 0)}},
        {dsp::Engine::ThermoacousticTube, "Cold reset", {}, {}, {dsp::EngineAction::simple(2)}},
        {dsp::Engine::SolitonRacetrack, "Reverse", {}, {}, {dsp::EngineAction::simple(5)}},
        {dsp::Engine::Ember, "New fuel", {}, {}, {dsp::EngineAction::simple(8)}},
        {dsp::Engine::StateGarden, "Clear memory", {}, {}, {dsp::EngineAction::simple(0)}},
        {dsp::Engine::ColorLoom, "Reset thread", {}, {}, {dsp::EngineAction::simple(0)}},
        {dsp::Engine::KickFoundry, "Reset", {}, {}, {dsp::EngineAction::simple(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tools t(c.engine);
        for (const Write& w : c.before) t.param(w.k).set_plain_value(w.v);
        t.frames();
        // The frames just drawn may have sent something of their own; from here on the log holds
        // what the click causes.
        t.host->gestures.clear();
        t.click(c.label);
        std::vector<std::pair<std::string, float>> expected, got;
        for (const Write& w : c.writes) {
            expected.emplace_back(t.host->id_of(fw::ParamPtr(t.param(w.k))), w.v);
            // The local copy is kept with a host as well, and it must equal the written value
            // exactly.
            EXPECT_EQ(t.ui.local_engine_values[w.k], w.v) << w.k;
        }
        for (const auto& g : t.host->sets()) {
            const auto p = t.host->param(g.id);
            ASSERT_TRUE(p.has_value());
            // A trip through the normalised range and back costs a little rounding, hence the
            // tolerance of 1e-4 on these values.
            got.emplace_back(g.id, p->preview_plain(g.value));
        }
        // Asserted and not just expected, because the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, expected[i].first);
            EXPECT_NEAR(got[i].second, expected[i].second, 1e-4f);
        }
        const std::vector<sz::QueuedAction> queued = t.queued();
        ASSERT_EQ(queued.size(), c.actions.size());
        for (std::size_t i = 0; i < queued.size(); ++i) {
            EXPECT_EQ(queued[i].engine, c.engine.index());
            EXPECT_EQ(queued[i].action.op, c.actions[i].op);
            EXPECT_EQ(queued[i].action.value, c.actions[i].value);
        }
        EXPECT_TRUE(t.host->balanced());
    }
}

TEST(SarnetEngineActions, RebirthReturnsEveryLearningParameterButTheLevel) {
    Tools t(dsp::Engine::LearningOscillator);
    const auto specs = dsp::spec_table(dsp::Engine::LearningOscillator);
    for (std::size_t k = 0; k < specs.size(); ++k) {
        // The middle of each range serves as a starting point, so parameters with a default
        // elsewhere have to travel.
        t.param(k).set_plain_value(
            static_cast<float>(specs[k].min + 0.5 * (specs[k].max - specs[k].min)));
    }
    // Read back after the write and not computed, so it is the value the parameter really holds
    // before the click.
    const float level = t.param(12).value();
    t.click("Rebirth / sine");
    for (std::size_t k = 0; k < specs.size(); ++k) {
        if (k == 12) {
            EXPECT_EQ(t.param(k).value(), level);
            // An empty local value shows that the level was not written at all, which an unchanged
            // number alone would not prove.
            EXPECT_FALSE(t.ui.local_engine_values[k].has_value());
        } else {
            EXPECT_NEAR(t.param(k).value(), specs[k].default_value, 1e-3) << k;
        }
    }
    ASSERT_EQ(t.sent().size(), 1u);
}

// --- Starting setups ----------------------------------------------------------

TEST(SarnetEngineActions, StartingSetupsBelowOmniStartFromTheDefaultsAndReset) {
    struct Case {
        dsp::Engine engine;
        bool from_defaults;
        std::optional<std::uint8_t> op;
    };
    // from_defaults says whether the parameters a setup does not name go back to their defaults.
    // Kick Foundry does this and sends a reset, OmniSynth lays the setup over the present values
    // and sends nothing, and Ember does the same but sends a reseed.
    const Case cases[] = {{dsp::Engine::KickFoundry, true, dsp::op::reset},
                          {dsp::Engine::OmniSynth, false, std::nullopt},
                          {dsp::Engine::Ember, false, dsp::op::reseed}};
    for (const Case& c : cases) {
        Tools t(c.engine);
        const auto list = sz::factory::preset_view(c.engine.index());
        ASSERT_FALSE(list.empty());
        // An entry inside the popup's first screen.
        const auto& preset = list[std::min<std::size_t>(list.size() - 1, 1)];
        // A parameter the setup does not name, moved off its default.
        const auto specs = dsp::spec_table(c.engine);
        // specs.size() stands for "not found yet" and also stops the loop at the first match.
        std::size_t free_k = specs.size();
        for (std::size_t k = 0; k < specs.size() && free_k == specs.size(); ++k) {
            bool named = false;
            for (const auto& pair : preset.values) named = named || pair.index == k;
            // Choices are passed over, as a value 70% along their range need not be an entry, and
            // so are parameters without any range, which could not be moved.
            if (!named && specs[k].choices.empty() && specs[k].max > specs[k].min) free_k = k;
        }
        ASSERT_LT(free_k, specs.size());
        const float moved = static_cast<float>(0.3 * specs[free_k].min + 0.7 * specs[free_k].max);
        t.param(free_k).set_plain_value(moved);
        // Opens the popup. The next click draws again before it looks up its label, and by then
        // the setup's entry is on the screen.
        t.click("Factory starting setups");
        t.click(std::string(preset.name));
        EXPECT_NEAR(t.param(free_k).value(), c.from_defaults ? specs[free_k].default_value : moved,
                    1e-3);
        for (const auto& pair : preset.values) {
            // The tolerance grows with the value but never falls below 1e-4: a value of 440 may be
            // off by 0.044, one of 0.2 by 0.0001.
            EXPECT_NEAR(t.param(pair.index).value(), pair.value,
                        1e-4 * std::max(1.0, std::abs(pair.value)));
        }
        const auto sent = t.sent();
        ASSERT_EQ(sent.size(), c.op ? 1u : 0u);
        if (c.op) {
            EXPECT_EQ(sent[0].op, *c.op);
        }
        // Applying a setup has to be noted exactly once, under Sarnet's module number.
        EXPECT_EQ(rack_modulation::take_replacements(t.drag),
                  std::vector<std::size_t>{rack::kSarnet});
        EXPECT_TRUE(t.host->balanced());
    }
}

TEST(SarnetEngineActions, TheLearningPickerNamesTheMatchingPresetElseCustom) {
    Tools t(dsp::Engine::LearningOscillator);
    const auto list = sz::factory::preset_view(12);
    ASSERT_GE(list.size(), 2u);
    t.click("learning presets");
    // Goes by the preset's name, which the popup draws as the entry's label. Unlike the setups
    // above, this picker sends the engine no action.
    t.click(std::string(list[1].name));
    EXPECT_EQ(rack_modulation::take_replacements(t.drag), std::vector<std::size_t>{rack::kSarnet});
    EXPECT_TRUE(t.sent().empty());
    t.frames();
    EXPECT_EQ(t.item("learning presets").text, "Preset \u00b7 " + std::string(list[1].name));
    // Freeze is not compared.
    t.param(15).set_plain_value(t.param(15).value() > 0.5f ? 0.0f : 1.0f);
    t.frames();
    EXPECT_EQ(t.item("learning presets").text, "Preset \u00b7 " + std::string(list[1].name));
    // Any other parameter leaving every preset makes it "Custom".
    t.param(1).set_plain_value(t.param(1).value() * 0.9f + 0.0123f);
    t.frames();
    EXPECT_EQ(t.item("learning presets").text, "Preset \u00b7 Custom");
}

// --- Keyboard -----------------------------------------------------------------

struct KeyboardTools : Tools {
    explicit KeyboardTools(dsp::Engine e) : Tools(e) {
        content = [](Target& target, const dsp::Patch&) { keyboard::keyboard(target, false); };
    }
    // Leaves the button down, so a test that needs the note-off has to call release_pointer or
    // hide the window. y_fraction is the height within the key, 0 at the top, which some engines
    // turn into velocity. The place is worked out before the next frame clears the item that key
    // refers to.
    void press(std::string_view label, float y_fraction = 0.5f, int hold_frames = 3) {
        frames();
        const engine_ui::DrawnItem& key = item(label);
        const ImVec2 at{key.centre().x, key.min.y + (key.max.y - key.min.y) * y_fraction};
        // Moved one frame ahead of the press, so the key is already under the pointer when the
        // button goes down.
        imgui.mouse_move(at);
        imgui.frame([this] { body(); });
        imgui.mouse_button(0, true);
        for (int i = 0; i < hold_frames; ++i) imgui.frame([this] { body(); });
    }
    void release_pointer() {
        imgui.mouse_button(0, false);
        imgui.frame([this] { body(); });
    }
};

TEST(SarnetKeyboard, OctaveRowKeysAndHold) {
    // The octave stays within 1..6.
    for (const auto& [start, label, end, shown] :
         std::vector<std::tuple<int, const char*, int, const char*>>{
             {1, "Oct \u2212", 1, "octave C1"},
             {6, "Oct +", 6, "octave C6"},
             {3, "Oct +", 4, "octave C4"}}) {
        KeyboardTools t(dsp::Engine::OmniSynth);
        t.ui.octave = start;
        // At 1 and at 6 the button is still there to be clicked, but the octave must not move;
        // from 3 it goes up to 4.
        t.click(label);
        EXPECT_EQ(t.ui.octave, end);
        t.frames();
        EXPECT_NE(t.drawn.find(shown), nullptr) << shown;
    }
    // Note 48 is C3, so C4 is 60 and D♭4 is 61. The black keys are named as flats.
    EXPECT_EQ(keyboard::key_label(48), "C3");
    EXPECT_EQ(keyboard::key_label(61), "D\u266d4");
    EXPECT_EQ(keyboard::key_label(66), "G\u266d4");
    // The hold toggle: only some engines have one.
    for (const auto& [engine, hold] : std::vector<std::pair<dsp::Engine, const char*>>{
             {dsp::Engine::Chain, "Hold"},
             {dsp::Engine::MaterialPiano, "Sustain"},
             {dsp::Engine::Ubiquitin, "Hold"},
             {dsp::Engine::StateGarden, nullptr},
             {dsp::Engine::LearningOscillator, nullptr}}) {
        // The toggle has one of two names depending on the engine, so the check below accepts
        // either and compares only whether one is there.
        KeyboardTools t(engine);
        t.frames();
        EXPECT_NE(t.drawn.find("Oct \u2212"), nullptr);
        EXPECT_NE(t.drawn.find("octave C3"), nullptr);
        EXPECT_NE(t.drawn.find("Oct +"), nullptr);
        EXPECT_EQ(t.drawn.find("Hold") != nullptr || t.drawn.find("Sustain") != nullptr,
                  hold != nullptr);
        if (hold != nullptr) {
            t.click(hold);
            EXPECT_TRUE(t.ui.hold);
            const auto sent = t.sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].op, dsp::op::sustain);
            // For a sustain action the note field carries the switch: 1 for on here, and 0 when an
            // engine change lets go.
            EXPECT_EQ(sent[0].note, 1);
        }
    }
}

TEST(SarnetKeyboard, NotesVelocitiesAndRetuning) {
    struct Case {
        dsp::Engine engine;
        const char* key;
        float y;
        int octave;
        bool free_rate;
        double velocity;
        std::optional<std::size_t> retuned; // the parameter a key writes
    };
    // On Material Piano the velocity follows the height of the press, 0.22 + 0.78 · y, so y = 0.02
    // gives 0.236 and y = 0.98 gives 0.984; the other engines play at 1. Learning Oscillator
    // retunes only when it runs free. Ember stores the note number in parameter 15, while the
    // other retuned engines get a frequency in parameter 0.
    const Case cases[] = {
        {dsp::Engine::OmniSynth, "key C3", 0.5f, 3, false, 1.0, std::nullopt},
        {dsp::Engine::MaterialPiano, "key C3", 0.02f, 3, false, 0.22 + 0.78 * 0.02, std::nullopt},
        {dsp::Engine::MaterialPiano, "key C3", 0.98f, 3, false, 0.22 + 0.78 * 0.98, std::nullopt},
        {dsp::Engine::StateGarden, "key C1", 0.5f, 1, false, 1.0, 0},
        {dsp::Engine::StateGarden, "key C7", 0.5f, 6, false, 1.0, 0},
        {dsp::Engine::PrismAttention, "key C7", 0.5f, 6, false, 1.0, 0},
        {dsp::Engine::ColorLoom, "key B6", 0.5f, 6, false, 1.0, 0},
        {dsp::Engine::LearningOscillator, "key A4", 0.5f, 4, true, 1.0, 0},
        {dsp::Engine::LearningOscillator, "key A4", 0.5f, 4, false, 1.0, std::nullopt},
        {dsp::Engine::Ember, "key E3", 0.5f, 3, false, 1.0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine.name()) + " " + c.key);
        KeyboardTools t(c.engine);
        t.ui.octave = c.octave;
        // Set before the frames, so that the keyboard is drawn with the right rate mode when the
        // press comes.
        t.controls.running.set_plain_value(c.free_rate);
        t.frames();
        t.host->gestures.clear();
        t.press(c.key, c.y, 4);
        const auto sent = t.sent();
        // The button is down for four frames; a note-on in each of them would retrigger the sound.
        ASSERT_EQ(sent.size(), 1u) << "one note-on for a held key";
        EXPECT_TRUE(sent[0].is_note_on());
        EXPECT_NEAR(sent[0].value_f64(), c.velocity, 0.03);
        const int note = sent[0].note;
        EXPECT_TRUE(t.ui.held_engine_note.held);
        // The engine is kept with the note, so that a later release can go where the note was
        // started even if the oscillator has changed.
        EXPECT_EQ(t.ui.held_engine_note.engine, c.engine.index());
        if (c.retuned) {
            const std::vector<float> writes = t.host_writes(*c.retuned);
            ASSERT_EQ(writes.size(), 1u);
            if (*c.retuned == 15) {
                EXPECT_NEAR(writes[0], note, 1e-3);
            } else {
                const auto spec = dsp::spec_table(c.engine)[0];
                const double hz = keyboard::note_frequency(note);
                // The key may lie outside what the engine can play, in which case the end of the
                // range is written. The tolerance is relative: 1 Hz at 1000 Hz.
                EXPECT_NEAR(writes[0], std::clamp(hz, spec.min, spec.max), 1e-3 * hz);
            }
        } else {
            // A key on an engine that is not retuned must leave the host's parameters alone.
            EXPECT_TRUE(t.host->sets().empty());
        }
        t.release_pointer();
        const auto off = t.sent();
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0].op, dsp::op::note);
        EXPECT_EQ(off[0].on, 0);
        // The release has to carry the note number of the press, or that note would go on
        // sounding.
        EXPECT_EQ(off[0].note, note);
        EXPECT_FALSE(t.ui.held_engine_note.held);
        EXPECT_TRUE(t.host->balanced());
    }
    // Prism Attention's range ends below the keyboard's top C, so the clamp
    // above is tried.
    EXPECT_GT(keyboard::note_frequency(96), dsp::spec_table(dsp::Engine::PrismAttention)[0].max);
}

TEST(SarnetKeyboard, AnotherKeyEndsTheHeldNoteFirst) {
    KeyboardTools t(dsp::Engine::OmniSynth);
    // A note left over from another engine: held, note 50, engine 10, while the keyboard shown
    // belongs to engine 9.
    t.ui.held_engine_note = {true, 50, 10};
    t.press("key C3");
    const auto queued = t.queued();
    ASSERT_EQ(queued.size(), 2u);
    // The note-off comes first and goes to engine 10, where note 50 was started. Only then does
    // engine 9 get its note-on for C3, which is 48.
    EXPECT_EQ(queued[0].engine, 10u);
    EXPECT_EQ(queued[0].action.note, 50);
    EXPECT_EQ(queued[0].action.on, 0);
    EXPECT_EQ(queued[1].engine, 9u);
    EXPECT_TRUE(queued[1].action.is_note_on());
    EXPECT_EQ(queued[1].action.note, 48);
}

TEST(SarnetKeyboard, AnEngineChangeReleasesOnTheOldEngineAndSetsHoldForChainOnly) {
    struct Case {
        int seen;
        int engine;
        bool held;
        bool hold;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> sent; // engine, op
        bool hold_after;
    };
    // A held note is ended first and a held sustain second, both on the engine being left. Hold
    // stays on only when the new engine is 2. The row with 25, which is no engine number, expects
    // its sustain message at engine 0.
    const Case cases[] = {
        {-1, 9, true, true, {}, true}, // the first frame sends nothing
        {9, 9, true, true, {}, true},
        {9, 2, true, true, {{9, dsp::op::note}, {9, dsp::op::sustain}}, true},
        {2, 14, false, true, {{2, dsp::op::sustain}}, false},
        {13, 10, true, false, {{13, dsp::op::note}}, false},
        {25, 2, false, true, {{0, dsp::op::sustain}}, true},
    };
    for (const Case& c : cases) {
        Tools t(dsp::Engine::OmniSynth);
        // engine_change is called here without a drawn frame, so the context has to be set by hand
        // for its actions to reach the queue.
        t.gestures.begin_frame(t.host);
        // For seen 13 the held note claims engine 19, one past the last, and its note-off is
        // expected at 13, the engine being left. For −1 the cast gives 255, which does no harm as
        // that row sends nothing.
        t.ui.held_engine_note = {c.held, 60, static_cast<std::uint8_t>(c.seen == 13 ? 19 : c.seen)};
        t.ui.hold = c.hold;
        keyboard::engine_change(t.ui, t.display, t.gestures, c.seen, c.engine);
        const auto queued = t.queued();
        ASSERT_EQ(queued.size(), c.sent.size()) << c.seen << "->" << c.engine;
        for (std::size_t i = 0; i < queued.size(); ++i) {
            EXPECT_EQ(queued[i].engine, c.sent[i].first);
            EXPECT_EQ(queued[i].action.op, c.sent[i].second);
            if (queued[i].action.op == dsp::op::sustain) {
                EXPECT_EQ(queued[i].action.note, 0);
            }
        }
        EXPECT_EQ(t.ui.hold, c.hold_after);
        // The first frame and an unchanged engine are left out: in both cases the note has to stay
        // held.
        if (c.seen != -1 && c.seen != c.engine) {
            EXPECT_FALSE(t.ui.held_engine_note.held);
        }
        t.gestures.begin_frame(nullptr);
    }
}

TEST(SarnetKeyboard, AHeldNoteNeverOutlivesTheKeyboardsThatShowIt) {
    KeyboardTools t(dsp::Engine::OmniSynth);
    t.press("key C3");
    ASSERT_EQ(t.sent().size(), 1u);
    // The window closes while the pointer is still down.
    t.shown = false;
    // The keyboard is not drawn in this frame, so the note-off can only come from the end_frame
    // call in body().
    t.imgui.frame([&t] { t.body(); });
    const auto sent = t.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op, dsp::op::note);
    EXPECT_EQ(sent[0].on, 0);
    EXPECT_EQ(sent[0].note, 48);
    EXPECT_FALSE(t.ui.held_engine_note.held);
    // One more hidden frame shows that the release is sent once and not repeated while the window
    // stays closed.
    t.imgui.frame([&t] { t.body(); });
    EXPECT_TRUE(t.sent().empty());
}

// --- Engine panel rules -------------------------------------------------------

TEST(SarnetEnginePanel, SeedAndRateTexts) {
    // Four words that differ from each other, so a result shows which of them were replaced and
    // which were kept.
    const engine_ui::SeedWords start{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    struct SeedCase {
        dsp::Engine engine;
        const char* text;
        std::optional<engine_ui::SeedWords> seed;
    };
    // Snowflake reads 32 digits as four words; 8 digits replace only the first word, as on Chain.
    // Spaces and tabs around the text are dropped, and a plus sign is accepted in the place of a
    // digit, so "+1234567" is the first word of the second row. Length alone does not decide:
    // "000000001" has nine digits but is 1, while "123456789" does not fit in 32 bits.
    const SeedCase seeds[] = {
        {dsp::Engine::Snowflake, "0123456789abcdef0123456789ABCDEF",
         engine_ui::SeedWords{0x01234567u, 0x89ABCDEFu, 0x01234567u, 0x89ABCDEFu}},
        {dsp::Engine::Snowflake, " +123456789abcdef0123456789ABCDEF\t",
         engine_ui::SeedWords{0x1234567u, 0x89ABCDEFu, 0x01234567u, 0x89ABCDEFu}},
        {dsp::Engine::Snowflake, "0123456789abcdeg0123456789ABCDEF", std::nullopt},
        {dsp::Engine::Snowflake, "1a2b3c4d",
         engine_ui::SeedWords{0x1A2B3C4Du, 0x22222222u, 0x33333333u, 0x44444444u}},
        {dsp::Engine::Chain, "ffffffff",
         engine_ui::SeedWords{0xFFFFFFFFu, 0x22222222u, 0x33333333u, 0x44444444u}},
        {dsp::Engine::Chain, "000000001",
         engine_ui::SeedWords{1u, 0x22222222u, 0x33333333u, 0x44444444u}},
        {dsp::Engine::Chain, "123456789", std::nullopt},
        {dsp::Engine::Chain, "", std::nullopt},
        {dsp::Engine::Chain, "+", std::nullopt},
        {dsp::Engine::Chain, "-", std::nullopt},
        {dsp::Engine::Chain, "-1", std::nullopt},
        {dsp::Engine::Chain, "12 34", std::nullopt},
        {dsp::Engine::Chain, "0x12", std::nullopt},
    };
    for (const SeedCase& c : seeds) {
        EXPECT_EQ(engine_ui::parse_seed(c.engine, c.text, start), c.seed) << c.text;
    }
    // Each word is padded to eight lower-case digits, so the text can be cut into words again.
    // Engines that show a single word, such as Airtrace, leave out the other three.
    EXPECT_EQ(engine_ui::seed_text(dsp::Engine::Snowflake, {1u, 0xABCDEFu, 0u, 0xFFFFFFFFu}),
              "0000000100abcdef00000000ffffffff");
    EXPECT_EQ(engine_ui::seed_text(dsp::Engine::Airtrace, {0xABCu, 1u, 2u, 3u}), "00000abc");

    struct RateCase {
        const char* text;
        std::optional<float> rate;
    };
    // A comma counts as the decimal point. Numbers are held within 0.25 to 2000, so 0.1 and 5000
    // land on the ends, but infinity, NaN and trailing text such as "2 Hz" are refused and not
    // clamped.
    const RateCase rates[] = {{"1,5", 1.5f},     {"0.1", 0.25f}, {"5000", 2000.0f}, {"abc", {}},
                              {" 12.5 ", 12.5f}, {"+3", 3.0f},   {"1e2", 100.0f},   {"inf", {}},
                              {"NaN", {}},       {"", {}},       {"+-2", {}},       {"2 Hz", {}}};
    for (const RateCase& c : rates) EXPECT_EQ(engine_ui::parse_rate(c.text), c.rate) << c.text;
    EXPECT_EQ(engine_ui::rate_text(9.0f), "9.00000000");

    // New: the words times 1664525, mixed with the clock.
    const unsigned __int128 n =
        (static_cast<unsigned __int128>(0x5u) << 64) | 0x0123456789ABCDEFull;
    // The products wrap at 32 bits, which unsigned arithmetic defines. For this n the mixed-in
    // parts are 0x89ABCDEF, 0xF7800000, 0 and 0xA0. The last comes from the 5 above bit 64, so a
    // clock cut to 64 bits would fail there.
    const engine_ui::SeedWords fresh = engine_ui::new_seed(start, n);
    EXPECT_EQ(fresh[0], (0x11111111u * 1664525u) ^ 0x89ABCDEFu);
    EXPECT_EQ(fresh[1], (0x22222222u * 1664525u) ^ static_cast<std::uint32_t>(n << 23));
    EXPECT_EQ(fresh[2], (0x33333333u * 1664525u) ^ static_cast<std::uint32_t>(n >> 82));
    EXPECT_EQ(fresh[3], (0x44444444u * 1664525u) ^ static_cast<std::uint32_t>(n >> 59));

    // Ring nodes: halfway picks the next node.
    EXPECT_EQ(engine_ui::ring_node({0.0f, -10.0f}, 6), 0u);
    // Node 0 is at the top and the count goes clockwise. Pointing right is 90°, and with nodes 60°
    // apart that is 1.5, which goes to 2; with two nodes it is 0.5, which goes to 1.
    EXPECT_EQ(engine_ui::ring_node({10.0f, 0.0f}, 6), 2u);
    EXPECT_EQ(engine_ui::ring_node({10.0f, 0.0f}, 2), 1u);
    // Just left of the top is about 359.4°, or 5.99 steps. That rounds to 6, which has to wrap to
    // node 0 because node 6 does not exist.
    EXPECT_EQ(engine_ui::ring_node({-1.0f, -100.0f}, 6), 0u);
    EXPECT_EQ(engine_ui::choice_index(2.4, 0.0), 2u);
    // A half goes up, as on the ring, and a value below the first entry is held at 0.
    EXPECT_EQ(engine_ui::choice_index(2.5, 0.0), 3u);
    EXPECT_EQ(engine_ui::choice_index(-3.0, 0.0), 0u);
}

TEST(SarnetEnginePanel, SaveSeedGrowsTheListToEveryEngineFirst) {
    auto controls = sz::Controls::with_engine(5);
    // Starts from an empty seed list, in which position 5 does not exist yet.
    controls->restore_seeds({});
    const sz::Seed seed = engine_ui::seed_of({1u, 2u, 3u, 4u});
    engine_ui::save_seed(*controls, dsp::Engine::Snowflake, seed);
    const sz::SeedList list = controls->seeds();
    // One entry for each engine. The saved seed sits at its engine's index, and the new entries
    // hold each engine's default, so position 17 has to be Percolation's.
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(list[5], seed);
    EXPECT_EQ(list[17], sz::default_seed(dsp::Engine::PercolationOscillator));
    EXPECT_EQ(engine_ui::seed_words(seed), (engine_ui::SeedWords{1u, 2u, 3u, 4u}));
}

TEST(SarnetEnginePanel, RowsOfTheToolsWindow) {
    // Load seed stores what the field says; the field keeps its text.
    {
        Tools t(dsp::Engine::Snowflake);
        t.frames();
        EXPECT_EQ(
            t.ui.seed_text,
            engine_ui::seed_text(dsp::Engine::Snowflake,
                                 engine_ui::seed_words(t.controls.seed(dsp::Engine::Snowflake))));
        // Written straight into the editor's state, as if typed. "Load seed" reads it from there
        // at the click.
        t.ui.seed_text = "0123456789abcdef0123456789ABCDEF";
        t.click("Load seed");
        EXPECT_EQ(engine_ui::seed_words(t.controls.seed(dsp::Engine::Snowflake)),
                  (engine_ui::SeedWords{0x01234567u, 0x89ABCDEFu, 0x01234567u, 0x89ABCDEFu}));
        EXPECT_EQ(t.ui.seed_text, "0123456789abcdef0123456789ABCDEF");
        // New refills the field from the next frame's seed.
        t.click("New");
        // One more frame, because the field is filled from the stored seed while drawing, after
        // the click has changed it.
        t.frames(1);
        EXPECT_EQ(
            t.ui.seed_text,
            engine_ui::seed_text(dsp::Engine::Snowflake,
                                 engine_ui::seed_words(t.controls.seed(dsp::Engine::Snowflake))));
    }
    // The exact rate: typed, the quick buttons, a cleared field refilled.
    {
        Tools t(dsp::Engine::PercolationOscillator);
        t.frames();
        EXPECT_EQ(t.ui.rate_text, engine_ui::rate_text(t.param(0).value()));
        // The comma stays in the field after "Set rate"; the text is not rewritten in the form
        // rate_text would give it.
        t.ui.rate_text = "1,5";
        t.click("Set rate");
        EXPECT_NEAR(t.param(0).value(), 1.5f, 1e-4f);
        EXPECT_EQ(t.ui.rate_text, "1,5");
        t.click("128 Hz");
        EXPECT_NEAR(t.param(0).value(), 128.0f, 1e-2f);
        EXPECT_EQ(t.ui.rate_text, "128");
        t.ui.rate_text.clear();
        t.frames(1);
        EXPECT_EQ(t.ui.rate_text, engine_ui::rate_text(t.param(0).value()));
        EXPECT_TRUE(t.host->balanced());
    }
    // Kick Foundry's rhythm: an accent step clicked becomes a rest; "!"
    // follows the view.
    {
        Tools t(dsp::Engine::KickFoundry);
        sz::Steps steps = t.controls.kick_pattern();
        // 2 marks an accent. It is stored in the pattern before the frame is drawn, so the click
        // below acts on an accent and has to bring it to 0.
        steps[0] = 2;
        t.controls.restore_kick_pattern(steps);
        t.ui.view.secondary.assign(16, 0.0);
        // The "!" comes from this view data and not from the pattern: step 1 has 2.0 here and step
        // 2 has 0, which draws as a plain "2".
        t.ui.view.secondary[0] = 2.0;
        t.frames();
        EXPECT_EQ(t.item("step 1").text, "1!");
        EXPECT_EQ(t.item("step 2").text, "2");
        t.click("step 1");
        EXPECT_EQ(t.controls.kick_pattern()[0], 0);
    }
    // A Chain click picks the node under it, halfway the next one.
    {
        Tools t(dsp::Engine::Chain);
        t.frames();
        const engine_ui::DrawnItem visual = t.item("visual");
        const ImVec2 c = visual.centre();
        // Straight to the right of the centre is 90°, halfway between nodes 1 and 2, so 2 is sent.
        // The second click, just below the top edge, gives node 0.
        t.click_at({c.x + 60.0f, c.y});
        t.click_at({c.x, visual.min.y + 3.0f});
        const auto sent = t.sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].op, dsp::op::engine_action);
        EXPECT_EQ(sent[0].value_u64(), 2u);
        EXPECT_EQ(sent[1].value_u64(), 0u);
    }
    // Clicks on EMBER and on the two field rings make triggers, which stay
    // in the editor.
    for (const dsp::Engine engine :
         {dsp::Engine::Ember, dsp::Engine::ExcitableRing, dsp::Engine::SolitonRacetrack}) {
        Tools t(engine);
        t.frames();
        const ImVec2 c = t.item("visual").centre();
        // Off the centre in both directions, so that the click has a clear direction on the rings
        // as well.
        t.click_at({c.x + 60.0f, c.y + 20.0f});
        EXPECT_TRUE(t.queued().empty()) << engine.name();
    }
    // Egress and Airtrace: a press writes the pointer's place.
    for (const auto& [engine, kx, ky, flip] :
         std::vector<std::tuple<dsp::Engine, std::size_t, std::size_t, bool>>{
             {dsp::Engine::Egress, 2, 3, false}, {dsp::Engine::Airtrace, 0, 1, true}}) {
        Tools t(engine);
        t.frames();
        const engine_ui::DrawnItem visual = t.item("visual");
        const float w = visual.max.x - visual.min.x;
        // A quarter of the width gives 0.25. The 55 points from the top make a quarter as well
        // only while the visual is 220 points high, so a change of that height needs a new number
        // here.
        t.click_at({visual.min.x + 0.25f * w, visual.min.y + 55.0f});
        EXPECT_NEAR(*t.ui.local_engine_values[kx], 0.25f, 0.01f);
        // Airtrace counts upward from the bottom edge, so the same press reads 1 − 0.25 = 0.75.
        EXPECT_NEAR(*t.ui.local_engine_values[ky], flip ? 0.75f : 0.25f, 0.01f);
        EXPECT_TRUE(t.host->balanced());
    }
}

TEST(SarnetEnginePanel, TheRateSwitchIsTheHostsWithAContextAndTheEditorsWithout) {
    for (const bool connected : {true, false}) {
        Tools t(dsp::Engine::Chain);
        t.connected = connected;
        t.frames();
        EXPECT_EQ(t.drawn.find("Free note"), nullptr);
        t.click("RATE: MIDI");
        // With a host, the rack's own parameter changes and the editor's copy stays false; without
        // one it is the other way round.
        EXPECT_EQ(t.controls.running.value(), connected);
        EXPECT_EQ(t.ui.local_free_rate, !connected);
        // Three entries are the Begin, Set and End of one whole edit. Without a context the host
        // must not hear of it.
        EXPECT_EQ(t.host->gestures.size(), connected ? 3u : 0u);
        // Free-running, Chain shows its free note; the switch reads back.
        t.frames();
        EXPECT_NE(t.drawn.find("RATE: FREE"), nullptr);
        EXPECT_NE(t.drawn.find("Free note"), nullptr);
        // The label names the present state, so the same switch has to be looked up under its new
        // text for the way back.
        t.click("RATE: FREE");
        EXPECT_FALSE(t.controls.running.value());
        EXPECT_FALSE(t.ui.local_free_rate);
        EXPECT_TRUE(t.host->balanced());
    }
}

TEST(SarnetEnginePanel, AChoiceBetweenEntriesShowsTheRoundedOneAndIsRepaired) {
    // The first choice parameter with three entries or more.
    for (unsigned e = 1; e < dsp::Engine::count; ++e) {
        const dsp::Engine engine = *dsp::Engine::from_index(e);
        const auto specs = dsp::spec_table(engine);
        for (std::size_t k = 0; k < specs.size(); ++k) {
            if (specs[k].choices.size() < 3) continue;
            Tools t(engine);
            // 2.4 lies between the third and the fourth entry and rounds to index 2, so the third
            // name is shown and min + 2 is written back.
            t.param(k).set_plain_value(static_cast<float>(specs[k].min + 2.4));
            t.frames(1);
            const std::string name(specs[k].name);
            EXPECT_EQ(t.item("param " + name).text, std::string(specs[k].choices[2]));
            const std::vector<float> writes = t.host_writes(k);
            ASSERT_FALSE(writes.empty());
            EXPECT_NEAR(writes[0], specs[k].min + 2.0, 1e-4);
            EXPECT_EQ(t.ui.local_engine_values[k], static_cast<float>(specs[k].min + 2.0));
            t.frames();
            // If the repair went out again in later frames, the host would get a new edit for a
            // value that is already right.
            EXPECT_EQ(t.host_writes(k).size(), 1u) << "repaired once";
            return;
        }
    }
    FAIL() << "no choice parameter with three entries";
}

TEST(SarnetEnginePanel, EveryEngineDrawsWithBalancedGestures) {
    for (unsigned e = 1; e < dsp::Engine::count; ++e) {
        const dsp::Engine engine = *dsp::Engine::from_index(e);
        Tools t(engine);
        // The free-note control is drawn only while the oscillator runs free, so the list of
        // engines that have one can be checked only in this mode.
        t.controls.running.set_plain_value(true);
        t.frames();
        EXPECT_NE(t.drawn.find(std::string(engine_ui::first_button_label(engine))), nullptr);
        // The conditions here use engine indices: 1 is Kick Foundry, 2 is Chain, 5 is Snowflake
        // and 17 is Percolation. A new engine, or another order, has to be carried into each of
        // them.
        const bool keys = e == 2 || e == 5 || e >= 9;
        EXPECT_EQ(t.drawn.find("key C3") != nullptr, keys) << e;
        EXPECT_EQ(t.drawn.find("Load seed") != nullptr, e == 2 || e == 3 || e == 5 || e == 17);
        EXPECT_EQ(t.drawn.find("step 1") != nullptr, e == 1);
        EXPECT_EQ(t.drawn.find("Free note") != nullptr,
                  e == 2 || e == 5 || e == 9 || e == 10 || e == 13 || e == 18);
        EXPECT_EQ(engine_ui::footer_line(engine).empty(), e >= 9);
        // Drag across the visual and off it.
        const engine_ui::DrawnItem visual = t.item("visual");
        // Ends 40 points outside the visual, so the release happens where the visual is not under
        // the pointer and must still close whatever the drag opened.
        t.imgui.drag(visual.centre(), {visual.max.x + 40.0f, visual.min.y - 40.0f}, 5,
                     [&t] { t.body(); });
        t.frames();
        EXPECT_TRUE(t.host->balanced()) << e;
        EXPECT_FALSE(t.ui.contact_drag_start.has_value());
    }
}

TEST(SarnetEnginePanel, ContactDragPlaysTheFirstTwoParametersAndEndsWithTheWindow) {
    Tools t(dsp::Engine::Contact);
    t.param(0).set_plain_value(0.5f);
    t.param(1).set_plain_value(0.5f);
    t.frames();
    const engine_ui::DrawnItem visual = t.item("visual");
    const float w = visual.max.x - visual.min.x;
    const ImVec2 from = visual.centre();
    // Pressing at the centre gives the drag its starting point; the values then follow the
    // distance from there and not the pointer's place in the visual.
    t.imgui.mouse_move(from);
    t.imgui.frame([&t] { t.body(); });
    t.imgui.mouse_button(0, true);
    t.imgui.frame([&t] { t.body(); });
    ASSERT_TRUE(t.ui.contact_drag_start.has_value());
    t.imgui.mouse_move({from.x + 0.12f * w, from.y - 40.0f});
    t.imgui.frame([&t] { t.body(); });
    // 0.12 of the width to the right and 40 points up each add 0.25 to the 0.5 set at the start.
    // Upward movement adds, although screen y falls.
    EXPECT_NEAR(t.param(0).value(), 0.75f, 0.01f);
    EXPECT_NEAR(t.param(1).value(), 0.75f, 0.01f);
    // The window closes mid-drag: nothing stays open, the start is gone
    // the next time the visual is drawn.
    t.shown = false;
    // The visual is not drawn, so end_untouched is what closes both parameters' gestures while the
    // button is still down.
    t.imgui.frame([&t] { t.body(); });
    EXPECT_TRUE(t.host->balanced());
    EXPECT_EQ(t.gestures.open_count(), 0u);
    // Released while the window is hidden, so the visual never sees the release. It has to notice
    // at its next draw that the button is up and drop the old start, or a later drag would be
    // measured from it.
    t.imgui.mouse_button(0, false);
    t.shown = true;
    t.frames();
    EXPECT_FALSE(t.ui.contact_drag_start.has_value());
    EXPECT_TRUE(t.host->balanced());
}

} // namespace
} // namespace quillory::ui::sarnet
