#pragma once
// What an engine shows in the editor.

#include <array>
#include <string>
#include <vector>

namespace sarnet::dsp {

inline constexpr const char* model_stopped_text = "Model stopped. Reset to resume.";

struct View {
    std::vector<double> primary;
    std::vector<double> secondary;
    // Line segments or links, for example (x1, y1, x2, y2).
    std::vector<std::array<double, 4>> segments;
    std::string text;
    std::vector<float> scope;
    // The model has stopped and needs a reset.
    bool stopped = false;
};

} // namespace sarnet::dsp
