/*
 * Offers an oscillator's voice count as a combo box, fits centred labels into a width and fetches
 * an engine's patch. The engine's voice limit bounds both the list of entries and the shown value,
 * so a larger stored count appears as the last entry. A pick that differs from the shown value
 * goes out through the gestures. Nothing here keeps state between calls.
 */
#include "src/ui/sarnet/workspace_tools.hpp"

#include <algorithm>
#include <cmath>

#include "src/sarnet/instance_controls.hpp"
#include "src/ui/sarnet/controls.hpp"

namespace quillory::ui::sarnet::workspace {

namespace dsp = ::sarnet::dsp;

int voice_limit(dsp::Engine engine) noexcept {
    switch (engine.id()) {
    case dsp::Engine::PercolationOscillator:
        return 3;
    case dsp::Engine::Ubiquitin:
        return 4;
    default:
        return 16;
    }
}

std::string voice_text(int voices) {
    if (voices == 0) return "Native voices";
    if (voices == 1) return "1 (Mono)";
    return std::to_string(voices) + " voices";
}

std::vector<std::pair<int, std::string>> voice_choices(dsp::Engine engine) {
    std::vector<std::pair<int, std::string>> out;
    // The bound is inclusive and counting starts at 0, so a limit of 3 gives four entries: 0, 1, 2
    // and 3.
    for (int v = 0; v <= voice_limit(engine); ++v) out.emplace_back(v, voice_text(v));
    return out;
}

int shown_voices(int stored, dsp::Engine engine) noexcept {
    return std::min(voice_limit(engine), stored);
}

void pick_voices(::sarnet::zephyl::Controls& controls, dsp::Engine engine, Gestures& gestures,
                 float width) {
    fw::IntParam& param = controls.voices;
    const fw::ParamPtr p(param);
    // preview_plain yields the count as a float; rounding keeps a value such as 2.9999 from being
    // cut to 2.
    const int stored = static_cast<int>(std::lround(p.preview_plain(gestures.current(p))));
    const int shown = shown_voices(stored, engine);
    int picked = shown;
    ImGui::BeginGroup();
    ImGui::BeginDisabled(!gestures.connected());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Voices");
    ImGui::SameLine();
    ImGui::PushID("sarnet-voices");
    // The parameter's address keeps combos over different parameters apart although they share one
    // label.
    ImGui::PushID(&param);
    ImGui::SetNextItemWidth(width);
    const std::string face = voice_text(shown);
    if (ImGui::BeginCombo("##voices", face.c_str())) {
        for (const auto& [value, text] : voice_choices(engine)) {
            if (ImGui::Selectable(text.c_str(), value == shown)) picked = value;
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", kVoicesHover);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::EndDisabled();
    ImGui::EndGroup();
    // Drawing the picker writes nothing by itself, so a stored 16 that shows as 4 is not
    // overwritten with 4.
    if (picked != shown && gestures.connected()) set_int(gestures, param, picked);
}

float centered_label_size(float text_width, float width) noexcept {
    // Six points stay free as a margin, and a text width of at least 1 keeps the division defined.
    // A 100-point text in 86 points gets 80 / 100 = 0.8, so size 9.2; in 40 points the 0.34 is
    // raised to 0.65, and the text may then be wider than the space.
    const float scale = std::clamp((width - 6.0f) / std::max(text_width, 1.0f), 0.65f, 1.0f);
    return 11.5f * scale;
}

void centered_label(ImDrawList* painter, ImFont* font, float unit, std::string_view text,
                    ImU32 colour, ImVec2 centre, float width) {
    if (painter == nullptr || font == nullptr || text.empty()) return;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const float natural = font->CalcTextSizeA(11.5f, 1e30f, 0.0f, begin, end).x;
    const float size = centered_label_size(natural, width);
    // Measured again at the size that is drawn, in screen points, so that half the extent really
    // centres the text.
    const ImVec2 extent = font->CalcTextSizeA(size * unit, 1e30f, 0.0f, begin, end);
    painter->AddText(font, size * unit, {centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f},
                     colour, begin, end);
}

dsp::Patch patch_for(::sarnet::zephyl::Controls& controls, dsp::Engine engine) {
    return controls.engines.patch(engine, controls.seed(engine));
}

} // namespace quillory::ui::sarnet::workspace
