// The editor's cost per frame on the host's GUI thread: the whole frame
// step (rack faceplate, the shown module panel, the rack's windows) run
// headless with the editor's fonts, a texture store that uploads nothing
// and a recording host, from NewFrame to Render. Each case warms up first
// (textures made, text images engraved), so what is measured is a frame
// like every later one; the live cases move the meters and publish a
// Ferrant display frame before every frame. Reported as time per frame, with
// the draw data's vertex, index and command counts of the last frame as
// counters.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <imgui.h>

#include "modules/caldris-dsp/params.hpp"
#include "modules/caldris-dsp/telemetry.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/rack/connections.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/frame_loop.hpp"
#include "src/ui/editor_size.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/ferrant/panels/bottom_panel.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"
#include "src/ui/rack/connections_routes.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace {

namespace rk = quillory::rack;
namespace ui = quillory::ui;

enum class View : std::uint8_t { Focused, Overview, Connections };

struct Setup {
    View view = View::Focused;
    std::size_t module = rk::kFerrant1; // the focused module
    unsigned realm = 0;                 // Caldris: Q, R, T
    std::size_t routes = 0;
    // The meters move in every frame, as while audio plays: the readouts
    // that print a level change their text.
    bool live = false;
    // Ferrant slot 1's patch browser is open over the panel.
    bool browser = false;
    // Ferrant slot 1's oscillator A shows its firmware workspace.
    bool workspace = false;
    // Ferrant slot 1's bottom panel shows the sixteen modulation rows.
    bool modulation = false;
    // The engine of the Sarnet panel's oscillator A; none keeps the default.
    std::optional<std::int32_t> sarnet_engine = std::nullopt;
    // Every one of the Sarnet panel's sixteen modulation rows in use.
    bool sarnet_routes = false;
};

// Live-looking telemetry for every realm and meters for Selvane, so the
// faceplates draw their busy state rather than an idle one.
void feed_displays(rk::Rack& rack) {
    std::uint32_t seed = 0x9E3779B9u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (std::size_t realm = 0; realm < 3; ++realm) {
        ::caldris::RealmTelemetry t;
        t.present = 1;
        t.count = 40;
        for (float& x : t.a) x = next();
        for (float& x : t.b) x = next();
        for (float& x : t.c) x = next();
        for (float& x : t.d) x = next();
        for (float& x : t.e) x = next();
        rack.caldris_display->store_telemetry(realm, t);
    }
    rack.caldris_display->store_peaks(0.4f, 0.6f);
    rack.caldris_display->store_limiter_gain(0.8f);
    rack.selvane_meters->store_levels(0.05f, 0.08f);
    rack.selvane_meters->store_gain_reduction_db(3.0f);
}

// Routes spread over every pair of modules, each from the source module's
// first source to the target module's first target.
void add_routes(rk::Rack& rack, std::size_t count) {
    for (std::size_t r = 0; r < count && r < rk::Connections::kRoutes; ++r) {
        const std::size_t from = r % rk::kModuleCount;
        const std::size_t to =
            (from + 1 + (r / rk::kModuleCount) % (rk::kModuleCount - 1)) % rk::kModuleCount;
        const ui::ChoiceList sources = ui::sources(from);
        const ui::ChoiceList targets = ui::targets(rack, to);
        rk::Link& link = rack.connections->link(r);
        link.source_module.set_plain_value(static_cast<std::int32_t>(from));
        link.target_module.set_plain_value(static_cast<std::int32_t>(to));
        link.source.set_plain_value(
            static_cast<std::int32_t>(sources.empty() ? 0 : sources.front().key));
        link.target.set_plain_value(
            static_cast<std::int32_t>(targets.empty() ? 0 : targets.front().key));
        link.depth.set_plain_value(0.25f);
        link.enabled.set_plain_value(true);
    }
}

// One editor window over a rack with every module switched on.
struct Editor {
    explicit Editor(const Setup& setup)
        : rack(make_rack(setup)), size(std::make_shared<ui::EditorSize>(ui::initial_size(*rack))),
          context(std::make_shared<quillory::ui::testing::RecordingContext>(*rack)),
          imgui(display_size(*rack), true) {
        ImGuiIO& io = ImGui::GetIO();
        io.FontDefault = imgui.fonts()->base(ui::FontFamily::Marquen);
        ui::apply_editor_style(ImGui::GetStyle());
        state = ui::make_ui_state(rack, size, context);
        state->fonts = imgui.fonts();
        state->textures = &imgui.textures();
        // The default chain order: a module's chain position is its index.
        state->focus = setup.module;
        state->overview_open = setup.view == View::Overview;
        state->connections_open = setup.view == View::Connections;
    }

    static std::shared_ptr<rk::Rack> make_rack(const Setup& setup) {
        auto r = rk::Rack::create(true);
        for (std::size_t m = 0; m < rk::kModuleCount; ++m) r->load(m).set_plain_value(true);
        // The shown realm follows the Engine parameter, as after host
        // automation.
        if (auto* engine = r->caldris->param(::caldris::params::slot::kEngine)) {
            engine->set_normalized_value(0.5f * static_cast<float>(setup.realm));
        }
        if (setup.sarnet_engine) {
            r->sarnet->instances[0]->engine.set_plain_value(*setup.sarnet_engine);
        }
        if (setup.sarnet_routes) {
            for (std::size_t n = 0; n < r->sarnet->modulation.size(); ++n) {
                auto& route = r->sarnet->modulation[n];
                route.mod_source.set_plain_value(static_cast<std::int32_t>(n % 8 + 1));
                // Half on module controls, half on A's engine parameters.
                if (n % 2 == 0) {
                    route.mod_target.set_plain_value(static_cast<std::int32_t>(n + 1));
                } else {
                    route.mod_engine_target.set_plain_value(
                        static_cast<std::int32_t>(1 + 32 * 12 + n / 2));
                }
                route.mod_amount.set_plain_value(0.3f);
            }
        }
        feed_displays(*r);
        add_routes(*r, setup.routes);
        return r;
    }

    static ImVec2 display_size(const rk::Rack& rack) {
        const auto s = ui::initial_size(rack);
        return {static_cast<float>(s.width), static_cast<float>(s.height)};
    }

    void frame() {
        imgui.frame([this] { ui::frame_step(*state, nullptr); });
    }

    std::shared_ptr<rk::Rack> rack;
    std::shared_ptr<ui::EditorSize> size;
    std::shared_ptr<quillory::ui::testing::RecordingContext> context;
    quillory::ui::testing::HeadlessImGui imgui;
    std::unique_ptr<ui::UiState> state;
};

// One display frame of Ferrant slot 1's oscillator A as the audio side
// publishes it at the end of a block: colours, amplitudes and the input code
// drift, the peak rises.
void publish_ferrant(rk::Rack& rack, std::uint32_t frame) {
    ::ferrant::DisplayState& d = *rack.ferrant1_display->oscillators[0];
    const double t = 0.01 * static_cast<double>(frame);
    ::ferrant::DisplayFrame f;
    for (std::size_t i = 0; i < f.colors.size(); ++i) {
        f.colors[i] = 0.5 + 0.5 * std::sin(t * (1.0 + 0.3 * static_cast<double>(i)));
    }
    for (std::size_t i = 0; i < f.snapshot.size(); ++i) {
        f.snapshot[i] = 0.5 * std::cos(t * (0.7 + 0.2 * static_cast<double>(i)));
    }
    f.snapshot_extra = 0.5 + 0.5 * std::sin(t);
    f.snapshot_tail = 256u * frame;
    f.snapshot_code = (frame * 2654435761u) & 0xFFFFFFu;
    d.write_frame(f);
    d.raise_peak(static_cast<float>(0.5 + 0.4 * std::sin(t)));
}

// Frames until the Ferrant panels' pictures, decoded off the GUI thread,
// are on the GPU.
template <typename Frame> void wait_for_ferrant_artwork(ui::UiState& state, Frame&& frame) {
    for (std::size_t m : {rk::kFerrant1, rk::kFerrant2}) {
        auto* panel = dynamic_cast<ui::zephyl::EmbeddedZephylPanel*>(state.panels[m].get());
        if (panel == nullptr) continue;
        for (const auto& o : panel->state().oscillators) {
            if (o.artwork) o.artwork->wait();
        }
    }
    frame();
}

void run(benchmark::State& bench, const Setup& setup) {
    // The patch library reads an empty folder, not the user's.
    const quillory::testing::TemporaryHome home;
    Editor editor(setup);
    editor.frame();
    if (setup.browser) {
        if (auto* panel = dynamic_cast<ui::zephyl::EmbeddedZephylPanel*>(
                editor.state->panels[rk::kFerrant1].get())) {
            panel->state().browser.open = true;
        }
    }
    if (setup.workspace) {
        if (auto* panel = dynamic_cast<ui::zephyl::EmbeddedZephylPanel*>(
                editor.state->panels[rk::kFerrant1].get())) {
            panel->state().oscillators[0].firmware.workspace_open = true;
        }
    }
    if (setup.modulation) {
        if (auto* panel = dynamic_cast<ui::zephyl::EmbeddedZephylPanel*>(
                editor.state->panels[rk::kFerrant1].get())) {
            ui::zephyl::TemporaryMemory::current().set_value(
                ui::zephyl::zephyl_ui::bottom_tab_key(panel->panel_id()),
                static_cast<unsigned>(ui::zephyl::zephyl_ui::BottomTab::Modulation));
        }
    }
    // Window sizes settle, textures are made and text images engraved.
    for (int i = 0; i < 10; ++i) editor.frame();
    wait_for_ferrant_artwork(*editor.state, [&editor] { editor.frame(); });
    // A level sweeping over 40 dB in 0.1 dB steps, each shown once in 400
    // frames.
    const auto move_meters = [&editor](std::uint32_t frame) {
        const float db = -40.0f + 0.1f * static_cast<float>(frame % 400u);
        const float level = std::pow(10.0f, db / 20.0f);
        editor.rack->caldris_display->store_peaks(level, level);
        editor.rack->selvane_meters->store_levels(level * level, level * level);
        publish_ferrant(*editor.rack, frame);
    };
    std::uint32_t frame = 0;
    for (auto _ : bench) {
        if (setup.live) move_meters(frame++);
        editor.frame();
    }
    // The counters come from a frame that does not depend on how many
    // frames were timed.
    if (setup.live) {
        move_meters(0);
        editor.frame();
    }
    const ImDrawData* draw = editor.imgui.draw_data();
    int commands = 0;
    for (int l = 0; l < draw->CmdListsCount; ++l) commands += draw->CmdLists[l]->CmdBuffer.Size;
    bench.counters["vertices"] = static_cast<double>(draw->TotalVtxCount);
    bench.counters["indices"] = static_cast<double>(draw->TotalIdxCount);
    bench.counters["commands"] = static_cast<double>(commands);
    bench.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

void focused(benchmark::State& bench, std::size_t module, unsigned realm) {
    run(bench, {View::Focused, module, realm, 0});
}

BENCHMARK_CAPTURE(focused, zephyl_1, rk::kFerrant1, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused, selvane, rk::kSelvane, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused, caldris_realm_q, rk::kCaldris, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused, caldris_realm_r, rk::kCaldris, 1u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused, caldris_realm_t, rk::kCaldris, 2u)->Unit(benchmark::kMicrosecond);

// The Sarnet panel with oscillator A on an engine: Learning Oscillator
// (16 knobs), Memory Material (7) and Kick Foundry (23).
void focused_sarnet(benchmark::State& bench, std::int32_t engine) {
    Setup setup{View::Focused, rk::kSarnet, 0, 0};
    setup.sarnet_engine = engine;
    run(bench, setup);
}

BENCHMARK_CAPTURE(focused_sarnet, sarnet_learning_oscillator, 12)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet, sarnet_memory_material, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet, sarnet_kick_foundry, 1)->Unit(benchmark::kMicrosecond);

// The Sarnet panel's Modulation tab with all sixteen rows in use.
void focused_sarnet_modulation(benchmark::State& bench) {
    Setup setup{View::Focused, rk::kSarnet, 0, 0};
    setup.sarnet_routes = true;
    run(bench, setup);
}
BENCHMARK(focused_sarnet_modulation)->Unit(benchmark::kMicrosecond);

// The browser's library is built on its first frame and kept: the frames
// measured scan no folder.
void focused_browser(benchmark::State& bench) {
    Setup setup{View::Focused, rk::kFerrant1, 0, 0};
    setup.browser = true;
    run(bench, setup);
}

BENCHMARK(focused_browser)->Name("focused/zephyl_1_browser_open")->Unit(benchmark::kMicrosecond);

// The engine-preset list is built on the toolbar's first frame and kept
// until Refresh, Save or Delete: the frames measured read no folder.
void focused_workspace(benchmark::State& bench) {
    Setup setup{View::Focused, rk::kFerrant1, 0, 0};
    setup.workspace = true;
    run(bench, setup);
}

BENCHMARK(focused_workspace)
    ->Name("focused/zephyl_1_workspace_open")
    ->Unit(benchmark::kMicrosecond);

// The modulation tab lists sixteen rows of two combo boxes, a slider, a
// label and a button each, in a scroll area.
void focused_modulation(benchmark::State& bench) {
    Setup setup{View::Focused, rk::kFerrant1, 0, 0};
    setup.modulation = true;
    run(bench, setup);
}

BENCHMARK(focused_modulation)
    ->Name("focused/zephyl_1_modulation_open")
    ->Unit(benchmark::kMicrosecond);

void focused_live(benchmark::State& bench, std::size_t module, unsigned realm) {
    Setup setup{View::Focused, module, realm, 0};
    setup.live = true;
    run(bench, setup);
}

BENCHMARK_CAPTURE(focused_live, zephyl_1, rk::kFerrant1, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_live, selvane, rk::kSelvane, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_live, caldris_realm_q, rk::kCaldris, 0u)->Unit(benchmark::kMicrosecond);

void overview_all_modules(benchmark::State& bench) {
    run(bench, {View::Overview, rk::kFerrant1, 0, 0});
}
BENCHMARK(overview_all_modules)->Unit(benchmark::kMicrosecond);

void connections_32_routes(benchmark::State& bench) {
    run(bench, {View::Connections, rk::kFerrant1, 0, rk::Connections::kRoutes});
}
BENCHMARK(connections_32_routes)->Unit(benchmark::kMicrosecond);

} // namespace
