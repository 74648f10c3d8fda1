// The rack connections window: the source and target lists, and the
// gestures its rows send when a pointer works them.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "src/caldris/caldris_controls.hpp"
#include "src/ferrant/rack_targets.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/rack/connections_routes.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/rack/tests/overview_probe.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace testing {
// Internal linkage: other checks in this program print gestures too.
static void PrintTo(const RecordingContext::Gesture& g, std::ostream* out) {
    // The call's numeric value indexes this table, so the words must stand in the order of the
    // enumerators of RecordingContext::Call.
    const char* calls[] = {"begin", "set", "end"};
    *out << calls[static_cast<int>(g.call)] << ' ' << g.id;
    // The value is printed for a set alone; the begin and end gestures expected in these tests
    // carry a plain 0.
    if (g.call == RecordingContext::Call::Set) *out << ' ' << g.value;
}
} // namespace testing
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
using Gesture = RecordingContext::Gesture;

// Pins each module's source list by its length and both ends, then checks that its keys are in
// range and distinct. The stored link holds the key, not the list position, so a changed key would
// alter what an existing route means.
TEST(ConnectionLists, SourcesByModule) {
    struct Case {
        std::size_t module;
        std::size_t count;
        Choice first;
        Choice last;
    };
    // The last key is not the length minus one, because the lists are not sorted by key: the 38
    // Ferrant entries use keys 0 to 37 but end with 37, 35, 36.
    const Case cases[] = {
        {rack::kFerrant1, 38, {0, "Envelope 1"}, {36, "Input amplitude"}},
        {rack::kFerrant2, 38, {0, "Envelope 1"}, {36, "Input amplitude"}},
        {rack::kSarnet, 12, {0, "Envelope 1"}, {35, "Output audio"}},
        {rack::kSelvane, 3, {35, "Output audio"}, {38, "Limiter reduction"}},
        {rack::kCaldris, 9, {35, "Output audio"}, {44, "Limiter attenuation"}},
    };
    for (const Case& c : cases) {
        const ChoiceList list = sources(c.module);
        // This has to stop the test on a mismatch, since front() and back() below need a list that
        // is not empty.
        ASSERT_EQ(list.size(), c.count) << c.module;
        EXPECT_EQ(list.front(), c.first) << c.module;
        EXPECT_EQ(list.back(), c.last) << c.module;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_LT(list[i].key, rack::Connections::kSources);
            // Each pair is compared once. A repeated key would make a lookup by key ambiguous.
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                EXPECT_NE(list[i].key, list[j].key) << c.module << ": " << list[i].name;
            }
        }
    }
    // Modules are numbered 0 to 4, so 5 is the first index without a list.
    EXPECT_TRUE(sources(5).empty());

    // The Ferrant list in order: envelopes, LFOs, audio taps, then each
    // oscillator's two heads with colour and channels, then the inputs.
    const ChoiceList ferrant = sources(rack::kFerrant1);
    // Counting the six heads from 0, a head's colour has key 8 + head and its channels start at 14
    // + 3 * head. Oscillator A head B is head 1, which gives 9 for the colour and 17, 18, 19 for
    // red, green and blue.
    const std::vector<Choice> expected_start = {{0, "Envelope 1"},
                                                {1, "Envelope 2"},
                                                {2, "Envelope 3"},
                                                {3, "Envelope 4"},
                                                {4, "LFO 1"},
                                                {5, "LFO 2"},
                                                {6, "LFO 3"},
                                                {7, "LFO 4"},
                                                {32, "Oscillator A audio"},
                                                {33, "Oscillator B audio"},
                                                {34, "Oscillator C audio"},
                                                {8, "Osc A head A color"},
                                                {14, "Osc A head A red"},
                                                {15, "Osc A head A green"},
                                                {16, "Osc A head A blue"},
                                                {9, "Osc A head B color"},
                                                {17, "Osc A head B red"},
                                                {18, "Osc A head B green"},
                                                {19, "Osc A head B blue"},
                                                {10, "Osc B head A color"},
                                                {20, "Osc B head A red"}};
    // The first 21 entries are 8 envelopes and LFOs, 3 audio taps, 4 entries for each head of
    // oscillator A and the first 2 of oscillator B.
    EXPECT_EQ(std::vector<Choice>(ferrant.begin(), ferrant.begin() + 21), expected_start);
    const std::vector<Choice> expected_end = {{13, "Osc C head B color"}, {29, "Osc C head B red"},
                                              {30, "Osc C head B green"}, {31, "Osc C head B blue"},
                                              {37, "Input pitch"},        {35, "Output audio"},
                                              {36, "Input amplitude"}};
    EXPECT_EQ(std::vector<Choice>(ferrant.end() - 7, ferrant.end()), expected_end);
    // Sarnet shares the first eleven.
    const ChoiceList sarnet = sources(rack::kSarnet);
    // Sarnet's twelfth and last entry is "Output audio", which the table above checks, so its
    // whole list is covered.
    EXPECT_TRUE(std::equal(sarnet.begin(), sarnet.begin() + 11, ferrant.begin()));
}

// Pins the target lists, whose keys are what a link stores. Four of the modules have a fixed list
// here, while Sarnet's depends on the engines its oscillators run.
TEST(ConnectionLists, TargetsByModule) {
    auto rack = rack::Rack::create(true);

    for (std::size_t slot : {rack::kFerrant1, rack::kFerrant2}) {
        const ChoiceList list = targets(*rack, slot);
        ASSERT_EQ(list.size(), ferrant::kRackTargets.size());
        // The list has to mirror ferrant::kRackTargets entry by entry, with the id as key and the
        // text as name; both Ferrant slots share that one table.
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].key, ferrant::kRackTargets[i].id);
            EXPECT_EQ(list[i].name, ferrant::kRackTargets[i].text);
        }
        EXPECT_EQ(choice_name(list, 1), "A Rate");
        EXPECT_EQ(choice_name(list, 29), "Master");
        EXPECT_EQ(list.back(), (Choice{65282, "Oscillator C Audio FM"}));
    }

    const ChoiceList caldris = targets(*rack, rack::kCaldris);
    ASSERT_EQ(caldris.size(), 27u);
    EXPECT_EQ(caldris.front(), (Choice{12, "Q: Decay"}));
    EXPECT_EQ(caldris.back(), (Choice{76, "T: Input"}));
    for (const Choice& c : caldris) {
        // A Caldris key is one more than the number rack_target_supported takes: "Q: Decay" has
        // key 12 and is asked about as 11.
        EXPECT_TRUE(caldris::rack_target_supported(c.key - 1)) << c.name;
    }
    const std::vector<std::string> realm_r = {"R: Decay",     "R: Damping", "R: Motion", "R: Drive",
                                              "R: Character", "R: Wet",     "R: Output"};
    // The seven keys from 32 to 38 are consecutive, so k - 32 indexes the names: key 34 is entry
    // 2, "R: Motion".
    for (std::uint32_t k = 32; k <= 38; ++k) EXPECT_EQ(choice_name(caldris, k), realm_r[k - 32]);

    const std::vector<Choice> selvane = {{1, "Input Trim"},
                                         {2, "Output Trim"},
                                         {3, "Mix"},
                                         {4, "Tape Drive"},
                                         {5, "Bias"},
                                         {6, "Temperature"},
                                         {7, "Tape Color"},
                                         {8, "Transformer Drive"},
                                         {9, "Transformer Tone"},
                                         {10, "Ceiling"},
                                         {11, "Release"}};
    EXPECT_EQ(targets(*rack, rack::kSelvane), selvane);

    // The Sarnet tree's targets: the 27 destinations, then each oscillator's
    // engine parameters and its audio phase input.
    const ChoiceList sarnet = targets(*rack, rack::kSarnet);
    // Beyond the 27 destinations this leaves 35 entries for the three oscillators: one audio phase
    // input each and 32 engine parameters in total.
    ASSERT_EQ(sarnet.size(), 62u);
    EXPECT_EQ(sarnet.front(), (Choice{1, "Oscillator A Level"}));
    EXPECT_EQ(choice_name(sarnet, 65921), "Oscillator A / Learning Oscillator / Frequency");
    EXPECT_EQ(choice_name(sarnet, 67586), "Oscillator B / Memory Material / Rate");
    // A key has a meaning only within its module's list: 65282 is "Oscillator C Audio FM" for a
    // Ferrant slot and the audio phase input of oscillator C here.
    EXPECT_EQ(sarnet.back(), (Choice{65282, "Oscillator C / Audio phase input"}));
    // They follow the engine an oscillator runs now.
    ASSERT_TRUE(rack->sarnet->instances[0]->engine.set_plain_value(1));
    EXPECT_EQ(choice_name(targets(*rack, rack::kSarnet), 65569),
              "Oscillator A / Kick Foundry / Body");
    // A key of the previous engine is no longer listed, so a route that still stores it shows this
    // name.
    EXPECT_EQ(choice_name(targets(*rack, rack::kSarnet), 65921), "Unavailable");
    EXPECT_TRUE(targets(*rack, 5).empty());
}

TEST(ConnectionLists, KeysOutsideTheListAreUnavailable) {
    auto rack = rack::Rack::create(false);
    struct Case {
        ChoiceList list;
        std::uint32_t key;
        const char* name;
    };
    // The keys lie at the edges of the lists or belong to another one: 37 exists for Ferrant but
    // not for Sarnet, 28 follows Sarnet's 27 plain destinations, and 11 comes just before
    // Caldris's first key, 12.
    const Case cases[] = {
        {sources(rack::kFerrant1), 37, "Input pitch"},
        {sources(rack::kSarnet), 37, "Unavailable"},
        {sources(rack::kSelvane), 0, "Unavailable"},
        {targets(*rack, rack::kSarnet), 12, "FM A \u2192 B"},
        {targets(*rack, rack::kSarnet), 28, "Unavailable"},
        {targets(*rack, rack::kSarnet), 65569, "Unavailable"},
        {targets(*rack, rack::kCaldris), 11, "Unavailable"},
        {targets(*rack, rack::kCaldris), 13, "Q: Interference"},
        {targets(*rack, rack::kFerrant2), 72, "Unavailable"},
    };
    for (const Case& c : cases) EXPECT_EQ(choice_name(c.list, c.key), c.name) << c.key;
}

// The module at the other end is left out of the offer, whether or not it is loaded. Adding a
// route depends on the number of loaded modules alone: with just module 4 on and 0 excluded, 4 is
// offered, yet no route can be added because two different modules are needed.
TEST(ConnectionLists, RouteEndsAreOfferedOnlyLoadedModulesOtherThanTheOtherEnd) {
    struct Case {
        std::vector<std::size_t> loaded;
        std::size_t excluded;
        std::vector<std::size_t> offered;
        bool can_add;
    };
    const Case cases[] = {
        {{0, 3, 4}, 3, {0, 4}, true},
        {{0, 3, 4}, 0, {3, 4}, true},
        {{0, 1, 2, 3, 4}, 2, {0, 1, 3, 4}, true},
        {{4}, 0, {4}, false},
        {{4}, 4, {}, false},
        {{}, 0, {}, false},
    };
    for (const Case& c : cases) {
        auto rack = rack::Rack::create(false);
        for (std::size_t m = 0; m < 5; ++m) {
            // Each module is set explicitly, on or off, so the case does not depend on what a new
            // rack has switched on.
            rack->load(m).set_plain_value(std::count(c.loaded.begin(), c.loaded.end(), m) > 0);
        }
        EXPECT_EQ(offered_modules(*rack, c.excluded), c.offered);
        EXPECT_EQ(can_add_connection(*rack), c.can_add);
    }
}

// One complete edit of a host parameter as the recorder sees it: begin, set to the normalised
// value, end. The zeros matter, because whole gestures are compared.
std::vector<Gesture> triple(const std::string& id, float value) {
    return {{Call::Begin, id, 0.0f}, {Call::Set, id, value}, {Call::End, id, 0.0f}};
}

// Joins the edits in the order given, so a comparison checks their order as well: five pairs
// become fifteen gestures.
std::vector<Gesture> triples(std::initializer_list<std::pair<std::string, float>> sets) {
    std::vector<Gesture> out;
    for (const auto& [id, value] : sets) {
        for (const Gesture& g : triple(id, value)) out.push_back(g);
    }
    return out;
}

// Draws the connections body in a headless ImGui window and finds its controls by probing, so
// tests click what is really on screen instead of fixed coordinates. The rack is declared before
// the host because the host is built from it. The frame callbacks hold a pointer to this object,
// so it must stay in place while they are in use.
struct ConnectionsWindow {
    static inline const ImVec2 kSize{1100, 700};
    testing::HeadlessImGui gui{kSize};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(false);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    UiState state;

    // fit: open as the frame loop does, 900 wide and as tall as the content.
    explicit ConnectionsWindow(std::initializer_list<std::size_t> loaded, bool context = true,
                               bool fit = false)
        : fit(fit) {
        // The modules are switched before the first frame, so no frame is drawn with a different
        // set.
        for (std::size_t m = 0; m < 5; ++m) {
            rack->load(m).set_plain_value(std::count(loaded.begin(), loaded.end(), m) > 0);
        }
        state.rack = rack;
        // The host exists even when the state is given no context, so a test can still check that
        // nothing was recorded.
        if (context) state.context = host;
        state.fonts = gui.fonts();
        state.connections_open = true;
        // Several frames are drawn so that sizes and layout have settled before a test probes for
        // controls.
        for (int i = 0; i < 3; ++i) gui.frame(body());
    }

    bool fit = false;
    // The window is drawn only while shown.
    bool shown = true;

    probe::Body body() {
        return [this] {
            if (!shown) return;
            ImGui::SetNextWindowPos({0, 0});
            if (fit) {
                // A height of 0 lets ImGui fit the window to its content. The condition applies
                // this when the window appears, so routes added while it stays open do not set the
                // size again; a test hides the window and shows it once more.
                ImGui::SetNextWindowSize({900, 0}, ImGuiCond_Appearing);
            } else {
                ImGui::SetNextWindowSize(kSize);
            }
            ImGui::Begin("Rack connections", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                             (fit ? 0 : ImGuiWindowFlags_NoResize) |
                             ImGuiWindowFlags_NoSavedSettings);
            connections_body(state);
            ImGui::End();
        };
    }

    // Top to bottom along the left edge: "Show all modules", then each row's
    // "from" drop-down.
    std::vector<probe::Run> left_column() {
        return probe::runs_along(gui, {30, 0}, {30, kSize.y}, 3, body());
    }
    std::vector<probe::Run> along(float y) {
        return probe::runs_along(gui, {0, y}, {kSize.x, y}, 3, body());
    }
    // The controls of the k-th listed route: from, source, to, target,
    // depth, remove.
    std::vector<probe::Run> row(std::size_t k) {
        const auto column = left_column();
        // The first entry is "Show all modules", so route k sits at entry k + 1 and needs at least
        // k + 2 entries. A missing row gives an empty result, which callers catch by checking for
        // six controls.
        if (column.size() < k + 2) return {};
        return along(column[k + 1].centre().y);
    }
    // One entry is taken off for "Show all modules", so the window has to be shown when this is
    // called.
    std::size_t listed_routes() { return left_column().size() - 1; }

    // The open drop-down's entries in view, top to bottom.
    std::vector<probe::Run> popup_entries() {
        // A click only asks for the drop-down; one more frame gives its window a position and size
        // to probe.
        gui.frame(body());
        const ImGuiWindow* popup = open_popup();
        if (popup == nullptr) return {};
        const float x = popup->Pos.x + 20;
        return probe::runs_along(gui, {x, popup->Pos.y + 1}, {x, popup->Pos.y + popup->Size.y - 1},
                                 2, body());
    }
    ImGuiWindow* open_popup() const {
        const ImGuiContext& g = *gui.context();
        // The last entry of the stack is the innermost open popup. Its window may still be null
        // before the popup is first drawn, which popup_entries treats as nothing open.
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    // The identities of the entries: a module drop-down's by their names,
    // a key drop-down's by list position and name.
    ImGuiID module_entry(const char* name) const { return open_popup()->GetID(name); }
    ImGuiID key_entry(const ChoiceList& list, std::uint32_t key) const {
        // The key must be in the list, because the entry found is dereferenced below without a
        // check.
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const Choice& c) { return c.key == key; });
        const int index = static_cast<int>(it - list.begin());
        // This repeats ImGui's own identity rule: the inner hash is what PushID(index) puts on the
        // stack, and the outer one is the label hashed under it. If the drop-down pushed anything
        // else around its entries, choose() would find no match.
        return ImHashStr(it->name.c_str(), 0,
                         ImHashData(&index, sizeof(index), open_popup()->IDStack.back()));
    }

    // Opens the drop-down of the first route's cell (0 from, 1 source, 2 to,
    // 3 target) and returns the entries in view.
    std::vector<probe::Run> open(std::size_t cell) {
        const auto controls = row(0);
        if (controls.size() != 6) return {};
        gui.click(controls[cell].centre(), body());
        return popup_entries();
    }
    // Clicks the entry with the identity; false when it is not in view.
    bool choose(const std::vector<probe::Run>& entries, ImGuiID id) {
        for (const probe::Run& e : entries) {
            if (e.id != id) continue;
            gui.click(e.centre(), body());
            // A pick counts as done only if it also closed the drop-down; a click that left it
            // open reports false.
            return open_popup() == nullptr;
        }
        return false;
    }
    bool pick_key(std::size_t cell, const ChoiceList& list, std::uint32_t key) {
        const auto entries = open(cell);
        // The drop-down has to be open before key_entry runs, since that reads the popup's ID
        // stack; the && keeps this order and stops when nothing opened.
        return !entries.empty() && choose(entries, key_entry(list, key));
    }
};

TEST(ConnectionsWindow, AddConnectionLinksTheFirstTwoLoadedModulesOnce) {
    ConnectionsWindow w({rack::kFerrant1, rack::kCaldris});
    // "Add connection" stands on the same line as "Show all modules", so probing along that height
    // finds it as the second button.
    const auto buttons = w.along(w.left_column().at(0).centre().y);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(w.listed_routes(), 0u);

    w.gui.click(buttons[1].centre(), w.body());
    // This refers to the live link, so the values read below are those left by the click.
    const rack::Link& link = w.rack->connections->link(0);
    EXPECT_TRUE(link.enabled.value());
    EXPECT_EQ(link.source_module.value(), 0);
    EXPECT_EQ(link.source.value(), 0); // "Envelope 1"
    EXPECT_EQ(link.target_module.value(), 4);
    EXPECT_EQ(link.target.value(), 12); // "Q: Decay"
    EXPECT_FLOAT_EQ(link.depth.value(), 0.25f);
    EXPECT_TRUE(w.host->balanced());
    EXPECT_EQ(w.listed_routes(), 1u);

    // The same first source and first target are already linked, so a second click has to send
    // nothing and leave link 1 off.
    w.host->gestures.clear();
    w.gui.click(buttons[1].centre(), w.body());
    EXPECT_TRUE(w.host->gestures.empty());
    EXPECT_FALSE(w.rack->connections->link(1).enabled.value());
    EXPECT_EQ(w.listed_routes(), 1u);
}

TEST(ConnectionsWindow, AddConnectionFromZephylOneReachesTheFirstSarnetTarget) {
    ConnectionsWindow w({rack::kFerrant1, rack::kSarnet});
    const auto buttons = w.along(w.left_column().at(0).centre().y);
    ASSERT_EQ(buttons.size(), 2u);
    w.gui.click(buttons[1].centre(), w.body());
    const rack::Link& link = w.rack->connections->link(0);
    EXPECT_TRUE(link.enabled.value());
    EXPECT_EQ(link.source_module.value(), 0);
    EXPECT_EQ(link.target_module.value(), 2);
    // The new route takes the first key of the target module's own list: 1 for Sarnet, but 12 for
    // Caldris in the test before.
    EXPECT_EQ(link.target.value(), 1);
    EXPECT_EQ(choice_name(targets(*w.rack, rack::kSarnet), 1), "Oscillator A Level");
    EXPECT_TRUE(w.host->balanced());
    EXPECT_EQ(w.listed_routes(), 1u);
}

TEST(ConnectionsWindow, WithoutTwoModulesOrAHostContextNothingIsAddedOrListed) {
    struct Case {
        std::initializer_list<std::size_t> loaded;
        bool context;
    };
    const Case cases[] = {{{rack::kCaldris}, true}, {{rack::kFerrant1, rack::kCaldris}, false}};
    for (const Case& c : cases) {
        ConnectionsWindow w(c.loaded, c.context);
        // A route that is on, to show whether rows are listed.
        rack::HostGestures gestures(*w.host);
        // The fields start with source module, target module, source key and target key: "Output
        // audio" of Selvane to "Q: Decay" of Caldris. Selvane is switched off in the first case,
        // and the row is listed all the same.
        ASSERT_TRUE(w.rack->connections->connect({3, 4, 35, 12, 0, 0}, gestures));
        // Making the route was recorded too; clearing the record leaves only what the clicks below
        // send.
        w.host->gestures.clear();

        const auto column = w.left_column();
        ASSERT_GE(column.size(), 1u);
        const auto buttons = w.along(column[0].centre().y);
        // "Show all modules", and "Add connection" only with a context.
        ASSERT_EQ(buttons.size(), c.context ? 2u : 1u);
        EXPECT_EQ(column.size(), c.context ? 2u : 1u);
        // Disabled with one module.
        if (c.context) w.gui.click(buttons[1].centre(), w.body());
        EXPECT_TRUE(w.host->gestures.empty());
        // Opening the overview needs no host, so this button has to work in both cases.
        w.gui.click(buttons[0].centre(), w.body());
        EXPECT_TRUE(w.state.overview_open);
    }
}

// Picking another module for one end rewrites that end's module, generation and key. The route is
// switched off first and on last, so it is not live while the three disagree.
TEST(ConnectionsWindow, MovingARouteEndSendsFiveGesturesAndKeepsItOn) {
    struct Case {
        const char* what;
        std::size_t cell; // 0 "from", 2 "to"
        std::vector<const char*> offered;
        std::vector<Gesture> expected;
    };
    // Values reach the host normalised: module 3 on the range 0 to 4 is 3 / 4.
    const float selvane = 0.75f;
    const float generation = 7.0f / 2147483647.0f;
    // The key becomes the first one of the new module's list, 1 as a target but 35 as a source,
    // since Selvane's sources begin with "Output audio". Each offer leaves out the module at the
    // other end and the two that are off.
    const Case cases[] = {
        {"target to Selvane",
         2,
         {"SELVANE", "CALDRIS"},
         triples({{"link_enabled_1", 0.0f},
                  {"link_target_module_1", selvane},
                  {"link_target_generation_1", generation},
                  {"link_target_1", 1.0f / 131071.0f},
                  {"link_enabled_1", 1.0f}})},
        {"source to Selvane",
         0,
         {"ZEPHYL 1", "SELVANE"},
         triples({{"link_enabled_1", 0.0f},
                  {"link_source_module_1", selvane},
                  {"link_source_generation_1", generation},
                  {"link_source_1", 35.0f / 63.0f},
                  {"link_enabled_1", 1.0f}})},
    };
    for (const Case& c : cases) {
        // Envelope 1 of ZEPHYL 1 to "Q: Decay" of Caldris; ZEPHYL 2 and
        // SARNET are off.
        ConnectionsWindow w({rack::kFerrant1, rack::kSelvane, rack::kCaldris});
        rack::HostGestures gestures(*w.host);
        ASSERT_TRUE(w.rack->connections->connect({0, 4, 0, 12, 0, 0}, gestures));
        // A number other than 0 shows that the route takes the module's present generation, not
        // the 0 it was connected with.
        w.rack->connections->generation(rack::kSelvane).set_plain_value(7);
        w.host->gestures.clear();

        const auto entries = w.open(c.cell);
        ASSERT_EQ(entries.size(), c.offered.size()) << c.what;
        // The identities are compared by position, so the order of the offer is checked and not
        // just its content.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].id, w.module_entry(c.offered[i])) << c.what << ' ' << i;
        }
        ASSERT_TRUE(w.choose(entries, w.module_entry("SELVANE"))) << c.what;

        EXPECT_EQ(w.host->gestures, c.expected) << c.what;
        EXPECT_TRUE(w.host->balanced());
        EXPECT_TRUE(w.rack->connections->link(0).enabled.value());
        // The pair counts outgoing routes first and incoming ones second, so Selvane as the new
        // source gives {1, 0}.
        EXPECT_EQ(w.rack->connections->connected(rack::kSelvane),
                  (c.cell == 0 ? std::pair<std::size_t, std::size_t>{1, 0}
                               : std::pair<std::size_t, std::size_t>{0, 1}))
            << c.what;
        EXPECT_EQ(w.listed_routes(), 1u);
    }
    // Moved to Selvane, the target names its first control.
    auto rack = rack::Rack::create(false);
    RecordingContext host(*rack);
    rack::HostGestures gestures(host);
    ASSERT_TRUE(rack->connections->connect({0, 4, 0, 12, 0, 0}, gestures));
    // Here the function behind the drop-down is called directly on link 0, with no window drawn.
    point_target(*rack, 0, rack::kSelvane, gestures);
    EXPECT_EQ(choice_name(targets(*rack, rack::kSelvane),
                          static_cast<std::uint32_t>(rack->connections->link(0).target.value())),
              "Input Trim");
    // A module without targets keeps the stored key.
    point_target(*rack, 0, rack::kSarnet, gestures);
    EXPECT_EQ(rack->connections->link(0).target.value(), 1);
    EXPECT_EQ(rack->connections->link(0).target_module.value(), 2);
}

TEST(ConnectionsWindow, PickingAnotherKeySendsOneGestureAndTheSameKeyNone) {
    ConnectionsWindow w({rack::kFerrant1, rack::kCaldris});
    rack::HostGestures gestures(*w.host);
    ASSERT_TRUE(add_connection(*w.rack, gestures));
    w.host->gestures.clear();
    // The lists serve to work out the identities of the entries; the new route starts at source 0
    // and target 12, the first of each.
    const ChoiceList caldris = targets(*w.rack, rack::kCaldris);
    const ChoiceList ferrant = sources(rack::kFerrant1);

    ASSERT_TRUE(w.pick_key(3, caldris, 13)); // "Q: Interference"
    // A target key is normalised over 131071 and a source key over 63, so key 13 arrives as 13 /
    // 131071. The route is not switched off for a change of key.
    EXPECT_EQ(w.host->gestures, triple("link_target_1", 13.0f / 131071.0f));
    w.host->gestures.clear();
    // The click must still close the drop-down, or pick_key would report false, but an unchanged
    // key sends nothing to the host.
    ASSERT_TRUE(w.pick_key(3, caldris, 13)); // the current one
    EXPECT_TRUE(w.host->gestures.empty());
    ASSERT_TRUE(w.pick_key(1, ferrant, 4)); // "LFO 1"
    EXPECT_EQ(w.host->gestures, triple("link_source_1", 4.0f / 63.0f));
    // Changing the source leaves the target chosen before it alone.
    EXPECT_EQ(w.rack->connections->link(0).target.value(), 13);
}

TEST(ConnectionsWindow, DraggingTheDepthSendsOneTriplePerChangedFrame) {
    ConnectionsWindow w({rack::kFerrant1, rack::kCaldris});
    rack::HostGestures gestures(*w.host);
    ASSERT_TRUE(add_connection(*w.rack, gestures));
    const auto controls = w.row(0);
    ASSERT_EQ(controls.size(), 6u);
    w.host->gestures.clear();

    // Holds the total number of gestures recorded by the end of each drawn frame; the difference
    // between neighbours is what one frame sent.
    std::vector<std::size_t> after_frame;
    const probe::Body body = w.body();
    const probe::Body counted = [&] {
        body();
        after_frame.push_back(w.host->gestures.size());
    };
    const ImVec2 from = controls[4].centre();
    // The drag ends 2 points inside the control's left edge, which is already enough to reach the
    // lowest depth, -1.
    w.gui.drag(from, {controls[4].first.x + 2, from.y}, 8, counted);
    // Held still afterwards: nothing more.
    w.gui.frame(counted);

    std::size_t changed_frames = 0;
    std::size_t seen = 0;
    float previous = 1.0f;
    for (std::size_t n : after_frame) {
        // Cuts out the gestures of one frame, from the previous total up to this one.
        const std::vector<Gesture> frame(w.host->gestures.begin() + seen,
                                         w.host->gestures.begin() + n);
        seen = n;
        if (frame.empty()) continue;
        ++changed_frames;
        // Two edits in one frame, or an edit left open into the next, would give another size
        // here.
        ASSERT_EQ(frame.size(), 3u);
        EXPECT_EQ(frame[0], (Gesture{Call::Begin, "link_depth_1", 0.0f}));
        EXPECT_EQ(frame[1].call, Call::Set);
        EXPECT_EQ(frame[1].id, "link_depth_1");
        EXPECT_EQ(frame[2], (Gesture{Call::End, "link_depth_1", 0.0f}));
        EXPECT_LT(frame[1].value, previous); // each frame moved further left
        previous = frame[1].value;
    }
    // A lower bound is used because a frame may leave the depth unchanged and then sends nothing.
    EXPECT_GE(changed_frames, 6u);
    // The last entry comes from the extra frame without movement, so an equal total shows that it
    // sent nothing.
    EXPECT_EQ(after_frame.back(), after_frame[after_frame.size() - 2]);
    EXPECT_FLOAT_EQ(w.rack->connections->link(0).depth.value(), -1.0f);
}

TEST(ConnectionsWindow, OpeningWithoutAHeightShowsEveryRoute) {
    ConnectionsWindow w({rack::kFerrant1, rack::kCaldris}, true, true);
    // Drawing a frame without the window makes ImGui treat its return as appearing, and the height
    // is then fitted anew to the six routes added meanwhile.
    w.shown = false;
    w.gui.frame(w.body());
    rack::HostGestures gestures(*w.host);
    for (std::uint32_t source = 0; source < 6; ++source) {
        // The routes differ in their source key alone, which is enough for each to take a link of
        // its own.
        ASSERT_TRUE(w.rack->connections->connect({0, 4, source, 12, 0, 0}, gestures));
    }
    w.shown = true;
    for (int i = 0; i < 3; ++i) w.gui.frame(w.body());
    EXPECT_EQ(w.listed_routes(), 6u);
}

TEST(ConnectionsWindow, RemoveSwitchesTheRouteOffAndItLeavesTheList) {
    ConnectionsWindow w({rack::kFerrant1, rack::kCaldris});
    rack::HostGestures gestures(*w.host);
    ASSERT_TRUE(add_connection(*w.rack, gestures));
    const auto controls = w.row(0);
    ASSERT_EQ(controls.size(), 6u);
    w.host->gestures.clear();

    w.gui.click(controls[5].centre(), w.body());
    // Removal is a single edit of the enabled switch; the other fields keep their values, as the
    // target of 12 below shows.
    EXPECT_EQ(w.host->gestures, triple("link_enabled_1", 0.0f));
    EXPECT_EQ(w.listed_routes(), 0u);
    EXPECT_EQ(w.rack->connections->link(0).target.value(), 12);
    // Its slot is the one the next connection takes.
    ASSERT_TRUE(add_connection(*w.rack, gestures));
    // Link 0 is on again, so the search for a free link starts with the one just switched off and
    // does not move on to link 1.
    EXPECT_TRUE(w.rack->connections->link(0).enabled.value());
}

} // namespace
} // namespace quillory::ui
