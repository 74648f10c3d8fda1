/*
 * Answers each engine call with silence or an empty result while counting it and keeping the
 * latest patch and note, so a host's calls can be read back from the public fields.
 */
#include "modules/sarnet-dsp/engines/recording_engine.hpp"

namespace sarnet::dsp {

RecordingEngine::RecordingEngine(Engine e, double rate) : engine(e), sample_rate(rate) {
    actions.reserve(log_capacity);
}

void RecordingEngine::prepare(const ConfigureContext& context) {
    ++prepares;
    note_frequency = context.note_frequency;
    // Only whether a reference was given is kept, so nothing here points into the context later.
    saw_pitch_reference = context.pitch_reference != nullptr;
}

void RecordingEngine::apply_patch(const Patch& applied) {
    ++patch_steps;
    last_patch = applied;
}

void RecordingEngine::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    ++action_count;
    // Set before the capacity check, so the view shows the newest note even when the log is full.
    if (a.is_note_on()) last_note = a.note;
    if (actions.size() < log_capacity) actions.push_back(a);
}

void RecordingEngine::release_stacked(std::uint8_t note, std::uint16_t extra) {
    (void)note;
    stacked_released += extra;
}

Pair RecordingEngine::sample(const Patch& applied) {
    (void)applied;
    ++samples;
    return {};
}

void RecordingEngine::render_block(std::span<Frame> out) {
    ++blocks;
    // A block of 64 frames adds 1 to blocks and 64 to samples, the count sample() also feeds.
    samples += out.size();
    for (Frame& f : out) f = {};
}

void RecordingEngine::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.text = engine.name();
    if (last_note) view.primary.push_back(*last_note);
}

Pair RecordingEngine::voice_sample(LearningVoice& voice) {
    (void)voice;
    ++voice_samples;
    return {};
}

} // namespace sarnet::dsp
