// The eighteen engine parameter sets and their container: every parameter
// against the published parameter tables, the host's view of the values,
// and the patch the audio side reads.

#include "src/sarnet/engine_controls.hpp"

#include "framework/params/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace {

using namespace sarnet::zephyl;
using sarnet::dsp::Engine;
using sarnet::dsp::Patch;
namespace fw = quillory::framework;

// The parameter tables, one row per parameter in index order: id, name,
// skewed (factor 0.25) or linear, minimum, maximum, default, step of 1.
struct ExpectedRow {
    // Identifiers are compared as exact text at the same position in the host's list.
    const char* id;
    const char* name;
    // True stands for a skewed range, where the plain value is min + (max - min) * position^4, so
    // low values get more of the travel. False stands for a linear range.
    bool skewed;
    float min;
    float max;
    // Held as a 32-bit float like the parameter's own default, so the two can be compared for
    // exact equality. The same number as a double would differ for values such as 0.65.
    float def;
    // True expects a step of exactly 1, so that values land on whole numbers. False expects no
    // step size at all, which is not the same as a step of 0.
    bool stepped;
};

// Rows are matched by position, not looked up by id, so their order must follow the engine order
// and, inside an engine, the parameter index. An inserted or moved row shifts every later
// comparison. The first row of an engine is also value 0 of its patch.
const ExpectedRow kExpected[] = {
    // Kick Foundry
    {"kick_body", "Body", false, 0.0f, 4.0f, 0.0f, true},
    {"kick_beater", "Beater", false, 0.0f, 5.0f, 0.0f, true},
    {"kick_size", "Body size", false, 0.6f, 1.8f, 1.0f, false},
    {"kick_tune", "Fine tuning", false, -12.0f, 12.0f, 0.0f, false},
    {"kick_decay", "Bass decay", false, 0.12f, 2.2f, 0.65f, false},
    {"kick_damp", "Damping", false, 0.0f, 1.0f, 0.65f, false},
    {"kick_shape", "Stiffness / shape", false, 0.0f, 1.0f, 0.3f, false},
    {"kick_low", "Low weight", false, 0.0f, 1.0f, 0.7f, false},
    {"kick_air", "Cavity", false, 0.0f, 1.0f, 0.25f, false},
    {"kick_depth", "Cavity depth", false, 0.0f, 1.0f, 0.6f, false},
    {"kick_position", "Strike position", false, 0.0f, 0.9f, 0.18f, false},
    {"kick_hard", "Hardness", false, 0.0f, 1.0f, 0.45f, false},
    {"kick_mass", "Beater mass", false, 0.0f, 1.0f, 0.55f, false},
    {"kick_force", "Strike force", false, 0.25f, 1.0f, 0.85f, false},
    {"kick_impact", "Impact", false, 0.0f, 1.0f, 0.28f, false},
    {"kick_drop", "Pitch drop", false, 0.0f, 36.0f, 16.0f, false},
    {"kick_fall", "Drop time", false, 0.008f, 0.18f, 0.035f, false},
    {"kick_tone", "Brightness", false, 0.0f, 1.0f, 0.73f, false},
    {"kick_drive", "Drive", false, 0.0f, 1.0f, 0.12f, false},
    {"kick_level", "Output dB", false, -24.0f, 0.0f, -9.0f, false},
    {"kick_bpm", "Tempo", false, 40.0f, 240.0f, 120.0f, false},
    {"kick_choke", "Cut previous tail", false, 0.0f, 1.0f, 1.0f, true},
    {"kick_loop_on", "Audition loop", false, 0.0f, 1.0f, 0.0f, true},
    // Chain
    {"chain_dimension", "Levels per qudit", false, 2.0f, 4.0f, 3.0f, true},
    {"chain_topology", "Network", false, 0.0f, 2.0f, 0.0f, true},
    {"chain_mode", "Readout", false, 0.0f, 2.0f, 0.0f, true},
    {"chain_motion", "Motion", false, 0.0f, 3.0f, 0.65f, false},
    {"chain_coupling", "Link strength", false, 0.0f, 2.5f, 0.8f, false},
    {"chain_mixing", "Level mixing", false, 0.0f, 2.5f, 0.75f, false},
    {"chain_brightness", "Brightness", false, 0.0f, 1.0f, 0.62f, false},
    {"chain_width", "Stereo width", false, 0.0f, 1.0f, 0.65f, false},
    {"chain_attack", "Attack", false, 0.008f, 1.5f, 0.035f, false},
    {"chain_release", "Release", false, 0.03f, 3.0f, 0.55f, false},
    {"chain_space", "Echo", false, 0.0f, 0.55f, 0.18f, false},
    {"chain_volume", "Volume", false, 0.0f, 0.65f, 0.45f, false},
    {"chain_freeze", "Freeze", false, 0.0f, 1.0f, 0.0f, true},
    // Airtrace
    {"airtrace_tune", "Tuning", false, 0.0f, 1.0f, 0.72f, false},
    {"airtrace_near", "Proximity", false, 0.0f, 1.0f, 0.53f, false},
    {"airtrace_pitch", "Root note", false, 0.0f, 1.0f, 0.32142857f, false},
    {"airtrace_sweep", "Sweep rate", false, 0.0f, 1.0f, 0.56f, false},
    {"airtrace_hold", "Peak decay", false, 0.0f, 1.0f, 0.45f, false},
    {"airtrace_traffic", "Packet traffic", false, 0.0f, 1.0f, 0.47f, false},
    {"airtrace_level", "Output", false, 0.0f, 1.0f, 0.6f, false},
    {"airtrace_mode", "Readout", false, 0.0f, 2.0f, 0.0f, true},
    // Egress
    {"egress_speed", "Crowd speed", false, 0.25f, 2.5f, 1.0f, false},
    {"egress_post", "Post", false, 0.0f, 1.0f, 1.0f, true},
    {"egress_x", "Post X", false, 0.0f, 1.0f, 0.56f, false},
    {"egress_y", "Post Y", false, 0.0f, 1.0f, 0.13f, false},
    {"egress_pitch", "Pitch", false, 36.0f, 72.0f, 48.0f, true},
    {"egress_level", "Level dB", false, -40.0f, -3.0f, -13.0f, false},
    // Snowflake
    {"snow_mode", "Shape reading", false, 0.0f, 2.0f, 0.0f, true},
    {"snow_angle", "Scan angle", false, 0.0f, 30.0f, 17.0f, false},
    {"snow_melt", "Melt", false, 0.0f, 100.0f, 18.0f, false},
    {"snow_attack", "Attack", false, 0.005f, 1.5f, 0.02f, false},
    {"snow_release", "Release", false, 0.03f, 4.0f, 0.65f, false},
    {"snow_space", "Echo", false, 0.0f, 100.0f, 18.0f, false},
    {"snow_volume", "Volume", false, 0.0f, 100.0f, 64.0f, false},
    // Thermoacoustic Tube
    {"tube_rate", "Tube rate", true, 35.0f, 600.0f, 140.0f, false},
    {"tube_heat", "Heater power", false, 0.0f, 1.4f, 0.8f, false},
    {"tube_at", "Heater position", false, 0.08f, 0.92f, 0.24f, false},
    {"tube_lag", "Heat-response lag", true, 0.02f, 0.4f, 0.1f, false},
    {"tube_warm", "Warm / cool time", true, 0.25f, 8.0f, 1.4f, false},
    {"tube_loss", "Acoustic loss", true, 0.006f, 0.06f, 0.018f, false},
    {"tube_level", "Output", false, 0.0f, 0.35f, 0.12f, false},
    {"tube_heater", "Heater", false, 0.0f, 1.0f, 1.0f, true},
    {"tube_speed", "Playback speed", true, 0.00048828125f, 1.0f, 1.0f, false},
    // Excitable Ring
    {"excitable_rate", "Field rate", true, 20.0f, 2400.0f, 1000.0f, false},
    {"excitable_threshold", "Firing threshold", false, 0.005f, 0.14f, 0.035f, false},
    {"excitable_recovery", "Recovery rate", true, 0.25f, 2.5f, 0.8f, false},
    {"excitable_coupling", "Neighbor coupling", true, 0.4f, 4.0f, 1.8f, false},
    {"excitable_drive", "DC drive", false, 0.0f, 1.0f, 0.0f, false},
    {"excitable_level", "Output", false, 0.0f, 0.35f, 0.16f, false},
    {"excitable_speed", "Playback speed", true, 0.00048828125f, 1.0f, 1.0f, false},
    {"excitable_pattern", "Starting pattern", false, 0.0f, 2.0f, 0.0f, true},
    {"excitable_pickup", "Pickup", false, 0.0f, 2.0f, 0.0f, true},
    // Soliton Racetrack
    {"soliton_rate", "Travel rate", true, 5.0f, 600.0f, 100.0f, false},
    {"soliton_height", "Next pulse height", false, 0.25f, 1.05f, 0.82f, false},
    {"soliton_beta", "Nonlinearity", false, 0.0f, 1.8f, 1.0f, false},
    {"soliton_loss", "Loss", false, 0.0f, 1.0f, 0.0f, false},
    {"soliton_level", "Output", false, 0.0f, 0.35f, 0.14f, false},
    {"soliton_speed", "Playback speed", true, 0.00048828125f, 1.0f, 1.0f, false},
    {"soliton_pattern", "Starting arrangement", false, 0.0f, 2.0f, 1.0f, true},
    {"soliton_pickup", "Pickup", false, 0.0f, 2.0f, 0.0f, true},
    // Omni Synth
    {"omni_pulse", "Pulse width", false, 0.1f, 0.5f, 0.5f, false},
    {"omni_body", "Omni body", false, 0.0f, 1.0f, 1.0f, false},
    {"omni_cutoff", "Filter cutoff", true, 80.0f, 16000.0f, 16000.0f, false},
    {"omni_resonance", "Resonance", false, 0.0f, 1.0f, 0.0f, false},
    {"omni_sub", "Sub octave", false, 0.0f, 1.0f, 0.0f, false},
    {"omni_attack", "Attack", true, 0.005f, 2.0f, 0.01f, false},
    {"omni_decay", "Decay", true, 0.01f, 3.0f, 0.15f, false},
    {"omni_sustain", "Sustain", false, 0.0f, 1.0f, 1.0f, false},
    {"omni_release", "Release", true, 0.02f, 4.0f, 0.18f, false},
    {"omni_volume", "Volume", false, 0.0f, 1.0f, 0.7f, false},
    // Material Piano
    {"piano_hammer", "Hammer hardness", false, 0.0f, 1.0f, 0.5f, false},
    {"piano_stiffness", "String stiffness", false, 0.0f, 1.0f, 0.25f, false},
    {"piano_coupling", "Energy exchange", false, 0.0f, 1.0f, 0.42f, false},
    {"piano_decay", "Ring time", false, 0.0f, 1.0f, 0.54f, false},
    {"piano_memory", "Material memory", false, 0.0f, 1.0f, 0.38f, false},
    {"piano_quantum", "Quantum scale", false, 0.0f, 1.0f, 0.0f, false},
    {"piano_room", "Room", false, 0.0f, 1.0f, 0.18f, false},
    {"piano_volume", "Volume", false, 0.0f, 1.0f, 0.68f, false},
    // EMBER
    {"ember_heat", "Heat", false, 0.0f, 1.0f, 0.62f, false},
    {"ember_air", "Air / oxygen", false, 0.0f, 1.0f, 0.6f, false},
    {"ember_water", "Moisture", false, 0.0f, 1.0f, 0.32f, false},
    {"ember_resin", "Volatiles", false, 0.0f, 1.0f, 0.55f, false},
    {"ember_strength", "Strength", false, 0.0f, 1.0f, 0.55f, false},
    {"ember_spread", "Heat spread", false, 0.0f, 1.0f, 0.45f, false},
    {"ember_evolution", "Evolution", false, 0.0f, 1.0f, 0.4f, false},
    {"ember_crackle", "Crackle", false, 0.0f, 1.0f, 0.72f, false},
    {"ember_hiss", "Hiss", false, 0.0f, 1.0f, 0.42f, false},
    {"ember_roar", "Roar", false, 0.0f, 1.0f, 0.65f, false},
    {"ember_body", "Pitched body", false, 0.0f, 1.0f, 0.3f, false},
    {"ember_ring", "Body decay", false, 0.0f, 1.0f, 0.38f, false},
    {"ember_tone", "Brightness", false, 0.0f, 1.0f, 0.65f, false},
    {"ember_space", "Space", false, 0.0f, 1.0f, 0.22f, false},
    {"ember_level", "Output", false, 0.0f, 1.0f, 0.55f, false},
    {"ember_note", "Note", false, 24.0f, 84.0f, 48.0f, false},
    {"ember_material", "Resonator", false, 0.0f, 2.0f, 0.0f, true},
    {"ember_feed", "Auto-feed", false, 0.0f, 1.0f, 1.0f, true},
    {"ember_drone", "Drone", false, 0.0f, 1.0f, 1.0f, true},
    {"ember_freeze", "Freeze", false, 0.0f, 1.0f, 0.0f, true},
    // Learning Oscillator
    {"learning_pitch", "Frequency", true, 25.0f, 4000.0f, 440.0f, false},
    {"learning_tension", "Tension", false, 0.0f, 1.0f, 0.45f, false},
    {"learning_momentum", "Momentum", false, 0.0f, 1.0f, 0.35f, false},
    {"learning_curiosity", "Curiosity", false, 0.0f, 1.0f, 0.0f, false},
    {"learning_color", "Color coupling", false, 0.0f, 1.0f, 0.0f, false},
    {"learning_feedback", "Self-listening", false, 0.0f, 1.0f, 0.0f, false},
    {"learning_speed", "Training speed", false, 0.0f, 16.0f, 1.0f, false},
    {"learning_lag", "Initial reluctance", false, 0.1f, 12.0f, 5.0f, false},
    {"learning_mode", "Color transform", false, 0.0f, 3.0f, 0.0f, true},
    {"learning_width", "Stereo divergence", false, 0.0f, 1.0f, 0.0f, false},
    {"learning_detune", "L/R detune", false, 0.0f, 35.0f, 0.0f, false},
    {"learning_phase", "Right phase", false, 0.0f, 1.0f, 0.0f, false},
    {"learning_level", "Output dB", false, -48.0f, -6.0f, -18.0f, false},
    {"learning_learn", "Learning", false, 0.0f, 1.0f, 1.0f, true},
    {"learning_explore", "Explore", false, 0.0f, 1.0f, 0.0f, true},
    {"learning_freeze", "Freeze timbre", false, 0.0f, 1.0f, 0.0f, true},
    // CONTACT
    {"contact_depth", "Plug depth", false, 0.0f, 1.0f, 0.72f, false},
    {"contact_pressure", "Pressure", false, 0.0f, 1.0f, 0.62f, false},
    {"contact_wear", "Wear", false, 0.0f, 1.0f, 0.28f, false},
    {"contact_voltage", "Voltage", false, 0.0f, 1.0f, 0.56f, false},
    {"contact_resonance", "Resonance", false, 0.0f, 1.0f, 0.48f, false},
    {"contact_motion", "Motion", false, 0.0f, 1.0f, 0.08f, false},
    {"contact_rate", "Motion rate", false, 0.0f, 1.0f, 0.33f, false},
    {"contact_tone", "Brightness", false, 0.0f, 1.0f, 0.66f, false},
    {"contact_release", "Release", false, 0.0f, 1.0f, 0.34f, false},
    {"contact_space", "Space", false, 0.0f, 1.0f, 0.22f, false},
    {"contact_level", "Level", false, 0.0f, 1.0f, 0.65f, false},
    {"contact_material", "Contact material", false, 0.0f, 2.0f, 0.0f, true},
    {"contact_drone", "Drone", false, 0.0f, 1.0f, 0.0f, true},
    // State Garden
    {"garden_pitch", "Frequency", true, 25.0f, 2400.0f, 110.0f, false},
    {"garden_spread", "Spread", false, 0.0f, 1.0f, 0.42f, false},
    {"garden_memory", "Memory", false, 0.0f, 1.0f, 0.6f, false},
    {"garden_coupling", "Exchange", false, 0.0f, 1.0f, 0.24f, false},
    {"garden_select", "Selection", false, 0.0f, 1.0f, 0.25f, false},
    {"garden_color", "Color", false, 0.0f, 1.0f, 0.32f, false},
    {"garden_motion", "Motion", false, 0.0f, 1.0f, 0.22f, false},
    {"garden_width", "Stereo", false, 0.0f, 1.0f, 0.7f, false},
    {"garden_detune", "L/R detune", false, 0.0f, 40.0f, 9.0f, false},
    {"garden_phase", "Right phase", false, 0.0f, 1.0f, 0.13f, false},
    {"garden_level", "Output dB", false, -48.0f, -6.0f, -18.0f, false},
    {"garden_drone", "Drone", false, 0.0f, 1.0f, 1.0f, true},
    {"garden_evolve", "Evolve", false, 0.0f, 1.0f, 1.0f, true},
    {"garden_mode", "Color readout", false, 0.0f, 3.0f, 0.0f, true},
    // Prism Attention
    {"prism_pitch", "Frequency", true, 25.0f, 2000.0f, 110.0f, false},
    {"prism_context", "Context", false, 0.0f, 1.0f, 0.65f, false},
    {"prism_focus", "Focus", false, 0.0f, 1.0f, 0.55f, false},
    {"prism_depth", "Attention", false, 0.0f, 1.0f, 0.62f, false},
    {"prism_feedback", "Recursion", false, 0.0f, 1.0f, 0.58f, false},
    {"prism_color", "Color", false, 0.0f, 1.0f, 0.38f, false},
    {"prism_motion", "Drift", false, 0.0f, 1.0f, 0.24f, false},
    {"prism_width", "Stereo", false, 0.0f, 1.0f, 0.8f, false},
    {"prism_detune", "L/R detune", false, 0.0f, 35.0f, 8.0f, false},
    {"prism_phase", "Right phase", false, 0.0f, 1.0f, 0.17f, false},
    {"prism_decay", "Tail", false, 0.0f, 1.0f, 0.55f, false},
    {"prism_level", "Output dB", false, -48.0f, -6.0f, -18.0f, false},
    {"prism_head0", "Phase head", false, 0.0f, 1.0f, 1.0f, true},
    {"prism_head1", "Contour head", false, 0.0f, 1.0f, 1.0f, true},
    {"prism_head2", "Distance head", false, 0.0f, 1.0f, 1.0f, true},
    {"prism_head3", "Contrast head", false, 0.0f, 1.0f, 1.0f, true},
    {"prism_hold", "Hold memory", false, 0.0f, 1.0f, 0.0f, true},
    {"prism_evolve", "Evolve", false, 0.0f, 1.0f, 1.0f, true},
    {"prism_drone", "Drone", false, 0.0f, 1.0f, 1.0f, true},
    {"prism_mode", "Color transform", false, 0.0f, 3.0f, 0.0f, true},
    // Color Loom
    {"loom_pitch", "Frequency", true, 25.0f, 2000.0f, 110.0f, false},
    {"loom_bottleneck", "Bottleneck", false, 3.0f, 6.0f, 4.0f, true},
    {"loom_skip", "Skip", false, 0.0f, 1.0f, 0.65f, false},
    {"loom_color", "Color", false, 0.0f, 1.0f, 0.38f, false},
    {"loom_feedback", "Recursion", false, 0.0f, 1.0f, 0.64f, false},
    {"loom_rate", "Rebuild rate", false, 0.0f, 1.0f, 0.68f, false},
    {"loom_fine", "Fine skips", false, 0.0f, 1.0f, 0.8f, false},
    {"loom_middle", "Middle skips", false, 0.0f, 1.0f, 0.65f, false},
    {"loom_coarse", "Coarse skips", false, 0.0f, 1.0f, 0.7f, false},
    {"loom_detail", "Seed detail", false, 0.0f, 1.0f, 0.22f, false},
    {"loom_motion", "Drift", false, 0.0f, 1.0f, 0.2f, false},
    {"loom_width", "Stereo", false, 0.0f, 1.0f, 0.8f, false},
    {"loom_detune", "L/R detune", false, 0.0f, 35.0f, 8.0f, false},
    {"loom_phase", "Right phase", false, 0.0f, 1.0f, 0.13f, false},
    {"loom_decay", "Tail", false, 0.0f, 1.0f, 0.6f, false},
    {"loom_level", "Output dB", false, -48.0f, -6.0f, -18.0f, false},
    {"loom_mode", "Color transform", false, 0.0f, 3.0f, 0.0f, true},
    {"loom_freeze", "Freeze", false, 0.0f, 1.0f, 0.0f, true},
    {"loom_drone", "Drone", false, 0.0f, 1.0f, 1.0f, true},
    // Percolation Oscillator
    {"percolation_rate", "Circuit rate at C3", true, 0.25f, 2000.0f, 130.81279f, false},
    {"percolation_density", "Centre density", false, 0.0f, 1.0f, 0.6f, false},
    {"percolation_gradient", "Density gradient", false, 0.0f, 1.0f, 0.4f, false},
    {"percolation_fresh", "New forest each cycle", false, 0.0f, 1.0f, 1.0f, true},
    {"percolation_channel", "Binary readout", false, 0.0f, 3.0f, 0.0f, true},
    {"percolation_smooth", "Edge softness", false, 0.0f, 1.0f, 0.15f, false},
    {"percolation_volume", "Output level", false, 0.0f, 1.0f, 0.45f, false},
    {"percolation_pitch_offset", "Pitch offset", false, -24.0f, 24.0f, 0.0f, false},
    // Ubiquitin
    {"ubiquitin_modes", "Active modes", false, 0.0f, 3.0f, 2.0f, true},
    {"ubiquitin_band", "Molecular band", false, 0.0f, 1.0f, 0.0f, true},
    {"ubiquitin_mapping", "Frequency mapping", false, 0.0f, 1.0f, 0.0f, true},
    {"ubiquitin_low", "Mapped floor", true, 10.0f, 18000.0f, 40.0f, false},
    {"ubiquitin_high", "Mapped ceiling", true, 11.0f, 22000.0f, 14000.0f, false},
    {"ubiquitin_excitation", "Excitation", false, 0.0f, 1.0f, 0.0f, true},
    {"ubiquitin_axis", "Field direction", false, 0.0f, 2.0f, 0.0f, true},
    {"ubiquitin_level", "Output level", false, 0.0f, 1.0f, 0.65f, false},
    {"ubiquitin_release", "Release", true, 0.03f, 8.0f, 0.35f, false},
};

// The number of parameters of each engine from index 1 on; index 0 is Memory Material, which has
// none, so engine e is found at e - 1. The numbers add up to 220, the length expected of the whole
// list, and adding a parameter means changing the count, the total and the table together.
constexpr unsigned kCounts[] = {23, 13, 8, 6, 7, 9, 9, 8, 10, 8, 20, 16, 13, 14, 20, 19, 8, 9};

// Looks parameters up by id so that the tests need no indices. The pointers lead into the given
// controls, which must outlive them; the map itself may go. Tests read it with at(), so a misspelt
// id throws instead of adding a null entry. Two parameters with the same id would leave only the
// later one here.
std::map<std::string, fw::FloatParam*> by_id(EngineControls& controls) {
    std::map<std::string, fw::FloatParam*> out;
    for (const fw::ParamEntry& e : controls.param_map()) out[e.id] = e.param.as_float();
    return out;
}

TEST(EngineControls, ListsEveryEngineParameterOnceInEngineOrderUnderItsEngine) {
    EngineControls controls;
    const fw::ParamList list = controls.param_map();
    // Asserted rather than expected, because the loop below indexes the list by a running position
    // and must not run past its end.
    ASSERT_EQ(list.size(), 220u);
    EXPECT_EQ(list.front().id, "kick_body");
    EXPECT_EQ(list.front().group, "Kick Foundry");
    EXPECT_EQ(list.back().id, "ubiquitin_release");
    EXPECT_EQ(list.back().group, "Ubiquitin");

    std::set<std::string> ids;
    // A single position runs across all engines, so the check also proves that the parameters of
    // one engine are contiguous and follow those of the engine before. For example, Kick Foundry
    // takes 0 to 22 and Chain starts at 23.
    std::size_t at = 0;
    // Starts at 1 because engine 0, Memory Material, has no parameters; it is checked on its own
    // after the loop.
    for (unsigned e = 1; e < Engine::count; ++e) {
        const Engine engine = *Engine::from_index(e);
        const std::vector<fw::FloatParam*> floats = controls.floats(engine);
        // Stops the test at a wrong count. Going on would shift the running position and report
        // each later engine as wrong too.
        ASSERT_EQ(floats.size(), kCounts[e - 1]) << engine.name();
        for (std::size_t k = 0; k < floats.size(); ++k, ++at) {
            const fw::ParamEntry& entry = list[at];
            // insert reports false in its second member when the id is already present, so an id
            // shared by two engines is caught as well as one repeated inside an engine.
            EXPECT_TRUE(ids.insert(entry.id).second) << entry.id << " listed twice";
            EXPECT_EQ(entry.group, engine.name()) << entry.id;
            EXPECT_EQ(entry.param.kind(), fw::ParamKind::Float) << entry.id;
            // The list and `floats` agree on the index of every parameter.
            EXPECT_EQ(entry.param.as_float(), floats[k]) << entry.id;
        }
    }
    // Catches surplus entries at the end of the list that belong to no engine in the loop.
    EXPECT_EQ(at, list.size());
    EXPECT_TRUE(controls.floats(Engine::MemoryMaterial).empty());
    const auto prism = controls.floats(Engine::PrismAttention);
    EXPECT_EQ(prism.front()->name(), "Frequency");
    EXPECT_EQ(prism.back()->name(), "Color transform");
}

TEST(EngineControls, EveryParameterAgreesWithItsPublishedRow) {
    EngineControls controls;
    const fw::ParamList list = controls.param_map();
    // The table is indexed in step with the list, so unequal lengths must stop the test before the
    // loop reads past the shorter one.
    ASSERT_EQ(list.size(), std::size(kExpected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ExpectedRow& row = kExpected[i];
        const fw::FloatParam& p = *list[i].param.as_float();
        SCOPED_TRACE(row.id);
        EXPECT_EQ(list[i].id, row.id);
        EXPECT_EQ(p.name(), row.name);
        EXPECT_EQ(p.range().min(), row.min);
        EXPECT_EQ(p.range().max(), row.max);
        EXPECT_EQ(p.default_plain_value(), row.def);
        // A fresh parameter must sit exactly on its default. The value is kept as a plain number
        // and not recovered from its position, which could lose the last digits on a skewed range.
        EXPECT_EQ(p.value(), row.def);
        EXPECT_EQ(p.range().kind(),
                  row.skewed ? fw::FloatRange::Kind::Skewed : fw::FloatRange::Kind::Linear);
        if (row.skewed) {
            // Factor 0.25: half the travel is a sixteenth of the span.
            EXPECT_FLOAT_EQ(p.range().unnormalize(0.5f), row.min + (row.max - row.min) / 16.0f);
        }
        EXPECT_EQ(p.step_size(), row.stepped ? std::optional<float>(1.0f) : std::nullopt);
        // No unit text is attached, so the host's display shows just the number.
        EXPECT_EQ(p.unit(), "");
        EXPECT_EQ(p.flags(), fw::ParamFlags::None);
        // No smoothing is built into these parameters, so a set value is in force at once and the
        // patch tests can read it back directly.
        EXPECT_EQ(p.smoothed().style().kind, fw::SmoothingStyle::Kind::None);
    }
}

struct ValueCase {
    // A case sets the position in 0 to 1 that a host would send and names the exact plain value
    // that must come out.
    const char* id;
    float normalized;
    float plain;
};

TEST(EngineControls, HostValuesMapThroughTheRanges) {
    // Skewed ranges use the fourth power: omni_cutoff at 0.5 is 80 + 15,920 / 16 = 1,075. Stepped
    // ranges scale first and then round, with halves going up: airtrace_mode at 0.25 is 0.5 and
    // becomes 1, while 0.2 is 0.4 and becomes 0. loom_bottleneck at 0.5 is 4.5 and becomes 5,
    // which rules out rounding halves to the even number. The cases at 0 and 1 check that both
    // ends are reached exactly.
    const ValueCase cases[] = {
        {"tube_rate", 0.5f, 70.3125f},
        {"tube_speed", 0.5f, 0.062957763671875f},
        {"omni_cutoff", 0.5f, 1075.0f},
        {"omni_cutoff", 1.0f, 16000.0f},
        {"percolation_rate", 0.5f, 125.234375f},
        {"ubiquitin_high", 0.5f, 1385.3125f},
        {"airtrace_mode", 0.2f, 0.0f},
        {"airtrace_mode", 0.25f, 1.0f},
        {"airtrace_mode", 0.3f, 1.0f},
        {"egress_pitch", 0.5f, 54.0f},
        {"egress_level", 0.0f, -40.0f},
        {"egress_level", 1.0f, -3.0f},
        {"loom_bottleneck", 0.0f, 3.0f},
        {"loom_bottleneck", 0.5f, 5.0f},
        {"loom_bottleneck", 1.0f, 6.0f},
        {"ember_material", 0.25f, 1.0f},
        {"contact_material", 0.24f, 0.0f},
        {"learning_mode", 0.5f, 2.0f},
        {"kick_choke", 0.5f, 1.0f},
        {"percolation_pitch_offset", 0.0f, -24.0f},
    };
    EngineControls controls;
    auto params = by_id(controls);
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.normalized));
        fw::FloatParam& p = *params.at(c.id);
        p.set_normalized_value(c.normalized);
        // Exact equality is possible because the expected numbers have exact 32-bit forms, being
        // whole numbers or fractions over powers of two.
        EXPECT_EQ(p.value(), c.plain);
    }
    // A continuous parameter keeps a fraction: no snapping.
    fw::FloatParam& note = *params.at("ember_note");
    // The range is 24 to 84, so 0.51 gives 24 + 0.51 * 60 = 54.6. A step of 1 would have turned it
    // into 55.
    note.set_normalized_value(0.51f);
    EXPECT_FLOAT_EQ(note.value(), 54.6f);
    EXPECT_NE(note.value(), std::round(note.value()));
}

TEST(EngineControls, DefaultsSitWhereTheirRangesPutThem) {
    EngineControls controls;
    auto params = by_id(controls);
    // On linear ranges the position is (default - min) / (max - min): here (4 - 3) / 3, for
    // egress_level (-13 + 40) / 37, and for the pitch offset 24 / 48.
    EXPECT_FLOAT_EQ(params.at("loom_bottleneck")->default_normalized_value(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(params.at("egress_level")->default_normalized_value(), 27.0f / 37.0f);
    EXPECT_FLOAT_EQ(params.at("percolation_pitch_offset")->default_normalized_value(), 0.5f);
    // On skewed ranges the position is the fourth root of that fraction. For tube_rate it is 105 /
    // 565 = 0.18584, whose fourth root is 0.65658. For ubiquitin_high, 13,989 / 21,989 = 0.63618
    // gives 0.89309. The expected numbers are rounded to five places, hence the tolerance.
    EXPECT_NEAR(params.at("tube_rate")->default_normalized_value(), 0.65658f, 1e-5f);
    EXPECT_NEAR(params.at("ubiquitin_high")->default_normalized_value(), 0.89309f, 1e-5f);
}

TEST(EngineControls, HostTextIsTheBareNumber) {
    // The texts are the shortest form of each number, with no trailing zeros, no decimal point on
    // whole values and no unit: 17, not 17.0.
    const std::pair<const char*, const char*> cases[] = {
        {"percolation_rate", "130.81279"},
        {"soliton_pattern", "1"},
        {"contact_depth", "0.72"},
        {"snow_angle", "17"},
        {"ubiquitin_modes", "2"},
        {"loom_bottleneck", "4"},
        {"prism_mode", "0"},
        {"piano_hammer", "0.5"},
        {"ember_feed", "1"},
        {"percolation_density", "0.6"},
        {"tube_speed", "1"},
        {"egress_level", "-13"},
    };
    EngineControls controls;
    auto params = by_id(controls);
    for (const auto& [id, text] : cases) {
        const fw::FloatParam& p = *params.at(id);
        // The text is made from the position, so the default goes from plain value to position and
        // back before it is printed. A tiny error on the way would show up as extra digits, which
        // makes this a check of the round trip as well as of the format.
        EXPECT_EQ(p.normalized_value_to_string(p.default_normalized_value(), true), text) << id;
    }
    // A typed number on a stepped parameter snaps to the nearest whole value.
    fw::FloatParam& beater = *params.at("kick_beater");
    // The spaces around the number are part of the test: typed text may have them and must still
    // parse. The result is a position, so preview_plain is needed to see the value it stands for.
    const std::optional<float> typed = beater.string_to_normalized_value(" 4.6 ");
    ASSERT_TRUE(typed);
    // 4.6 lies between two steps of a 0 to 5 range and goes to the nearer one, 5. The text of that
    // position must agree with the value.
    EXPECT_EQ(beater.preview_plain(*typed), 5.0f);
    EXPECT_EQ(beater.normalized_value_to_string(*typed, true), "5");
}

// No 32-bit position of the skewed 25..4000 range maps back to exactly 440
// (the nearest give 439.99994 and 440.00009), so the host, which names a
// value by its position, shows the neighbour; the value itself is 440 and
// reads as "440".
TEST(EngineControls, LearningPitchHoldsExactly440) {
    EngineControls controls;
    // The map is a temporary that is gone after this line, but the reference stays good because it
    // leads into controls.
    const fw::FloatParam& pitch = *by_id(controls).at("learning_pitch");
    EXPECT_EQ(pitch.value(), 440.0f);
    EXPECT_EQ(fw::format_shortest(pitch.value()), "440");
    const std::optional<float> shown =
        fw::parse_f32(pitch.normalized_value_to_string(pitch.default_normalized_value(), true));
    ASSERT_TRUE(shown);
    // The tolerance is just wide enough for both neighbours, which are about 0.00006 below and
    // 0.00009 above 440.
    EXPECT_NEAR(*shown, 440.0f, 1e-4f);
}

TEST(EngineControls, KeepsNoFieldsAndIgnoresRestoredOnes) {
    EngineControls controls;
    EXPECT_TRUE(controls.serialize_fields().empty());
    // Moves kick_body off its default of 0 and away from the 1 offered below, so that neither a
    // reset nor a restored value could pass unseen.
    controls.kick.params()[0].set_plain_value(3.0f);
    const fw::ParamList list = controls.param_map();
    std::vector<float> before;
    // The unmodulated values are taken, as those are what a restore would change. They are
    // recorded for all 220 parameters, because a stray field might alter any of them.
    for (const auto& e : list) before.push_back(e.param.unmodulated_plain_value());

    // Three kinds of field are offered: one named like a real parameter, one with a list for an id
    // that no parameter has, and one whose text is broken. None may change a value, be kept for
    // the next save or make the call fail.
    controls.deserialize_fields({{"kick_body", "1"}, {"kick_pattern", "[1,0,0,0]"}, {"x", "{"}});
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].param.unmodulated_plain_value(), before[i]) << list[i].id;
    }
    EXPECT_TRUE(controls.serialize_fields().empty());
}

// The sixteen numbers all differ, so a dropped, repeated or reordered one is caught when seeds are
// compared.
constexpr Seed kSeed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255};

TEST(EngineControlsPatch, MemoryMaterialIsZerosWithTheGivenSeed) {
    EngineControls controls;
    const Patch p = controls.patch(Engine::MemoryMaterial, kSeed);
    // An engine without parameters still gets a full patch. Each value must be set to 0, so that
    // nothing is left over or undefined for the audio side to read.
    for (double v : p.values) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(p.seed, kSeed);
}

TEST(EngineControlsPatch, CarriesTheCurrentValuesWidenedExactly) {
    EngineControls controls;
    for (unsigned e = 1; e < Engine::count; ++e) {
        const Engine engine = *Engine::from_index(e);
        // The parameters come as a view onto the controls, not as copies, so the positions set
        // through it are what patch reads afterwards.
        const auto params = controls.params_of(engine);
        // Move every parameter off its default to see that the current
        // value, not the row's default, arrives.
        for (fw::FloatParam& p : params) p.set_normalized_value(0.75f);
        const Patch patch = controls.patch(engine, kSeed);
        EXPECT_EQ(patch.seed, kSeed) << engine.name();
        for (std::size_t k = 0; k < Patch::value_count; ++k) {
            // A patch has the same number of values for every engine. Those past the engine's own
            // parameters must be 0: Egress has 6, so value 6 and all later ones are expected to be
            // 0. Widening a float to a double is exact, which allows plain equality.
            const double expected = k < params.size() ? double(params[k].value()) : 0.0;
            EXPECT_EQ(patch.values[k], expected) << engine.name() << " value " << k;
        }
    }
}

TEST(EngineControlsPatch, ADefaultArrivesAsItsThirtyTwoBitValue) {
    EngineControls controls;
    const Patch p = controls.patch(Engine::KickFoundry, kSeed);
    // 0.65 has no exact binary form. The parameter keeps the nearest 32-bit float, and widening it
    // shows that float's true value instead of restoring 0.65.
    EXPECT_EQ(p.values[4], 0.6499999761581421); // kick_decay, default 0.65
    // The engine's built-in patch is not interchangeable with one read from untouched controls:
    // this value differs by about 0.00000002. Code that compares patches exactly has to take both
    // from the same source.
    EXPECT_NE(p.values[4], Patch::for_engine(Engine::KickFoundry).values[4]);
}

TEST(EngineControlsPatch, ChainFollowsItsDimension) {
    EngineControls controls;
    // The top position of the 2 to 4 range selects 4 levels, where the default is 3.
    controls.chain.params()[0].set_normalized_value(1.0f); // chain_dimension
    const Patch p = controls.patch(Engine::Chain, kSeed);
    EXPECT_EQ(p.values[0], 4.0);
    // Chain has 13 parameters, at indices 0 to 12. A larger dimension must not put anything into
    // the values after them.
    for (std::size_t k = 13; k < Patch::value_count; ++k) EXPECT_EQ(p.values[k], 0.0) << k;
}

} // namespace
