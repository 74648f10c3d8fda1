// Draws the wooden knob of the Ferrant faceplate into the PNG named on the
// command line (the same bytes on every run).

#include "assets/artwork/ferrant_controls.hpp"

int main(int argc, char** argv) {
    return artwork::run(argc, argv, 248, 248, ferrant_controls::draw_wooden);
}
