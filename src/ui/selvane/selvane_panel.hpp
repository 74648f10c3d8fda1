#pragma once
// The Selvane module's editor panel (native size 1200 × 900).

#include <memory>

#include "src/ui/panel.hpp"

namespace quillory::rack {
class Rack;
}

namespace quillory::ui {

// The panel over the rack's SelvaneControls and SelvaneMeters.
std::unique_ptr<ModulePanel> make_selvane_panel(const std::shared_ptr<rack::Rack>& rack);

} // namespace quillory::ui
