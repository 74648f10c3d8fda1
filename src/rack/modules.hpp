/*
 * Gives the module types one naming scheme and fixes each slot's index, id prefix and group name.
 * Entry i of both string arrays belongs to the module with index i, so the constants and the
 * arrays must be changed together. The two Ferrant slots share one set of types.
 */
#pragma once
// The module types the rack holds, by slot.

#include "src/caldris/caldris_audio.hpp"
#include "src/caldris/caldris_controls.hpp"
#include "src/caldris/caldris_display.hpp"
#include "src/ferrant/runtime/embedded_zephyl.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/sarnet/zephyl_runtime.hpp"
#include "src/selvane/selvane_audio.hpp"
#include "src/selvane/selvane_controls.hpp"
#include "src/selvane/selvane_meters.hpp"

#include <cstddef>
#include <string_view>

namespace quillory::rack {

using FerrantControls = ::ferrant::ZephylControls;
using FerrantDisplay = ::ferrant::ZephylDisplay;
using FerrantAudio = ::ferrant::EmbeddedZephyl;

using SarnetControls = ::sarnet::zephyl::ZephylControls;
using SarnetDisplay = ::sarnet::zephyl::DisplayState;
using SarnetAudio = ::sarnet::zephyl::EmbeddedSarnetZephyl;

using SelvaneControls = ::quillory::selvane::SelvaneControls;
using SelvaneMeters = ::quillory::selvane::SelvaneMeters;
using SelvaneAudio = ::quillory::selvane::SelvaneAudio;

using CaldrisControls = ::quillory::caldris::CaldrisControls;
using CaldrisDisplay = ::quillory::caldris::CaldrisDisplay;
using CaldrisAudio = ::quillory::caldris::CaldrisAudio;

// Module indexes, used by every part of the rack.
inline constexpr std::size_t kModuleCount = 5;
// Routes store these numbers in their source and target module parameters, so renumbering would
// make saved routes point at other modules. Generation ids count from 1 instead: kSarnet, index 2,
// goes with link_generation_3.
inline constexpr std::size_t kFerrant1 = 0;
inline constexpr std::size_t kFerrant2 = 1;
inline constexpr std::size_t kSarnet = 2;
inline constexpr std::size_t kSelvane = 3;
inline constexpr std::size_t kCaldris = 4;

// The Ferrant slots need different prefixes because their shared controls type cannot tell them
// apart.
inline constexpr std::string_view kModulePrefixes[kModuleCount] = {"z1_", "z2_", "s1_", "sv_",
                                                                   "cald_"};
// Too many entries fail to compile, but a missing one would silently leave an empty name at the
// end.
inline constexpr std::string_view kModuleGroups[kModuleCount] = {
    "Ferrant Zephyl 1", "Ferrant Zephyl 2", "Sarnet Zephyl", "Selvane", "Caldris"};

} // namespace quillory::rack
