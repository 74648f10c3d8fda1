// Writes the LAB grid table (the four LAB variants of every grid colour) as
// the body of a C++ string literal. Run by the build; the output goes to the
// build folder only.

#include "modules/quorl-dsp/lab_color.hpp"
#include "modules/quorl-dsp/lab_grid.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace quorl;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    for (std::uint32_t i = 0; i < lab_grid::kEntryCount; ++i) {
        const std::uint32_t code = pack_code(lab_grid::entry_color(i));
        const lab_color::Lab lab = lab_color::rgb_to_lab(code);
        std::fputc('"', out);
        for (std::uint8_t v = 0; v < lab_color::kVariantCount; ++v) {
            for (std::uint8_t byte : lab_color::variant(code, lab, v))
                std::fprintf(out, "\\x%02x", byte);
        }
        std::fputs("\"\n", out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
