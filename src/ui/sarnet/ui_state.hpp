#pragma once
// What the Sarnet Zephyl panel keeps for each of its three oscillators
// between frames. A fresh default replaces all three after a preset load.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "modules/sarnet-dsp/engines/view.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"
#include "src/sarnet/worker.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/sarnet/patchboard/state.hpp"

namespace quillory::ui::sarnet {

// A note held on the engine keyboard, with the engine that got it.
struct HeldNote {
    static constexpr std::uint8_t kNoEngine = 19;
    bool held = false;
    std::uint8_t note = 0;
    std::uint8_t engine = kNoEngine;
};

inline constexpr std::size_t kGridKnobs = 24;
inline constexpr std::size_t kMemoryControls = 7;

struct UiState {
    // The display frame starts from a fresh Memory Material renderer's
    // snapshot, so its visual has something to show before the audio side
    // publishes.
    UiState();
    UiState(const UiState&) = delete;
    UiState& operator=(const UiState&) = delete;

    patchboard::State patchboard;
    // The engine panel's seed and exact-rate entries.
    std::string seed_text;
    std::string rate_text;
    // The engine seed_text was filled for; -1 for none.
    int seed_text_engine = -1;
    // The cached engine view and its engine (-1 for none).
    ::sarnet::dsp::View view;
    int view_engine = -1;
    HeldNote held_engine_note;
    // The engine keyboard's hold toggle and octave (1..6).
    bool hold = false;
    int octave = 3;
    // Set by every engine keyboard drawn in a frame; the panel releases a
    // held note that no keyboard showed.
    bool keyboard_drawn = false;
    bool engine_tools_open = false;
    // Engine parameter values kept without a host context.
    std::array<std::optional<float>, kGridKnobs> local_engine_values{};
    std::array<std::optional<float>, kMemoryControls> local_memory_values{};
    // The engine used without a host context; written every frame.
    int current_engine = 0;
    bool local_free_rate = false;
    // The engine-knob grid's drag records, one per grid position.
    std::array<KnobDrag, kGridKnobs> knob_drags{};
    // The patchboard's engine worker without a host context.
    std::unique_ptr<::sarnet::zephyl::Worker> preview_worker;
    ::sarnet::dsp::Snapshot display_frame;
    std::unique_ptr<::sarnet::dsp::Renderer> preview_renderer;
    // CONTACT's first two parameters at the start of a drag on its visual.
    std::optional<std::pair<float, float>> contact_drag_start;
};

} // namespace quillory::ui::sarnet
