// Interim bodies until the rack overview and connections windows land.
#include "src/ui/rack/rack_ui.hpp"

namespace quillory::ui {

void overview_body(UiState&) {}
void connections_body(UiState&) {}

} // namespace quillory::ui
