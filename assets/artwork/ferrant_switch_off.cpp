// Draws the Ferrant faceplate's lever switch, off, into the PNG named on the
// command line (the same bytes on every run).

#include "assets/artwork/ferrant_controls.hpp"

int main(int argc, char** argv) {
    return artwork::run(argc, argv, 276, 168, [](cairo_surface_t* surface) {
        return ferrant_controls::draw_switch(surface, false);
    });
}
