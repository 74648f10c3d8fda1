// The editor's cost per frame on the host's GUI thread: the whole frame
// step (rack faceplate, the shown module panel, the rack's windows) run
// headless with the editor's fonts, a texture store that uploads nothing
// and a recording host, from NewFrame to Render. Each case warms up first
// (textures made, text images engraved), so what is measured is a frame
// like every later one; the live cases move the meters and publish a
// Ferrant display frame before every frame. Reported as time per frame, with
// the draw data's vertex, index and command counts of the last frame as
// counters.
//
// On a screen of two pixels per unit (a 2× screen) the same frame costs what
// the focused_at_scale cases show against their one-pixel twins (fonts
// baked for the pixels, headless); the window_frame cases draw a real window
// on a private X server with the GL renderer (Mesa's software rasterizer
// here, so the 2× cases pay four times the pixels on the CPU), skipped
// without Xvfb.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <unistd.h>

#include <imgui.h>

#include "modules/caldris-dsp/params.hpp"
#include "modules/caldris-dsp/telemetry.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/engines/ubiquitin.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/rack/connections.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/editor/editor_window.hpp"
#include "src/ui/editor/frame_loop.hpp"
#include "src/ui/editor/quill_editor.hpp"
#include "src/ui/editor_size.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/ferrant/panels/bottom_panel.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"
#include "src/ui/rack/connections_routes.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/sarnet_patchboard_graph.hpp"
#include "testing/temporary_home.hpp"
#include "testing/x_server.hpp"
// Last: X11 defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xlib.h>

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
    // The Sarnet slot's oscillator A runs this engine (1 .. 18) with a live
    // view published for it before every frame; 0 for none.
    int sarnet_view_engine = 0;
    // Ferrant slot 1's bottom panel shows the sixteen modulation rows.
    bool modulation = false;
    // The Sarnet panel's preset dialog is open.
    bool sarnet_presets = false;
    // The engine of the Sarnet panel's oscillator A; none keeps the default.
    std::optional<std::int32_t> sarnet_engine = std::nullopt;
    // Oscillator A plays an eight-node graph with 32 cables and its
    // patchboard window is open.
    bool sarnet_patchboard = false;
    // Every one of the Sarnet panel's sixteen modulation rows in use.
    bool sarnet_routes = false;
    // The Sarnet panel's engine tools window is open for oscillator A.
    bool sarnet_tools = false;
    // Pixels per unit of the window.
    float scale = 1.0f;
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
          imgui(display_size(*rack), true, setup.scale) {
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

// A live-looking view of a Sarnet engine as its worker publishes it: the
// numbers the engine's visual reads and a 256-sample scope.
::sarnet::dsp::View sarnet_view(int engine) {
    namespace dsp = ::sarnet::dsp;
    dsp::View v;
    if (engine == dsp::Engine::Ubiquitin) {
        v = dsp::ubiquitin::ubiquitin_preview(dsp::Patch::for_engine(dsp::Engine::Ubiquitin));
    } else if (engine == dsp::Engine::MaterialPiano) {
        for (int k = 0; k < 88; ++k) {
            v.primary.push_back(0.3 + 0.3 * std::sin(0.2 * k));
            v.secondary.push_back(0.1 * std::cos(0.3 * k));
        }
    } else if (engine == dsp::Engine::LearningOscillator) {
        v.primary.assign(1042, 0.0);
        v.primary[0] = 0x3366CC;
        v.primary[1] = 0xCC6633;
        v.primary[5] = 0.25;
        for (std::size_t l = 0; l < 6; ++l) v.primary[6 + l] = 0.15 * static_cast<double>(l + 1);
        for (std::size_t i = 0; i < 1024; ++i) {
            v.primary[18 + i] = 0.6 * std::sin(0.05 * static_cast<double>(i));
        }
    }
    v.text = "Live view";
    v.scope.resize(256);
    return v;
}

// The Sarnet oscillator A's worker publishing its view: the scope and the
// first numbers move.
void publish_sarnet(::sarnet::zephyl::Bus& bus, ::sarnet::dsp::View& view, std::uint64_t engine,
                    std::uint32_t frame) {
    const double t = 0.02 * static_cast<double>(frame);
    for (std::size_t i = 0; i < view.scope.size(); ++i) {
        view.scope[i] = static_cast<float>(0.7 * std::sin(t + 0.07 * static_cast<double>(i)));
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(view.secondary.size(), 88); ++i) {
        view.secondary[i] = 0.3 * std::sin(t + 0.1 * static_cast<double>(i));
    }
    bus.view.try_with([&](auto& slot) { slot = {engine, view}; });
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
    if (setup.sarnet_presets) {
        if (auto* panel = dynamic_cast<ui::sarnet::EmbeddedSarnetZephylPanel*>(
                editor.state->panels[rk::kSarnet].get())) {
            panel->state().browser.open_on("Velvet Bass");
        }
    }
    if (setup.sarnet_patchboard) {
        if (auto* panel = dynamic_cast<ui::sarnet::EmbeddedSarnetZephylPanel*>(
                editor.state->panels[rk::kSarnet].get())) {
            ::sarnet::zephyl::Controls& osc = *editor.rack->sarnet->instances[0];
            const auto graph = quillory::testing::patchboard_graph(osc.current_engine().index());
            if (osc.board.replace(graph)) return bench.SkipWithError("graph refused");
            panel->state().ui_states[0]->patchboard.open = true;
        }
    }
    if (setup.sarnet_tools) {
        if (auto* panel = dynamic_cast<ui::sarnet::EmbeddedSarnetZephylPanel*>(
                editor.state->panels[rk::kSarnet].get())) {
            panel->state().ui_states[0]->engine_tools_open = true;
        }
    }
    if (setup.workspace) {
        if (auto* panel = dynamic_cast<ui::zephyl::EmbeddedZephylPanel*>(
                editor.state->panels[rk::kFerrant1].get())) {
            panel->state().oscillators[0].firmware.workspace_open = true;
        }
    }
    std::shared_ptr<::sarnet::zephyl::Bus> sarnet_bus;
    ::sarnet::dsp::View sarnet_live;
    if (setup.sarnet_view_engine != 0) {
        editor.rack->sarnet->instances[0]->engine.set_plain_value(setup.sarnet_view_engine);
        sarnet_bus = std::make_shared<::sarnet::zephyl::Bus>(64);
        editor.rack->sarnet_displays[0]->link(sarnet_bus);
        sarnet_live = sarnet_view(setup.sarnet_view_engine);
    }
    const auto publish = [&](std::uint32_t frame) {
        if (sarnet_bus) {
            publish_sarnet(*sarnet_bus, sarnet_live,
                           static_cast<std::uint64_t>(setup.sarnet_view_engine), frame);
        }
    };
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
        if (setup.live) move_meters(frame);
        publish(frame++);
        editor.frame();
    }
    // The counters come from a frame that does not depend on how many
    // frames were timed.
    if (setup.live || sarnet_bus) {
        if (setup.live) move_meters(0);
        publish(0);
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

// The same panels on a window of one and of two pixels per unit.
void focused_at_scale(benchmark::State& bench, std::size_t module, float scale) {
    Setup setup{View::Focused, module, 0, 0};
    setup.scale = scale;
    run(bench, setup);
}

BENCHMARK_CAPTURE(focused_at_scale, zephyl_1_x1, rk::kFerrant1, 1.0f)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_at_scale, zephyl_1_x2, rk::kFerrant1, 2.0f)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_at_scale, selvane_x1, rk::kSelvane, 1.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_at_scale, selvane_x2, rk::kSelvane, 2.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_at_scale, caldris_realm_q_x1, rk::kCaldris, 1.0f)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_at_scale, caldris_realm_q_x2, rk::kCaldris, 2.0f)
    ->Unit(benchmark::kMicrosecond);

// A private X server, started once, with a screen that holds a 2× editor.
const std::string& bench_display() {
    static quillory::testing::XServer server;
    static const std::string name = [] {
        std::string why;
        return server.start(why, "4200x3800x24");
    }();
    return name;
}

// The editor's real window at the given scale with only `module` switched
// on: input, frame step, GL render and swap per frame. Timed in real time:
// the rasterizer's threads and the X server do much of the work.
void window_frame(benchmark::State& bench, std::size_t module, float scale) {
    const std::string& display_name = bench_display();
    if (display_name.empty()) {
        bench.SkipWithError("no X server (Xvfb) for the window");
        return;
    }
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const quillory::testing::TemporaryHome home;
    auto rack = rk::Rack::create(true);
    for (std::size_t m = 0; m < rk::kModuleCount; ++m) rack->load(m).set_plain_value(m == module);
    feed_displays(*rack);
    Display* x = XOpenDisplay(display_name.c_str());
    if (x == nullptr) {
        bench.SkipWithError("cannot open the X display");
        return;
    }
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 4000, 3600, 0, 0,
                                              BlackPixel(x, DefaultScreen(x)));
    XMapWindow(x, parent);
    XSync(x, False);
    {
        ui::QuillEditor editor(rack, display_name);
        (void)editor.set_scale_factor(scale);
        auto context = std::make_shared<quillory::ui::testing::RecordingContext>(*rack);
        auto handle = editor.spawn(
            {quillory::framework::ParentKind::X11Window, reinterpret_cast<void*>(parent)}, context,
            quillory::framework::platform::make_manual_frame_driver());
        if (handle == nullptr) {
            bench.SkipWithError("the editor window did not open");
        } else {
            auto& window = static_cast<ui::QuillEditor::Handle&>(*handle).window();
            for (int i = 0; i < 10; ++i) (void)window.shell().run_frame();
            wait_for_ferrant_artwork(window.state(),
                                     [&window] { (void)window.shell().run_frame(); });
            for (auto _ : bench) {
                if (!window.shell().run_frame()) {
                    bench.SkipWithError("a frame failed");
                    break;
                }
            }
            const auto size = window.shell().size();
            bench.counters["pixels"] =
                static_cast<double>(size.width) * size.height * scale * scale;
            bench.counters["frames_per_s"] = benchmark::Counter(
                static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
        }
    }
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

BENCHMARK_CAPTURE(window_frame, selvane_x1, rk::kSelvane, 1.0f)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_frame, selvane_x2, rk::kSelvane, 2.0f)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_frame, caldris_realm_q_x1, rk::kCaldris, 1.0f)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_frame, caldris_realm_q_x2, rk::kCaldris, 2.0f)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_frame, zephyl_1_x1, rk::kFerrant1, 1.0f)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(window_frame, zephyl_1_x2, rk::kFerrant1, 2.0f)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The Sarnet slot with oscillator A's engine visual fed a new view in every
// frame.
void focused_sarnet_view(benchmark::State& bench, int engine) {
    Setup setup{View::Focused, rk::kSarnet, 0, 0};
    setup.sarnet_view_engine = engine;
    run(bench, setup);
}

BENCHMARK_CAPTURE(focused_sarnet_view, ubiquitin, 18)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet_view, material_piano, 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet_view, learning_oscillator, 12)->Unit(benchmark::kMicrosecond);

// The Sarnet panel with the engine tools window open over it, its visual
// fed a new view in every frame.
void focused_sarnet_tools(benchmark::State& bench, int engine) {
    Setup setup{View::Focused, rk::kSarnet, 0, 0};
    setup.sarnet_view_engine = engine;
    setup.sarnet_tools = true;
    run(bench, setup);
}

BENCHMARK_CAPTURE(focused_sarnet_tools, omni_synth, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet_tools, kick_foundry, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet_tools, learning_oscillator, 12)->Unit(benchmark::kMicrosecond);

void overview_all_modules(benchmark::State& bench) {
    run(bench, {View::Overview, rk::kFerrant1, 0, 0});
}
BENCHMARK(overview_all_modules)->Unit(benchmark::kMicrosecond);

void connections_32_routes(benchmark::State& bench) {
    run(bench, {View::Connections, rk::kFerrant1, 0, rk::Connections::kRoutes});
}
BENCHMARK(connections_32_routes)->Unit(benchmark::kMicrosecond);

// The Sarnet Zephyl panel, and its preset dialog open over it with the
// Factory library listed. The User list is read when the dialog opens, not
// in the frames measured.
void focused_sarnet_presets(benchmark::State& bench, bool presets) {
    Setup setup{View::Focused, rk::kSarnet, 0, 0};
    setup.sarnet_presets = presets;
    run(bench, setup);
}

BENCHMARK_CAPTURE(focused_sarnet_presets, sarnet, false)->Unit(benchmark::kMicrosecond);

// The Sarnet panel with oscillator A's patchboard window open over an
// eight-node graph with 32 cables.
void focused_sarnet_patchboard(benchmark::State& bench) {
    Setup setup{View::Focused, rk::kSarnet, 0, 0};
    setup.sarnet_patchboard = true;
    run(bench, setup);
}
BENCHMARK(focused_sarnet_patchboard)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(focused_sarnet_presets, sarnet_preset_dialog_open, true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
