/*
 * Creates the preview renderer first, because the constructor body takes the initial display frame
 * from it.
 */
#include "src/ui/sarnet/ui_state.hpp"

namespace quillory::ui::sarnet {

UiState::UiState() : preview_renderer(std::make_unique<::sarnet::dsp::Renderer>(48000.0)) {
    display_frame = preview_renderer->snapshot();
}

} // namespace quillory::ui::sarnet
