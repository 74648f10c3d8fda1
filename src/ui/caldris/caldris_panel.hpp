#pragma once
// The Caldris module's editor panel (native size 1040 × 660): the realm
// chain with its tiles and power switches, the button row, the knob row of
// the shown realm, the preset button, the colour-mode menu, the value entry
// and the message window, over the faceplate drawing.
//
// Every parameter change is a complete gesture through the module's host
// context (CaldrisControls::set_value between begin and end). A knob drag
// keeps its begin open across frames and holds the context it began with
// until the drag ends; every way a drag can be cut off (realm or page
// change, the panel unseen, the panel dropped) ends it through
// finish_knob_drag.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "src/caldris/caldris_controls.hpp"
#include "src/caldris/caldris_display.hpp"
#include "src/ui/caldris/canvas/canvas.hpp"
#include "src/ui/caldris/presets/preset_menu.hpp"
#include "src/ui/panel.hpp"

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

class CaldrisPanel final : public ModulePanel {
  public:
    using Values = caldris::CaldrisControls::Values;

    // A knob drag in progress: the context its begin went to, the slot and
    // the dragged value.
    struct KnobDrag {
        std::shared_ptr<framework::GuiContext> context;
        std::uint32_t slot = 0;
        double value = 0.0;
    };

    // The current values, their preset label and the saved snapshot are
    // taken from the controls now.
    CaldrisPanel(std::shared_ptr<caldris::CaldrisControls> controls,
                 std::shared_ptr<caldris::CaldrisDisplay> display);
    // Ends a knob drag still open.
    ~CaldrisPanel() override;

    PanelKind kind() const noexcept override { return PanelKind::Caldris; }
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>& context) override;
    // Unseen: ends the knob drag, drops the realm drag, the keyboard focus
    // and the value entry.
    void quiet() override;

    // Ends the knob drag through the context it began with, if one is open.
    void finish_knob_drag();
    // The realms at chain positions 0, 1, 2.
    std::array<unsigned, 3> order() const noexcept;
    // The current values differ from the saved snapshot.
    bool preset_modified() const noexcept;
    // The current values (host parameter values where the host changed them).
    Values current_values() const noexcept { return controls->current_values(); }
    // The current value of one slot.
    double current_value(std::uint32_t slot) const noexcept;
    // Flips an on/off slot as one gesture.
    void toggle(std::uint32_t slot, framework::GuiContext& context);
    // Shows a realm's controls (one gesture on Engine; in solo mode that
    // also switches the realms).
    void select_realm(unsigned realm, framework::GuiContext& context);
    // Moves the tile at chain position `from` to `to` as one multi-slot
    // edit, when the current values are valid.
    void move_realm(unsigned from, unsigned to, framework::GuiContext& context);
    // "New Pattern": a new seed for the shown Q or T pattern, one plain
    // store (the seeds have no host parameter): no gesture and no edit.
    void new_pattern();
    // Sets a slot to a value as one gesture (clamped to 0..1).
    void write(std::uint32_t slot, double value, framework::GuiContext& context);

    std::shared_ptr<caldris::CaldrisControls> controls;
    std::shared_ptr<caldris::CaldrisDisplay> display;
    caldris_canvas::Art art;
    std::string preset_label;
    std::optional<std::string> status_message;
    Values saved_snapshot{};
    unsigned engine = 0;
    std::uint8_t page = 0;
    std::optional<unsigned> realm_drag;
    unsigned realm_drop = 0;
    std::optional<std::uint32_t> focused_knob;
    std::optional<KnobDrag> knob_drag;
    std::uint32_t edit_slot = 0;
    std::optional<std::string> edit_text;

    // The line the value entry showed under its button in the last frame
    // (empty when none).
    const std::string& entry_message() const noexcept { return entry_message_; }

  private:
    void paint(Scene& scene);
    caldris_presets::PresetMenuTarget preset_target(Scene& scene, framework::GuiContext* context);
    void sources(Scene& scene);
    void realm_chain(Scene& scene, framework::GuiContext& context);
    void button_row(Scene& scene, framework::GuiContext& context);
    void colour_menu(framework::GuiContext& context);
    void knobs(Scene& scene, const std::shared_ptr<framework::GuiContext>& context);
    void knob(Scene& scene, const std::shared_ptr<framework::GuiContext>& context,
              std::uint32_t slot, const PanelRect& rect);
    // The value entry of the open knob: a value when it was applied.
    std::optional<double> value_entry(bool take_focus, bool& closed);
    void preset_button(Scene& scene, caldris_presets::PresetMenuTarget& target);
    void message_window();
    void clear_transient();

    // The value entry's popup has been shown at least once.
    bool entry_shown_ = false;
    std::string entry_message_;
    // A press on the entry's own knob does not close the entry.
    bool entry_kept_ = false;
    caldris_presets::CaldrisPresetMenu preset_menu_;
    // Popup buttons toggle: a press while the popup is open closes it.
    bool colour_menu_was_open_ = false;
    bool preset_menu_was_open_ = false;
    ImVec2 colour_menu_anchor_{};
};

// The panel over the rack's CaldrisControls and CaldrisDisplay, with the
// current values read from the controls and the preset label decided when
// the editor window opens.
std::unique_ptr<ModulePanel> make_caldris_panel(const std::shared_ptr<rack::Rack>& rack);

} // namespace quillory::ui
