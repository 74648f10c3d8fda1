#pragma once
// The Caldris module's editor panel (native size 1040 × 660).

#include <memory>

#include "src/ui/panel.hpp"

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

// The panel over the rack's CaldrisControls and CaldrisDisplay, with the
// current values read from the controls and the preset label decided when
// the editor window opens.
std::unique_ptr<ModulePanel> make_caldris_panel(const std::shared_ptr<rack::Rack>& rack);

} // namespace quillory::ui
