#pragma once
// The factory presets of the thirteen engines that have them, as the menus
// list them: one table per engine, one column per preset, one row per
// parameter (by row id) that a preset of the engine names; `nil` where a
// preset leaves the parameter alone. Kick Foundry and the three field
// engines (Thermoacoustic Tube, Excitable Ring, Soliton Racetrack) apply
// their presets over the defaults, so an empty column is the default setup.
// The first preset of each engine from Omni Synth to Color Loom holds the
// defaults of the parameters it names.

#include "src/sarnet/preset_table.hpp"

namespace sarnet::zephyl::factory::tables {

using dsp::Engine;

// Kick Foundry (engine 1).
inline constexpr PresetTable<17, 11> kick{
    Engine::KickFoundry,
    {"Studio Felt", "Deep Rubber", "Tight Punch", "808-ish Air", "Palm on Oak", "Table Knuckle",
     "Bucket Club", "Rubber Bucket", "Glass Weight", "Dark Steel", "Open Industrial"},
    {{
        {"body", {nil, nil, nil, nil, 1, 1, 2, 2, 3, 4, 4}},
        {"beater", {nil, 2, 1, nil, 4, 5, 3, 2, 2, nil, 3}},
        {"size", {nil, 1.27, 0.94, 1.13, 1.03, 1.12, 1.08, 1.25, 1.12, 1.09, 1.04}},
        {"decay", {nil, 1.2, 0.36, 1.8, 0.48, 0.34, 0.55, 0.85, 0.85, 0.65, 1.1}},
        {"damp", {nil, 0.85, 0.88, 1, 0.73, nil, 0.64, 0.8, 0.77, 0.83, 0.38}},
        {"shape", {nil, nil, nil, nil, nil, nil, 0.55, nil, nil, 0.55, 0.7}},
        {"low", {nil, 0.92, 0.72, 1, 0.38, 0.48, 0.55, 0.72, 0.4, 0.45, 0.25}},
        {"air", {nil, 0.18, nil, 0, 0.12, 0.08, 0.47, 0.4, 0.5, 0.2, 0.15}},
        {"depth", {nil, nil, nil, nil, nil, nil, nil, 0.8, nil, nil, nil}},
        {"position", {nil, nil, nil, nil, 0.35, nil, nil, nil, nil, nil, nil}},
        {"hard", {nil, nil, nil, nil, nil, 0.75, nil, nil, nil, nil, 0.7}},
        {"mass", {nil, nil, nil, nil, nil, 0.35, nil, nil, nil, nil, nil}},
        {"impact", {nil, 0.12, 0.46, 0.07, 0.5, 0.58, 0.35, 0.15, 0.3, 0.23, 0.35}},
        {"drop", {nil, 11, 24, 19, 12, 18, 19, 10, 8, 9, 16}},
        {"fall", {nil, 0.045, 0.022, 0.028, nil, nil, 0.025, nil, nil, nil, nil}},
        {"tone", {nil, nil, nil, nil, nil, nil, nil, nil, 0.65, nil, nil}},
        {"drive", {nil, 0.05, 0.25, 0.09, 0.16, 0.28, 0.22, nil, 0.06, 0.25, 0.55}},
    }},
};

// Thermoacoustic Tube (engine 6).
inline constexpr PresetTable<6, 3> tube{
    Engine::ThermoacousticTube,
    {"Warm tube", "Upper register", "Slow heat response"},
    {{
        {"rate", {nil, 100, 120}},
        {"heat", {nil, nil, 0.95}},
        {"at", {nil, 0.68, 0.27}},
        {"lag", {nil, 0.055, 0.22}},
        {"warm", {nil, nil, 2.5}},
        {"loss", {nil, nil, 0.016}},
    }},
};

// Excitable Ring (engine 7).
inline constexpr PresetTable<2, 3> excitable{
    Engine::ExcitableRing,
    {"Circulating pulse", "Driven source", "Opposing fronts"},
    {{
        {"drive", {nil, 0.85, nil}},
        {"pattern", {nil, 1, 2}},
    }},
};

// Soliton Racetrack (engine 8).
inline constexpr PresetTable<1, 3> soliton{
    Engine::SolitonRacetrack,
    {"One pulse", "Overtaking pair", "Head-on pair"},
    {{
        {"pattern", {0, nil, 2}},
    }},
};

// Omni Synth (engine 9).
inline constexpr PresetTable<9, 5> omni{
    Engine::OmniSynth,
    {"Original", "Soft pad", "Reed", "Pluck", "Bass"},
    {{
        {"pulse", {0.5, 0.5, 0.28, 0.42, 0.5}},
        {"body", {1, 1, 0.7, 1, 0.2}},
        {"cutoff", {16000, 2200, 4200, 3500, 850}},
        {"resonance", {0, 0, 0.3, 0.2, 0.15}},
        {"sub", {0, 0, 0, 0, 0.65}},
        {"attack", {0.01, 0.55, 0.02, 0.005, 0.008}},
        {"decay", {0.15, 0.8, 0.25, 0.45, 0.18}},
        {"sustain", {1, 0.75, 0.7, 0, 0.75}},
        {"release", {0.18, 1.4, 0.25, 0.2, 0.12}},
    }},
};

// Material Piano (engine 10).
inline constexpr PresetTable<8, 5> piano{
    Engine::MaterialPiano,
    {"Clear piano", "Warm felt", "Bright strings", "Glass lattice", "Quantum keys"},
    {{
        {"hammer", {0.5, 0.12, 0.92, 0.8, 0.65}},
        {"stiffness", {0.25, 0.12, 0.38, 1, 0.7}},
        {"coupling", {0.42, 0.5, 0.28, 0.85, 0.75}},
        {"decay", {0.54, 0.65, 0.5, 0.82, 0.85}},
        {"memory", {0.38, 0.65, 0.24, 0.6, 0.8}},
        {"quantum", {0, 0, 0, 0, 0.85}},
        {"room", {0.18, 0.23, 0.12, 0.4, 0.38}},
        {"volume", {0.68, 0.76, 0.6, 0.61, 0.63}},
    }},
};

// EMBER (engine 11).
inline constexpr PresetTable<19, 6> ember{
    Engine::Ember,
    {"Hearth", "Wet timber", "Ember drone", "Glassfire", "Coal bass", "Spark harp"},
    {{
        {"heat", {0.62, 0.7, 0.8, 0.62, 0.85, 0.62}},
        {"air", {0.6, 0.6, 0.8, 0.6, 0.45, 0.6}},
        {"water", {0.32, 0.9, 0.1, 0.5, 0.08, 0.68}},
        {"resin", {0.55, 0.62, 0.55, 0.8, 0.55, 0.8}},
        {"strength", {0.55, 0.78, 0.55, 0.35, 0.55, 0.25}},
        {"spread", {0.45, 0.45, 0.45, 0.45, 0.45, 0.45}},
        {"evolution", {0.4, 0.5, 0.4, 0.4, 0.4, 0.4}},
        {"crackle", {0.72, 0.72, 0.25, 0.72, 0.72, 0.72}},
        {"hiss", {0.42, 0.74, 0.42, 0.42, 0.42, 0.42}},
        {"roar", {0.65, 0.45, 0.45, 0.2, 0.65, 0.65}},
        {"body", {0.3, 0.12, 0.92, 0.95, 0.88, 1}},
        {"ring", {0.38, 0.38, 0.83, 0.8, 0.6, 0.6}},
        {"tone", {0.65, 0.65, 0.65, 0.65, 0.3, 0.65}},
        {"space", {0.22, 0.22, 0.62, 0.5, 0.15, 0.4}},
        {"note", {48, 48, 36, 60, 24, 60}},
        {"material", {0, 0, 1, 2, 1, 1}},
        {"feed", {1, 1, 1, 1, 1, 1}},
        {"drone", {1, 1, 1, 1, 1, 0}},
        {"freeze", {0, 0, 0, 0, 0, 0}},
    }},
};

// Learning Oscillator (engine 12).
inline constexpr PresetTable<11, 6> learning{
    Engine::LearningOscillator,
    {"Newborn — pure sine", "Velvet springs", "Prism bell", "Hologram", "Glass current",
     "Feral circuit"},
    {{
        {"pitch", {440, 110, 220, 164.8138, 329.6276, 65.4064}},
        {"tension", {0.45, 0.22, 0.78, 0.48, 0.74, 0.86}},
        {"momentum", {0.35, 0.43, 0.86, 0.76, 0.92, 0.8}},
        {"curiosity", {0, 0.31, 0.56, 0.67, 0.26, 0.91}},
        {"color", {0, 0.14, 0.64, 0.74, 0.44, 0.88}},
        {"feedback", {0, 0.22, 0.31, 0.63, 0.75, 0.82}},
        {"mode", {0, 0, 0, 1, 3, 2}},
        {"width", {0, 0.5, 0.68, 0.82, 0.58, 0.72}},
        {"detune", {0, 9, 6, 17, 3, 12}},
        {"phase", {0, 0.16, 0.22, 0.31, 0.25, 0.19}},
        {"freeze", {0, 0, 0, 0, 0, 0}},
    }},
};

// CONTACT (engine 13).
inline constexpr PresetTable<11, 5> contact{
    Engine::Contact,
    {"Firm connection", "Loose-contact bass", "Brass arc bells", "Worn connector",
     "Breathing current"},
    {{
        {"depth", {0.72, 0.36, 0.26, 0.43, 0.53}},
        {"pressure", {0.62, 0.43, 0.25, 0.28, 0.6}},
        {"wear", {0.28, 0.64, 0.4, 0.94, 0.4}},
        {"voltage", {0.56, 0.72, 0.65, 0.8, 0.44}},
        {"resonance", {0.48, 0.33, 0.86, 0.6, 0.67}},
        {"motion", {0.08, 0.13, 0.12, 0.2, 0.8}},
        {"rate", {0.33, 0.48, 0.23, 0.58, 0.28}},
        {"tone", {0.66, 0.49, 0.76, 0.67, 0.47}},
        {"release", {0.34, 0.18, 0.69, 0.3, 0.65}},
        {"space", {0.22, 0.12, 0.52, 0.28, 0.57}},
        {"material", {0, 2, 1, 0, 2}},
    }},
};

// State Garden (engine 14).
inline constexpr PresetTable<12, 7> garden{
    Engine::StateGarden,
    {"State Bloom", "Bare Oscillator", "Glass Choir", "Liquid Memory", "Copper Lattice",
     "Prism Current", "Night Garden"},
    {{
        {"pitch", {110, 220, 220, 82.4069, 130.8128, 164.8138, 55}},
        {"spread", {0.42, 0, 0.84, 0.65, 0.9, 0.55, 0.37}},
        {"memory", {0.6, 0.6, 0.77, 0.7, 0.43, 0.62, 0.87}},
        {"coupling", {0.24, 0, 0.09, 0.58, 0.36, 0.3, 0.18}},
        {"select", {0.25, 0, 0.16, 0.58, 0.33, 0.73, 0.4}},
        {"color", {0.32, 0, 0.46, 0.67, 0.48, 0.79, 0.24}},
        {"motion", {0.22, 0, 0.08, 0.38, 0.14, 0.3, 0.2}},
        {"width", {0.7, 0, 0.85, 0.9, 0.65, 0.8, 1}},
        {"detune", {9, 0, 5, 14, 3, 12, 18}},
        {"phase", {0.13, 0, 0.24, 0.32, 0.18, 0.38, 0.43}},
        {"drone", {1, 1, 0, 1, 0, 1, 1}},
        {"mode", {0, 0, 3, 2, 1, 0, 2}},
    }},
};

// Prism Attention (engine 15).
inline constexpr PresetTable<19, 8> prism{
    Engine::PrismAttention,
    {"Prism Memory", "Bare Oscillator", "Glass Library", "Velvet Recall", "Copper Echo",
     "Fractured Mirror", "Night Archive", "Memory Pluck"},
    {{
        {"pitch", {110, 220, 164.8138, 82.4069, 130.8128, 98, 55, 146.8324}},
        {"context", {0.65, 0.4, 0.82, 0.88, 0.37, 0.7, 1, 0.58}},
        {"focus", {0.55, 0.4, 0.8, 0.25, 0.76, 0.94, 0.43, 0.72}},
        {"depth", {0.62, 0, 0.76, 0.42, 0.74, 0.94, 0.6, 0.7}},
        {"feedback", {0.58, 0, 0.72, 0.64, 0.66, 0.9, 0.86, 0.8}},
        {"color", {0.38, 0, 0.53, 0.18, 0.49, 0.78, 0.34, 0.46}},
        {"motion", {0.24, 0, 0.14, 0.2, 0.08, 0.38, 0.32, 0.1}},
        {"width", {0.8, 0, 0.9, 0.85, 0.66, 0.95, 1, 0.75}},
        {"detune", {8, 0, 5, 11, 4, 17, 15, 6}},
        {"phase", {0.17, 0, 0.24, 0.36, 0.13, 0.43, 0.4, 0.2}},
        {"decay", {0.55, 0.55, 0.73, 0.8, 0.48, 0.64, 0.9, 0.57}},
        {"head0", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"head1", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"head2", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"head3", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"hold", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"evolve", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"drone", {1, 1, 1, 1, 1, 1, 1, 0}},
        {"mode", {0, 0, 3, 0, 2, 1, 2, 3}},
    }},
};

// Color Loom (engine 16).
inline constexpr PresetTable<18, 8> loom{
    Engine::ColorLoom,
    {"Color Loom", "Simple Thread", "Porcelain", "Woven Glass", "Velvet Tunnel", "Braided Ribbon",
     "Frayed Edges", "Plucked Thread"},
    {{
        {"pitch", {110, 220, 164.8138, 220, 82.4069, 130.8128, 98, 146.8324}},
        {"bottleneck", {4, 3, 5, 6, 6, 3, 5, 5}},
        {"skip", {0.65, 1, 0.3, 0.82, 0.12, 0.9, 0.62, 0.6}},
        {"color", {0.38, 0, 0.48, 0.62, 0.18, 0.66, 0.91, 0.5}},
        {"feedback", {0.64, 0, 0.72, 0.7, 0.76, 0.82, 0.93, 0.72}},
        {"rate", {0.68, 0.68, 0.54, 0.68, 0.48, 0.77, 0.85, 0.62}},
        {"fine", {0.8, 1, 0.45, 1, 0.2, 1, 0.9, 0.95}},
        {"middle", {0.65, 1, 0.6, 0.5, 0.45, 0.75, 0.3, 0.5}},
        {"coarse", {0.7, 1, 0.9, 0.75, 1, 0.5, 1, 0.7}},
        {"detail", {0.22, 0, 0.18, 0.52, 0.1, 0.48, 0.8, 0.35}},
        {"motion", {0.2, 0, 0.12, 0.2, 0.23, 0.34, 0.3, 0.1}},
        {"width", {0.8, 0, 0.85, 0.9, 0.9, 0.8, 1, 0.75}},
        {"detune", {8, 0, 5, 8, 14, 7, 19, 5}},
        {"phase", {0.13, 0, 0.23, 0.28, 0.31, 0.14, 0.4, 0.1}},
        {"decay", {0.6, 0.6, 0.72, 0.7, 0.9, 0.6, 0.6, 0.5}},
        {"mode", {0, 0, 3, 3, 0, 2, 1, 3}},
        {"freeze", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"drone", {1, 1, 1, 1, 1, 1, 1, 0}},
    }},
};

// Percolation Oscillator (engine 17).
inline constexpr PresetTable<2, 3> percolation{
    Engine::PercolationOscillator,
    {"Inspect burn / 2 Hz", "Fresh forest / 128 Hz", "Repeating forest / 512 Hz"},
    {{
        {"rate", {2, 128, 512}},
        {"fresh", {0, 1, 0}},
    }},
};

} // namespace sarnet::zephyl::factory::tables
