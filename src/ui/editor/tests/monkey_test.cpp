// The whole editor driven by a restless user and a busy host, headless over a
// real rack: for each panel and a few fixed seeds, random pointer moves,
// presses, drags, double-clicks, wheel turns and keys, interleaved with host
// automation to random values (engine, oscillator and patch switches among
// them), the host context dropped and restored, the panel hidden and shown,
// window size and scale changes, state loads and the window closed and
// opened again. Whatever happens, nothing crashes, no value sent is outside
// 0..1 or not finite, no gesture begins without a context, every value is
// set inside its own gesture, and once the panel is off the screen (or its
// window closed) every gesture begun has ended exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "framework/params/plugin_state.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/frame_loop.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/environment.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui {
namespace {

using Call = testing::RecordingContext::Call;

struct MonkeyCase {
    std::string name;
    // The modules switched on; the first is focused.
    std::vector<std::size_t> on;
    // The rack view: the overview and connections windows come and go.
    bool rack_view = false;
    // The instrument class, or the effect class.
    bool instrument = true;
    std::uint32_t seed = 0;
    int frames = 0;
};

void PrintTo(const MonkeyCase& c, std::ostream* out) {
    *out << c.name;
}

std::string case_name(const ::testing::TestParamInfo<MonkeyCase>& info) {
    return info.param.name;
}

// Whether a host change to this parameter switches what a panel shows.
bool is_switch(const std::string& id) {
    for (const char* word : {"engine", "osc", "patch", "mode", "type", "load", "order", "algo"}) {
        if (id.find(word) != std::string::npos) return true;
    }
    return false;
}

class Monkey {
  public:
    explicit Monkey(const MonkeyCase& c)
        : case_(c), random_(c.seed), rack_(rack::Rack::create(c.instrument)),
          size_(std::make_shared<EditorSize>(initial_size(*rack_))),
          context_(std::make_shared<testing::RecordingContext>(*rack_)), imgui_({1040, 718}, true) {
        for (std::size_t m = 0; m < rack::kModuleCount; ++m) rack_->load(m).set_plain_value(false);
        for (std::size_t m : c.on) rack_->load(m).set_plain_value(true);
        for (const fw::ParamEntry& e : rack_->param_map()) {
            params_.push_back({e.id, e.param});
            if (is_switch(e.id)) switches_.push_back({e.id, e.param});
        }
        saved_.push_back(context_->get_state());
        open_window();
    }

    void run() {
        for (int f = 0; f < case_.frames && !::testing::Test::HasFatalFailure(); ++f) {
            host_event();
            user_event();
            frame();
        }
        // Off the screen: every gesture ends.
        imgui_.mouse_button(0, false);
        imgui_.mouse_button(1, false);
        hide(true);
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_TRUE(context_->balanced()) << "after the panel was hidden";
        EXPECT_FALSE(context_->open_gestures());
        close_window();
        EXPECT_TRUE(context_->balanced()) << "after the window closed";
        // Whatever was saved (a preset named by random typing) stays in a
        // presets folder of the user's data.
        for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path())) {
            if (!e.is_regular_file()) continue;
            const std::string relative = e.path().lexically_relative(home_.path()).string();
            EXPECT_NE(relative.find("Presets/"), std::string::npos) << relative;
        }
    }

  private:
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random_); }
    bool chance(float p) { return unit() < p; }

    void open_window() {
        state_ = make_ui_state(rack_, size_, context_dropped_ ? nullptr : context_);
        hide(hidden_);
        state_->fonts = imgui_.fonts();
        state_->textures = &imgui_.textures();
    }
    void close_window() {
        state_.reset();
        // A window closed with a gesture still open leaves the host waiting.
        check_new_calls();
    }

    void reopen_window() {
        close_window();
        open_window();
    }

    // The chain position of the module under test.
    std::size_t focus_position() const {
        const rack::ChainOrder order = rack_->order();
        for (std::size_t p = 0; p < order.size(); ++p) {
            if (order[p] == case_.on.front()) return p;
        }
        return 0;
    }

    void hide(bool hidden) {
        hidden_ = hidden;
        state_->focus = hidden ? (focus_position() + 1) % rack::kModuleCount : focus_position();
    }

    void drop_context(bool dropped) {
        context_dropped_ = dropped;
        state_->context = dropped ? nullptr : context_;
    }

    void frame() {
        if (!hidden_ && !case_.rack_view) state_->focus = focus_position();
        imgui_.frame([&] { frame_step(*state_, nullptr); });
        check_new_calls();
    }

    // Checks the calls recorded since the last check.
    void check_new_calls() {
        for (; checked_ < context_->gestures.size(); ++checked_) {
            const auto& g = context_->gestures[checked_];
            switch (g.call) {
            case Call::Begin:
                EXPECT_FALSE(context_dropped_) << "begin of " << g.id << " without a context";
                EXPECT_EQ(open_[g.id]++, 0) << g.id << " begun twice";
                break;
            case Call::Set:
                EXPECT_TRUE(std::isfinite(g.value) && g.value >= 0.0f && g.value <= 1.0f)
                    << g.id << " set to " << g.value;
                EXPECT_GT(open_[g.id], 0) << g.id << " set outside a gesture";
                break;
            case Call::End:
                EXPECT_EQ(open_[g.id]--, 1) << g.id << " ended without a begin";
                break;
            }
        }
    }

    void host_event() {
        // A dropped context and a hidden panel come back soon.
        if (context_dropped_ && chance(0.03f)) drop_context(false);
        if (hidden_ && !case_.rack_view && chance(0.03f)) hide(false);
        if (dragging_) gesture_event();
        if (!chance(0.04f)) return;
        switch (roll(10)) {
        case 0:
        case 1:
        case 2: {
            // Automation of any parameter, now and then to an end point.
            auto& [id, p] =
                params_[static_cast<std::size_t>(roll(static_cast<int>(params_.size())))];
            p.set_normalized_value(chance(0.2f) ? static_cast<float>(roll(2)) : unit());
            break;
        }
        case 3:
        case 4: {
            if (switches_.empty()) break;
            auto& [id, p] =
                switches_[static_cast<std::size_t>(roll(static_cast<int>(switches_.size())))];
            // Keep the module under test loaded most of the time.
            if (id.rfind("load", 0) == 0 && chance(0.7f)) break;
            p.set_normalized_value(unit());
            break;
        }
        case 5:
            drop_context(true);
            break;
        case 6:
            if (!case_.rack_view)
                hide(!hidden_);
            else
                state_->focus = static_cast<std::size_t>(roll(rack::kModuleCount));
            if (case_.rack_view) {
                state_->overview_open = chance(0.5f);
                state_->connections_open = chance(0.5f);
            }
            break;
        case 7: {
            // Now and then the window manager shrinks the window below the
            // editor's limits before the host puts them back.
            const bool tiny = chance(0.1f);
            const float w = tiny ? std::floor(unit() * 720.0f) : 720.0f + unit() * 1380.0f;
            const float h = tiny ? std::floor(unit() * 340.0f) : 340.0f + unit() * 1460.0f;
            imgui_.set_display_size({w, h});
            const float scales[] = {1.0f, 1.25f, 1.5f, 2.0f};
            ImGui::GetIO().DisplayFramebufferScale = {scales[roll(4)], scales[roll(4)]};
            size_->resize({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
            break;
        }
        case 8:
            if (chance(0.5f))
                saved_.push_back(context_->get_state());
            else
                context_->set_state(
                    saved_[static_cast<std::size_t>(roll(static_cast<int>(saved_.size())))]);
            break;
        case 9:
            if (chance(0.3f)) reopen_window();
            break;
        }
    }

    // While a drag may hold a gesture open: the host moves the parameter
    // under the pointer, loads a state, drops its context, or the window
    // closes.
    void gesture_event() {
        if (!chance(0.04f)) return;
        switch (roll(4)) {
        case 0:
            for (const auto& [id, n] : open_) {
                if (n <= 0) continue;
                if (const auto p = context_->param(id)) p->set_normalized_value(unit());
            }
            break;
        case 1:
            context_->set_state(
                saved_[static_cast<std::size_t>(roll(static_cast<int>(saved_.size())))]);
            break;
        case 2:
            drop_context(true);
            break;
        case 3:
            if (chance(0.3f)) reopen_window();
            break;
        }
    }

    void user_event() {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const auto anywhere = [&] { return ImVec2{unit() * display.x, unit() * display.y}; };
        if (dragging_) {
            // A drag in progress wanders and ends some time.
            pointer_.x += (unit() - 0.5f) * 60.0f;
            pointer_.y += (unit() - 0.5f) * 60.0f;
            imgui_.mouse_move(pointer_);
            if (chance(0.08f)) {
                imgui_.mouse_button(button_, false);
                dragging_ = false;
            }
            return;
        }
        if (releasing_) {
            imgui_.mouse_button(button_, false);
            releasing_ = false;
            return;
        }
        imgui_.modifiers(chance(0.05f), chance(0.03f), chance(0.02f));
        for (ImGuiKey k : {ImGuiKey_Escape, ImGuiKey_Enter, ImGuiKey_Backspace, ImGuiKey_Tab}) {
            imgui_.key(k, false);
        }
        switch (roll(12)) {
        case 0:
        case 1:
        case 2:
            pointer_ = anywhere();
            imgui_.mouse_move(pointer_);
            break;
        case 3:
        case 4:
            // A click, now and then right-handed.
            pointer_ = anywhere();
            imgui_.mouse_move(pointer_);
            button_ = chance(0.15f) ? 1 : 0;
            imgui_.mouse_button(button_, true);
            releasing_ = true;
            break;
        case 5:
        case 6:
            button_ = chance(0.1f) ? 1 : 0;
            imgui_.mouse_button(button_, true);
            dragging_ = true;
            break;
        case 7:
            // A second press in place: a double-click after a click.
            imgui_.mouse_button(0, true);
            button_ = 0;
            releasing_ = true;
            break;
        case 8:
            imgui_.wheel((unit() - 0.5f) * 6.0f, chance(0.2f) ? unit() - 0.5f : 0.0f);
            break;
        case 9: {
            const ImGuiKey keys[] = {ImGuiKey_Escape, ImGuiKey_Enter, ImGuiKey_Backspace,
                                     ImGuiKey_Tab};
            imgui_.key(keys[roll(4)], true);
            break;
        }
        case 10: {
            const char* text = "Ab 9.5-_/x";
            for (int i = 0, n = 1 + roll(4); i < n; ++i) {
                imgui_.type(static_cast<unsigned char>(text[roll(10)]));
            }
            break;
        }
        case 11:
            if (chance(0.2f)) imgui_.mouse_leave();
            break;
        }
    }

    // Presets saved by the monkey land here, not in the user's folders.
    quillory::testing::TemporaryHome home_;
    // No file dialog or file manager is started: no program is found.
    quillory::testing::ScopedEnvironmentVariable path_{"PATH", home_.path().string()};
    MonkeyCase case_;
    std::mt19937 random_;
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<EditorSize> size_;
    std::shared_ptr<testing::RecordingContext> context_;
    testing::HeadlessImGui imgui_;
    std::unique_ptr<UiState> state_;
    std::vector<std::pair<std::string, fw::ParamPtr>> params_, switches_;
    std::vector<fw::PluginState> saved_;
    std::map<std::string, int> open_;
    std::size_t checked_ = 0;
    bool context_dropped_ = false;
    bool hidden_ = false;
    bool dragging_ = false;
    bool releasing_ = false;
    int button_ = 0;
    ImVec2 pointer_{0.0f, 0.0f};
};

class EditorMonkey : public ::testing::TestWithParam<MonkeyCase> {};

TEST_P(EditorMonkey, SurvivesAndKeepsGesturesBalanced) {
    Monkey(GetParam()).run();
}

std::vector<MonkeyCase> monkey_cases() {
    struct Panel {
        std::string name;
        std::vector<std::size_t> on;
        bool rack_view;
        bool instrument = true;
    };
    const std::vector<Panel> panels = {
        {"RackView",
         {rack::kFerrant1, rack::kFerrant2, rack::kSarnet, rack::kSelvane, rack::kCaldris},
         true},
        {"EffectRackView",
         {rack::kFerrant1, rack::kFerrant2, rack::kSarnet, rack::kSelvane, rack::kCaldris},
         true,
         false},
        {"Caldris", {rack::kCaldris}, false},
        {"Selvane", {rack::kSelvane}, false},
        {"Ferrant1", {rack::kFerrant1}, false},
        {"Ferrant2", {rack::kFerrant2}, false},
        {"Sarnet", {rack::kSarnet}, false},
    };
    std::vector<MonkeyCase> cases;
    for (const Panel& p : panels) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            cases.push_back({p.name + "Seed" + std::to_string(seed), p.on, p.rack_view,
                             p.instrument, seed, 2500});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Panels, EditorMonkey, ::testing::ValuesIn(monkey_cases()), case_name);

} // namespace
} // namespace quillory::ui
