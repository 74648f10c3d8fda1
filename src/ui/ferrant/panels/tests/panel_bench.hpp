#pragma once
// A headless frame of a Ferrant slot's side or bottom panel over a real
// rack: an ImGui context without fonts, a recording host (the rack's module
// context for slot 1 behind the slot's context), the panel's drag memory
// and the log of what the panel drew.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/mod_drag.hpp"
#include "src/ui/ferrant/panels/panel_controls.hpp"
#include "src/ui/ferrant/slot_context.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::zephyl::zephyl_ui::testing {

using Recording = ui::testing::RecordingContext;
using Call = Recording::Call;

struct PanelBench {
    ui::testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<Recording> host = std::make_shared<Recording>(*rack);
    rack_modulation::DragMemory drag;
    FaceplateMemory memory;
    PanelLog log;
    bool connected = true;
    std::size_t slot = 0;
    std::size_t selected = 0;
    std::string handle_hover;
    std::vector<std::uint32_t> outlined;
    // The pointer shape the panel asked for in the last frame.
    framework::platform::ExtraCursor cursor = framework::platform::ExtraCursor::Standard;
    std::function<void(const PanelArea&, const mod_drag::Routing&)> draw;

    ::ferrant::ZephylControls& controls(std::size_t s = 0) {
        return s == 0 ? *rack->ferrant1 : *rack->ferrant2;
    }
    ::ferrant::ZephylDisplay& display() { return *rack->ferrant1_display; }
    ImGuiID panel_id() const { return 0x5EED1234u; }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        Scene scene(SceneTransform{}, {1440, 980}, ImGui::GetWindowDrawList(), nullptr,
                    &imgui.textures(), &drag);
        cursor = framework::platform::ExtraCursor::Standard;
        scene.set_cursor_target(&cursor);
        log.clear();
        memory.begin_frame();
        std::shared_ptr<fw::GuiContext> context;
        if (connected) {
            context = std::make_shared<SlotContext>(rack::ModuleContext::create(host, slot),
                                                    slot_prefix(slot));
        }
        const PanelArea area{scene, context, memory, &log};
        mod_drag::Routing routing(controls(slot), scene, context);
        routing.hover_log = &handle_hover;
        routing.outline_log = &outlined;
        outlined.clear();
        rack_modulation::set_module(drag, slot);
        if (draw) draw(area, routing);
        rack_modulation::set_module(drag, std::nullopt);
        memory.end_undrawn();
        ImGui::End();
    }
    std::function<void()> body_fn() {
        return [this] { body(); };
    }
    void frame(float delta = 1.0f / 60.0f) { imgui.frame(body_fn(), delta); }

    const LoggedText* text_at(float x, float y) const {
        for (const auto& t : log.texts) {
            if (std::abs(t.centre.x - x) < 0.5f && std::abs(t.centre.y - y) < 0.5f) return &t;
        }
        return nullptr;
    }
    const LoggedItem* item(std::string_view label) const {
        for (const auto& i : log.items) {
            if (i.label == label) return &i;
        }
        return nullptr;
    }
    // A click on the item the last frame logged under the label; false when
    // there was none.
    bool click(std::string_view label) {
        const LoggedItem* i = item(label);
        if (i == nullptr) return false;
        imgui.click(i->centre(), body_fn());
        return true;
    }
    // Opens a combo box, then picks its entry.
    bool pick(std::string_view combo, std::string_view entry) {
        if (!click(combo)) return false;
        frame();
        return click(entry);
    }
    // The ids of the Set gestures and their values, in order.
    std::vector<std::pair<std::string, float>> sets() const {
        std::vector<std::pair<std::string, float>> out;
        for (const auto& g : host->sets()) out.emplace_back(g.id, g.value);
        return out;
    }
    // Sets a parameter's plain value by its rack id.
    void set_plain(std::string_view id, float plain) {
        const auto p = host->param(id);
        ASSERT_TRUE(p.has_value()) << id;
        p->set_normalized_value(p->preview_normalized(plain));
    }
    float plain(std::string_view id) const {
        const auto p = host->param(id);
        return p ? p->preview_plain(p->unmodulated_normalized_value()) : NAN;
    }
};

} // namespace quillory::ui::zephyl::zephyl_ui::testing
