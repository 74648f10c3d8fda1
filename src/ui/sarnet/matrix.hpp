#pragma once
// The Sarnet Zephyl panel's modulation matrix, the bottom strip's
// "Modulation" tab: a header and the sixteen routes, each with its source,
// destination, depth, status and "Clear". Every cell shows the route's
// values as reported to the host in this frame; the matrix keeps nothing.

namespace quillory::ui::sarnet {

struct PanelFrame;

void modulation_matrix(PanelFrame& frame);

} // namespace quillory::ui::sarnet
