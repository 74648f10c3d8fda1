/*
 * Draws the Selvane panel and turns pointer input on it into parameter changes. Each frame, draw
 * lays down the artwork and fixed legends, derives the signal path and the enable flags from the
 * parameters and meters, then submits source strips, buttons, knobs, lamps, needles and display
 * text in that order. Parameter changes need a host context; the panel's own state between frames
 * is the knob memory, which is opened at the start of draw and settled at its end. When draw stops
 * being called, quiet has to end any drag still open.
 */
#include "src/ui/selvane/selvane_panel.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <string>

#include <imgui_internal.h>

#include "framework/files/embedded.hpp"
#include "framework/gui/gui_context.hpp"
#include "framework/log/log.hpp"
#include "framework/platform/window_shell.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/selvane/selvane_readouts.hpp"

QUILLORY_DECLARE_EMBEDDED(artwork_selvane);

namespace quillory::ui {

namespace fw = quillory::framework;
namespace platform = quillory::framework::platform;

namespace {

// The coordinate space of the whole panel: the artwork is stretched over exactly this area, and
// the positions below are points within it.
constexpr PanelPoint kNative{1200.0f, 900.0f};
constexpr ImU32 kLegend = IM_COL32(214, 203, 194, 255);
constexpr ImU32 kLegendFaint = IM_COL32(214, 203, 194, 150);
constexpr ImU32 kFaceInk = IM_COL32(40, 33, 30, 255);
constexpr ImU32 kFaceRed = IM_COL32(178, 34, 26, 255);

// The six large knobs share one row, so only x differs: centre at y 564.1, radius 37.6, value text
// at y 643 and an entry 72 wide.
constexpr KnobGeometry big(float x) {
    return {{x, 564.1f}, 37.6f, 643.0f, 72.0f};
}
constexpr KnobGeometry kCeiling{{551.0f, 227.0f}, 16.6f, 269.0f, 73.0f};
constexpr KnobGeometry kRelease{{649.0f, 227.0f}, 16.6f, 269.0f, 73.0f};
constexpr KnobGeometry kInputTrim = big(172.5f);
constexpr KnobGeometry kDrive = big(343.5f);
constexpr KnobGeometry kBias = big(514.5f);
constexpr KnobGeometry kColour = big(685.5f);
constexpr KnobGeometry kMix = big(856.5f);
constexpr KnobGeometry kOutputTrim = big(1027.5f);
constexpr KnobGeometry kTemperature{{806.0f, 688.5f}, 16.6f, 732.0f, 80.0f};
// Speed and formulation have an entry width of zero; they are drawn through stepped and two_way,
// while the knobs with a width go through knob.
constexpr KnobGeometry kSpeed{{298.8f, 688.5f}, 16.6f, 732.0f, 0.0f};
constexpr KnobGeometry kFormulation{{634.0f, 688.5f}, 16.6f, 732.0f, 0.0f};

// The index serves three uses that must agree: the ImGui id of the strip, the source id given to
// the drag, and the key for reading the live value from the meters.
struct Source {
    std::uint32_t index;
    const char* name;
    PanelPoint at;
};
constexpr Source kSources[] = {{36, "INPUT", {244.4f, 532.0f}},
                               {35, "OUTPUT AUDIO", {955.6f, 532.0f}},
                               {38, "GAIN REDUCTION", {600.0f, 355.0f}}};

// The format must consume exactly one double. Output beyond 95 characters is cut off, since the
// buffer also holds the terminating null.
std::string printed(const char* format, double value) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A legend on a button cap, right of its lamp, shrunk to fit the cap.
void cap_legend(const Scene& scene, float x, float y, const char* text) {
    float size = 12.0f;
    const float room = 70.0f;
    const float width = scene.text_size(size, text, FontFamily::Proportional).x;
    // Text width grows in proportion to size, so one scaling is enough: a legend measuring 84 at
    // size 12 is drawn at 12 * 70 / 84 = 10.
    if (width > room) size *= room / width;
    scene.text_centred({x + 9.0f, y - 1.0f}, size, kLegend, text, FontFamily::Proportional);
}

// Places the scale figures on an arc around a pivot at (px, 468.9). The marks are spaced by
// amplitude, not by decibels, so they crowd together at the low end.
void vu_legends(const Scene& scene, float px, const char* name) {
    const float py = 468.9f;
    const double marks[] = {-20, -10, -7, -5, -3, 0, 3};
    for (double u : marks) {
        // The divisor is 10^(3/20) - 0.1, the amplitude span from -20 to +3, so -20 gives t = 0
        // and +3 gives t = 1. For 0 the result is 0.9 / 1.3125 = 0.686. The clamp absorbs rounding
        // at the ends.
        const double t = std::clamp((std::pow(10.0, u / 20.0) - 0.1) / 1.3125376, 0.0, 1.0);
        // The sweep runs from 140 degrees on the left to 40 on the right; the 0 mark lands at
        // about 71.4 degrees, a little right of upright.
        const double theta = (140.0 - 100.0 * t) * std::numbers::pi / 180.0;
        // The arc is an ellipse with radii of about 94.2 across and 84.9 up. The sine term is
        // subtracted because y grows downward, which puts the 0 mark about 30 right of the pivot
        // and 80 above it.
        const PanelPoint at{px + static_cast<float>(1.24 * 76.0 * std::cos(theta)),
                            py - static_cast<float>(1.22 * 69.55 * std::sin(theta))};
        // The positive label is a fixed text, so a second positive mark in the list would also
        // read +3.
        const std::string label = u > 0 ? "+3" : printed("%.0f", u);
        scene.text_centred(at, 9.0f, u > 0 ? kFaceRed : kFaceInk, label, FontFamily::Proportional);
    }
    scene.text_centred({px, 436.0f}, 18.0f, kFaceInk, "VU");
    scene.text({px - 96.0f, 474.0f}, 8.5f, kFaceInk, name, FontFamily::Proportional);
}

// What the picture's printing would carry: the name plate, section titles,
// knob and switch legends and the VU scales.
void paint_legends(const Scene& scene) {
    scene.text_centred({600.0f, 56.0f}, 42.0f, kLegend, "Selvane");
    scene.text_centred({600.0f, 88.0f}, 11.0f, kLegendFaint, "CHANNEL STAGE",
                       FontFamily::Proportional);
    scene.text_centred({600.0f, 128.0f}, 9.5f, kLegendFaint, "TRUE-PEAK LIMITER",
                       FontFamily::Proportional);
    scene.text_centred({551.0f, 197.0f}, 9.5f, kLegend, "CEILING", FontFamily::Proportional);
    scene.text_centred({649.0f, 197.0f}, 9.5f, kLegend, "RELEASE", FontFamily::Proportional);
    scene.text_centred({529.0f, 296.0f}, 7.5f, kLegendFaint, "0", FontFamily::Proportional);
    scene.text_centred({670.0f, 296.0f}, 7.5f, kLegendFaint, "18", FontFamily::Proportional);

    // These cap positions repeat the coordinates given to the switches in draw; moving a switch
    // means changing both places.
    cap_legend(scene, 600.0f, 157.0f, "ENABLED");
    cap_legend(scene, 485.0f, 404.0f, "TAPE");
    cap_legend(scene, 600.0f, 404.0f, "TRANSFORMER");
    cap_legend(scene, 715.0f, 404.0f, "CLEAN");
    cap_legend(scene, 155.0f, 705.0f, "AUTO GAIN");
    cap_legend(scene, 464.0f, 705.0f, "LINK TRIMS");
    cap_legend(scene, 939.0f, 705.0f, "DELTA");
    cap_legend(scene, 1066.0f, 705.0f, "BYPASS");
    scene.text_centred({600.0f, 445.0f}, 9.5f, kLegendFaint, "SIGNAL PATH",
                       FontFamily::Proportional);

    vu_legends(scene, 244.4f, "INPUT");
    vu_legends(scene, 955.6f, "OUTPUT");

    // The x values repeat the centres of the large knobs above, and the legends at y 664 sit below
    // the value texts at 643.
    const struct {
        float x;
        const char* text;
    } big_knobs[] = {{172.5f, "INPUT"}, {343.5f, "DRIVE"}, {514.5f, "BIAS"},
                     {685.5f, "COLOR"}, {856.5f, "MIX"},   {1027.5f, "OUTPUT"}};
    for (const auto& k : big_knobs) {
        scene.text_centred({k.x, 664.0f}, 12.0f, kLegend, k.text, FontFamily::Proportional);
    }
    scene.text_centred({298.8f, 750.0f}, 10.0f, kLegend, "TAPE SPEED", FontFamily::Proportional);
    scene.text_centred({634.0f, 750.0f}, 10.0f, kLegend, "FORMULATION", FontFamily::Proportional);
    scene.text_centred({806.0f, 750.0f}, 10.0f, kLegend, "TEMPERATURE", FontFamily::Proportional);
    // The two position names stand 30 points either side of the formulation knob's centre at x
    // 634.
    scene.text_centred({604.0f, 711.0f}, 7.5f, kLegendFaint, "STD", FontFamily::Proportional);
    scene.text_centred({664.0f, 711.0f}, 7.5f, kLegendFaint, "REF", FontFamily::Proportional);

    scene.text({70.0f, 803.0f}, 24.0f, kLegend, "Selvane");
    scene.text_centred({600.0f, 817.0f}, 10.0f, kLegendFaint,
                       "TAPE \u00b7 TRANSFORMER \u00b7 CLEAN \u00b7 TRUE-PEAK LIMITING",
                       FontFamily::Proportional);
    const char* maker = "OLVENMARK";
    const float width = scene.text_size(11.0f, maker, FontFamily::Proportional).x;
    // The text is placed by its left edge, so subtracting the measured width makes the line end at
    // x 1130 whatever the name's length.
    scene.text({1130.0f - width, 811.0f}, 11.0f, kLegendFaint, maker, FontFamily::Proportional);
}

} // namespace

SelvanePanel::SelvanePanel(std::shared_ptr<selvane::SelvaneControls> controls,
                           std::shared_ptr<selvane::SelvaneMeters> meters)
    : controls_(std::move(controls)), meters_(std::move(meters)) {}

// Open gestures are ended here, while controls_ still keeps the parameters alive, and before any
// member is destroyed.
SelvanePanel::~SelvanePanel() {
    quiet();
    artwork_.release();
}

// Needed whenever the panel leaves the screen: without a call to draw, end_undrawn cannot run, and
// the host would be left with an unfinished gesture.
void SelvanePanel::quiet() {
    memory_.end_all();
}

void SelvanePanel::paint_artwork(const Scene& scene) {
    const ImTextureID texture = artwork_.get(scene.textures(), [](platform::TextureStore& store) {
        platform::Image image;
        std::string error;
        // The picture is built into the program, so a decoding failure cannot be recovered from at
        // run time and is fatal. The message words the expectation that failed, followed by the
        // decoder's error.
        if (!platform::decode_png(QUILLORY_EMBEDDED(artwork_selvane), image, error)) {
            log::fatal("embedded Selvane artwork is valid PNG: " + error);
        }
        // Drawn smaller than made below 1200 units: sampled from its mipmaps.
        return store.create(image, platform::TextureStore::Filter::LinearMipmapped);
    });
    scene.image(texture, {{0.0f, 0.0f}, kNative});
}

// A null context is allowed and makes the controls display-only. The path is read once near the
// top, so a path button clicked in this frame changes the drawn knobs in the next one.
void SelvanePanel::draw(Scene& scene, const std::shared_ptr<fw::GuiContext>& context) {
    selvane::SelvaneControls& c = *controls_;
    const selvane::SelvaneMeters& meters = *meters_;
    memory_.begin_frame();
    ImGui::PushID("selvane-panel");

    paint_artwork(scene);
    paint_legends(scene);

    // Derived once per frame.
    const bool connected = context != nullptr;
    const SelvanePath path = selvane_path(c.mode.inner().index());
    const bool tape_available = meters.tape_available();
    const bool transformer = path == SelvanePath::Transformer;
    const SelvaneEnables enables =
        selvane_enables(connected, path, tape_available, c.limit.value());
    // Disables a control by handing it an empty context instead of the real one. The lambda holds
    // context by reference, so it must not outlive this call.
    auto when = [&context](bool enabled) {
        return enabled ? context : std::shared_ptr<fw::GuiContext>();
    };

    // Modulation sources, submitted before every control so that a strip
    // lying over a knob's square takes the press anywhere inside its band.
    struct SourceHit {
        rack_modulation::ControlResponse response;
        bool hovered = false;
    };
    std::array<SourceHit, std::size(kSources)> source_hits;
    for (std::size_t k = 0; k < std::size(kSources); ++k) {
        const Source& s = kSources[k];
        // Each strip is 170 by 22 points. The INPUT strip covers y 521 to 543, while the input
        // knob's circle starts at 564.1 - 37.6 = 526.5, so the two overlap and submission order
        // decides which gets the press.
        const PanelRect r{{s.at.x - 85.0f, s.at.y - 11.0f}, {s.at.x + 85.0f, s.at.y + 11.0f}};
        // All strips use the same label, so the pushed index is what keeps their ImGui ids
        // distinct.
        ImGui::PushID(static_cast<int>(s.index));
        scene.button_area("##source", r);
        // The response and hover state must be taken right after the button, because they describe
        // the last submitted item; they are kept for the drawing pass after the knobs.
        source_hits[k].response = rack_modulation::imgui::last_item();
        source_hits[k].hovered = ImGui::IsItemHovered();
        ImGui::PopID();
    }

    Deck deck(scene, c, memory_);

    // Path buttons.
    const struct {
        SelvanePath value;
        const char* label;
        float x;
    } buttons[] = {{SelvanePath::Tape, "Tape", 485.0f},
                   {SelvanePath::Transformer, "Transformer", 600.0f},
                   {SelvanePath::Clean, "Clean", 715.0f}};
    for (const auto& b : buttons) {
        // Without tape support the Tape button is neither lit nor clickable even if the parameter
        // selects tape, but it still reports hover so that the reason can be shown.
        const bool unavailable = b.value == SelvanePath::Tape && !tape_available;
        const bool lit = !unavailable && path == b.value;
        const bool enabled = unavailable ? false : enables.path_buttons;
        const DeckResponse r = deck.switch_(b.label, lit, enabled, b.x, 404.0f);
        if (unavailable && r.hovered) deck.hover("Tape supports sample rates from 32 to 192 kHz");
        // The context is used without a null check here, so path_buttons must be false when there
        // is none. Clicking the path already selected sends nothing to the host.
        if (r.clicked && enabled && b.value != path) {
            const fw::ParamPtr mode(c.mode);
            context->raw_begin_set_parameter(mode);
            // The enum's number is passed as the parameter's plain value, so the numbering of
            // SelvanePath has to match the order of the mode choices.
            context->raw_set_parameter_normalized(
                mode, mode.preview_normalized(static_cast<float>(b.value)));
            context->raw_end_set_parameter(mode);
        }
    }

    // Switches.
    if (deck.toggle("Enabled", 600.0f, 157.0f, c.limit, when(enables.always)).hovered) {
        deck.hover("True peak limiter");
    }
    if (deck.toggle("Link trims", 464.0f, 705.0f, c.link, when(enables.always)).hovered) {
        deck.hover("Link input and output trims");
    }
    deck.toggle("Auto Gain", 155.0f, 705.0f, c.autogain, when(enables.tape));
    deck.toggle("Delta", 939.0f, 705.0f, c.delta, when(enables.tape));
    deck.toggle("Bypass", 1066.0f, 705.0f, c.bypass, when(enables.always));

    // Knobs; drive and colour follow the path.
    deck.knob(kCeiling, c.ceil, nullptr, nullptr, when(enables.limiter));
    deck.knob(kRelease, c.rel, nullptr, nullptr, when(enables.limiter));
    // Each trim names the other as its partner and both share the link switch, so with linking on
    // either knob can move the pair.
    deck.knob(kInputTrim, c.input, &c.output, &c.link, when(enables.always));
    deck.knob(kOutputTrim, c.output, &c.input, &c.link, when(enables.always));
    deck.knob(kDrive, transformer ? c.xdrive : c.drive, nullptr, nullptr, when(enables.character));
    deck.knob(kBias, c.bias, nullptr, nullptr, when(enables.tape));
    deck.knob(kColour, transformer ? c.xtone : c.color, nullptr, nullptr, when(enables.character));
    deck.knob(kMix, c.mix, nullptr, nullptr, when(enables.character));
    deck.knob(kTemperature, c.temp, nullptr, nullptr, when(enables.tape));
    deck.stepped(kSpeed, c.speed, when(enables.tape));
    deck.two_way(kFormulation, c.mat, "REFINED", "STANDARD", when(enables.tape));

    // Gain-reduction lamps.
    const GainReadout gain =
        gain_readout(meters.gain_reduction_db(), c.limit.value(), c.bypass.value());
    // Lamps are 7.8 wide at a pitch of 10.8, leaving gaps of 3; three lit lamps are centred at
    // 535, 545.8 and 556.6.
    for (int k = 0; k < gain.lamps; ++k) {
        const float x = 535.0f + 10.8f * static_cast<float>(k);
        scene.fill_rect({{x - 3.9f, 309.0f - 2.7f}, {x + 3.9f, 309.0f + 2.7f}}, kSelvaneLamp, 1.0f);
    }
    scene.text_centred({600.0f, 324.0f}, 12.0f, gain.colour, gain.text, FontFamily::Monospace);

    // Needles.
    deck.vu(244.4f, level_dbfs(meters.input_level()));
    deck.vu(955.6f, level_dbfs(meters.output_level()));

    // The sources' legends and drags, drawn over the knobs.
    for (std::size_t k = 0; k < std::size(kSources); ++k) {
        const Source& s = kSources[k];
        const bool hovered = source_hits[k].hovered;
        scene.text_centred(s.at, 11.0f, hovered ? kSelvaneLamp : kSelvaneText,
                           std::string("\u2725 ") + s.name, FontFamily::Monospace);
        // Without a rack drag the legend and hover text still work, but nothing can be dragged
        // out.
        if (scene.drag() != nullptr) {
            rack_modulation::imgui::Area area(*scene.drag(), scene.draw_list());
            rack_modulation::source(area, source_hits[k].response, s.index, s.name);
        }
        if (hovered) {
            deck.hover(printed("Drag to a control in another module \u00b7 %.3f",
                               static_cast<double>(meters.source(s.index))));
        }
    }

    // Display.
    const fw::ParamPtr speed(c.speed);
    // The text is made from the modulated position, so the display follows modulation and not just
    // the knob's set value.
    const std::string speed_text =
        speed.normalized_value_to_string(speed.modulated_normalized_value(), true);
    DisplayInputs in;
    in.bypass = c.bypass.value();
    in.path = path;
    in.tape_available = tape_available;
    in.speed_text = speed_text;
    in.xdrive_db = c.xdrive.value();
    in.xtone_percent = c.xtone.value();
    in.input_mean_square = meters.input_level();
    in.output_mean_square = meters.output_level();
    const DisplayRows rows = display_rows(in);
    scene.text_centred({350.0f, 178.0f}, 13.0f, kSelvaneLamp, rows.left_caption,
                       FontFamily::Monospace);
    scene.text_centred({850.0f, 178.0f}, 13.0f, kSelvaneLamp, rows.right_caption,
                       FontFamily::Monospace);
    scene.text_centred({350.0f, 217.0f}, 27.0f, kSelvaneLamp, rows.left_value,
                       FontFamily::Monospace);
    scene.text_centred({850.0f, 217.0f}, 27.0f, kSelvaneLamp, rows.right_value,
                       FontFamily::Monospace);

    ImGui::PopID();
    // A knob that was not drawn this frame (the drive and colour knobs
    // change parameter with the path) ends the drag it held.
    memory_.end_undrawn();
}

std::unique_ptr<ModulePanel> make_selvane_panel(const std::shared_ptr<rack::Rack>& rack) {
    // The panel takes shared ownership of the controls and meters, so they stay alive as long as
    // it does, even if the rack goes first. The rack pointer must not be null.
    return std::make_unique<SelvanePanel>(rack->selvane, rack->selvane_meters);
}

} // namespace quillory::ui
