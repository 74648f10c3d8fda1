#pragma once
// Stereo value types shared by the engine host and the engines.

namespace sarnet::dsp {

// A stereo pair in the engines' working precision.
struct Pair {
    double left = 0.0;
    double right = 0.0;
};

// One output frame as handed to the caller.
struct Frame {
    float left = 0.0f;
    float right = 0.0f;
};

} // namespace sarnet::dsp
