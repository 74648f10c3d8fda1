/*
 * Runs one frame of an oscillator's faceplate. draw_panel_in makes sure the artwork is loading,
 * turns the controls and the published live rate into one displayed rate, steps the animated state
 * by it, and then paints the picture with the controls on top. advance_display reads the display
 * copy in UiState (heads, counter, input word, palette flag) and writes its results back there, so
 * that copy has to be current before the call, and the step has to come before the drawing.
 */
#include "src/ui/ferrant/oscillator_panel.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "src/ferrant/controls.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ui/ferrant/circuit_display.hpp"
#include "src/ui/ferrant/faceplate/faceplate_ui.hpp"

namespace quillory::ui::zephyl {

namespace {

double srgb_to_linear(double x) noexcept {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// The input colour's three bytes, Icosik-coded ones read as two decimal
// digits.
std::array<double, 3> input_bytes(std::uint32_t word, bool icosik) noexcept {
    std::array<double, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        std::uint32_t b = (word >> (16 - 8 * c)) & 0xFFu;
        // Turns the two hexadecimal digits into the decimal number they spell: 0x25 is 37, and 37
        // - 6 * 2 gives 25.
        if (icosik) b -= 6 * (b / 16);
        out[c] = static_cast<double>(b);
    }
    return out;
}

} // namespace

RateInputs rate_inputs(const ::ferrant::Controls& controls, std::int32_t held_trigger,
                       float live_rate) {
    RateInputs in;
    in.rate = controls.rate.value();
    in.su3_rate = controls.su3_rate.value();
    in.su3_engine = controls.engine_mode.value() == ::ferrant::EngineMode::Su3;
    in.engine_blend = controls.engine_blend.value();
    in.octave_down = controls.octave_down.value();
    in.held_trigger = held_trigger;
    in.live_rate = live_rate;
    return in;
}

float displayed_rate(const RateInputs& in) noexcept {
    float base = in.rate;
    // A blend that is not finite, zero or negative leaves the plain rate. With rate 4, SU(3) rate
    // 8 and blend 0.25 the base is 8 * 0.25 + 4 * 0.75 = 5.
    if (in.su3_engine && std::isfinite(in.engine_blend)) {
        const float b = std::max(0.0f, in.engine_blend);
        if (b >= 1.0f) {
            base = in.su3_rate;
        } else if (b > 0.0f) {
            base = in.su3_rate * b + in.rate * (1.0f - b);
        }
    }
    const bool midi = in.held_trigger == 1;
    if (!midi && in.octave_down) base *= 0.5f;
    // The live rate replaces everything above; while it is not usable, MIDI falls back to the base
    // rate without the octave halving.
    if (midi && std::isfinite(in.live_rate) && in.live_rate > 0.0f) return in.live_rate;
    return base;
}

ColorRecord finite_heads(const ColorRecord& heads) noexcept {
    ColorRecord out = heads;
    for (double& v : out) {
        if (!std::isfinite(v)) v = 0.0;
    }
    return out;
}

void advance_display(UiState& s, float r, double now) noexcept {
    ColorRibbon& ribbon = s.ribbon;
    const ColorRecord heads = finite_heads(s.heads);

    // Frame time.
    double dt = s.last_frame ? now - *s.last_frame : 0.0;
    // The clock is stored before dt is limited, so time lost in a long pause is dropped and not
    // caught up over later frames.
    s.last_frame = now;
    dt = std::isfinite(dt) ? std::clamp(dt, 0.0, 0.1) : 0.0;

    // Restarts: the circuit went back, or what the ribbon shows changed.
    if (s.circuit_counter < s.seen_counter || s.su3_view != s.seen_su3_view ||
        s.icosik != s.seen_icosik) {
        s.seen_su3_view = s.su3_view;
        s.seen_icosik = s.icosik;
        ribbon.reset(heads, r);
    }
    s.seen_counter = s.circuit_counter;
    // A fresh state can match its seen values and skip the restart above, but the ring has to hold
    // its four records before anything is pushed.
    if (ribbon.history.empty()) ribbon.reset(heads, r);

    // Scrolling: the rate eases toward the speed with a 0.6 s time constant.
    const double speed = ribbon_rate(r);
    const double a = std::exp(-dt / 0.6);
    // The exact integral of the easing rate over dt, so while the speed stays the same the
    // distance does not depend on how the time is cut into frames. It needs the old scroll_rate,
    // so the rate is updated after it.
    ribbon.scroll += speed * dt + 0.6 * (ribbon.scroll_rate - speed) * (1.0 - a);
    ribbon.scroll_rate = speed + (ribbon.scroll_rate - speed) * a;
    if (!std::isfinite(ribbon.scroll) || !std::isfinite(ribbon.scroll_rate)) {
        ribbon.scroll = 0.0;
        ribbon.scroll_rate = speed;
    }
    // The push drops the oldest record and moves the others down one index, which cancels the
    // subtraction, so the colours do not jump.
    while (ribbon.scroll >= 1.0) {
        ribbon.scroll -= 1.0;
        ribbon.history.push(heads);
    }

    // The flash.
    const bool g = s.palette21_on;
    if (g != s.seen_palette21_on) {
        s.seen_palette21_on = g;
        s.flash_until = now + kFlashSeconds;
    }
    // The history is overwritten before the deadline is tested, so a frame that arrives late still
    // holds the head colours once more before scrolling resumes.
    if (s.flash_until) {
        for (std::size_t i = 0; i < ribbon.history.size(); ++i) ribbon.history[i] = heads;
        if (now >= *s.flash_until) s.flash_until.reset();
    }

    // The profile: two critically damped stages of 0.3 s each.
    const double d = std::min(dt, 1.0 / 30.0) / 0.3;
    const float k1 = static_cast<float>(1.0 - std::exp(-d));
    const float k2 = static_cast<float>(d * std::exp(-d));
    for (std::size_t i = 0; i < ColorRibbon::kProfilePoints; ++i) {
        const double p = static_cast<double>(i) / 180.0;
        ColorRecord c;
        // With the palette on, the end of the profile turns into the current heads: p = 0.885
        // gives q = 0.5 and w = 0.5, an even mix.
        if (g && p > 0.83) {
            if (p >= 0.94) {
                c = heads;
            } else {
                const double q = (p - 0.83) / 0.11;
                const double w = q * q * (3.0 - 2.0 * q);
                const ColorRecord along = ribbon.color_at(p);
                for (std::size_t k = 0; k < c.size(); ++k)
                    c[k] = along[k] * (1.0 - w) + heads[k] * w;
            }
        } else {
            c = ribbon.color_at(p);
        }
        std::array<float, 12>& point = ribbon.profile[i];
        for (std::size_t k = 0; k < 6; ++k) {
            // Both stages feed on their own last values, so a NaN let in here would stay in the
            // profile.
            const double v = std::isfinite(c[k]) ? std::clamp(c[k], 0.0, 1.0) : 0.0;
            const float x = static_cast<float>(srgb_to_linear(v));
            float& fast = point[k];
            float& slow = point[6 + k];
            // The slow stage needs the fast stage's value from before this step, so it has to be
            // updated first.
            slow = slow + (x - slow) * k1 + (fast - x) * k2;
            fast = fast + (x - fast) * k1;
        }
    }

    // The input colour.
    const std::array<double, 3> input = input_bytes(s.input_word, s.icosik);
    if (!s.input_color) {
        s.input_color = input;
    } else {
        const double follow = 1.0 - std::exp(-dt / 0.8);
        for (std::size_t c = 0; c < 3; ++c) {
            (*s.input_color)[c] += (input[c] - (*s.input_color)[c]) * follow;
        }
    }
}

void draw_faceplate(Scene& scene, UiState& state, ::ferrant::Controls& controls,
                    ::ferrant::DisplayState& display,
                    const std::shared_ptr<framework::GuiContext>& context, FaceplateMemory& memory,
                    std::size_t oscillator, const mod_drag::Routing* routing) {
    Surface surface;
    surface.log = memory.text_log;
    zephyl_faceplate_ui::draw(scene, surface, state, controls, display, context, memory, oscillator,
                              routing);
}

void draw_panel_in(Scene& scene, UiState& state, ::ferrant::Controls& controls,
                   ::ferrant::DisplayState& display,
                   const std::shared_ptr<framework::GuiContext>& context, FaceplateMemory& memory,
                   std::size_t oscillator, const mod_drag::Routing* routing) {
    // The shell redraws every frame, so the panel needs no repaint request.
    framework::platform::TextureStore* store = scene.textures();
    // A picture made for another store or ImGui context cannot be drawn here, so a new one is
    // loaded in its place.
    if (store != nullptr && !(state.artwork && state.artwork->usable_with(store))) {
        state.artwork = ArtworkTexture::load(*store);
    }

    const float live = display.rate.load(std::memory_order_relaxed);
    const float r = displayed_rate(rate_inputs(controls, state.held_trigger, live));
    advance_display(state, r, ImGui::GetTime());

    const ImTextureID texture = state.artwork ? state.artwork->texture() : ImTextureID{};
    // Until the picture is ready the rack's backing shows through.
    if (texture != ImTextureID{}) scene.image(texture, {{0.0f, 0.0f}, kFaceplateSize});
    draw_faceplate(scene, state, controls, display, context, memory, oscillator, routing);
}

} // namespace quillory::ui::zephyl
