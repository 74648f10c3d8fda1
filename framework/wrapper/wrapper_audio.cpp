// Activation, the processing switch and the process call.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/log/log.hpp"
#include "framework/wrapper/transport_context.hpp"
#include "framework/wrapper/wrapper_inner.hpp"
#include "modules/numeric/numeric.hpp"

namespace quillory::framework {
namespace {

// Sent in a RestartTask by set_active and process when the published latency changes, so that the
// host asks for the latency again.
constexpr std::int32_t kLatencyChanged = 8; // restartComponent flag

// Flush-to-zero on for a scope, restored to its entry state when it ends.
class FlushToZero {
  public:
    // The mode belongs to the calling thread, so a scope has to end on the thread it began on.
    // While it is on, results too small for a normal float become zero, which keeps decaying tails
    // from slowing the processor down.
    FlushToZero() noexcept : was_on_(_MM_GET_FLUSH_ZERO_MODE() == _MM_FLUSH_ZERO_ON) {
        if (!was_on_) _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    }
    ~FlushToZero() {
        // Switches off only what this scope switched on. A nested scope, or a host that already
        // runs with the mode on, keeps it.
        if (!was_on_) _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_OFF);
    }
    // A copy would end on its own and could switch the mode off while the first scope still needs
    // it.
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

  private:
    bool was_on_;
};

// A mask with one bit per channel, in the layout of the silence flags: 2 channels give binary 11,
// 6 give 111111.
std::uint64_t all_channels(std::int32_t channels) {
    if (channels <= 0) return 0;
    // 64 channels need a case of their own, because shifting a 64-bit value by 64 is undefined.
    return channels >= 64 ? ~0ull : (1ull << channels) - 1;
}

// Zeros every non-null channel of the output buses and marks them silent,
// except the first `keep` channels of bus 0.
vst3::tresult silence_outputs(vst3::ProcessData& data, vst3::int32 keep = 0) {
    // Nothing to clear counts as success, since a host may call without audio just to deliver
    // parameter changes.
    if (data.outputs == nullptr || data.numOutputs <= 0 || data.numSamples <= 0)
        return vst3::kResultOk;
    // The byte count below is for floats, so buffers of another sample size are left untouched and
    // reported.
    if (data.symbolicSampleSize != vst3::kSample32) return vst3::kResultFalse;
    const auto bytes = sizeof(float) * static_cast<std::size_t>(data.numSamples);
    for (vst3::int32 bus = 0; bus < data.numOutputs; ++bus) {
        vst3::AudioBusBuffers& out = data.outputs[bus];
        if (out.numChannels <= 0 || out.channelBuffers32 == nullptr) continue;
        const vst3::int32 first = bus == 0 ? keep : 0;
        for (vst3::int32 ch = first; ch < out.numChannels; ++ch) {
            if (out.channelBuffers32[ch] != nullptr)
                std::memset(out.channelBuffers32[ch], 0, bytes);
        }
        // The kept channels start out as not silent. With 4 channels and keep 2 the flags are 1111
        // without 0011, which is 1100; mark_silent_channels settles the two low bits once the
        // audio is written.
        out.silenceFlags = all_channels(out.numChannels) & ~all_channels(first);
    }
    return vst3::kResultOk;
}

// A host sample offset as a position in the block: negative offsets are
// the block's start, offsets past its end its last sample.
std::uint32_t clamp_offset(vst3::int32 offset, std::uint32_t samples) {
    // The zero-length case must leave here, since samples - 1 would wrap around to a huge
    // position. In a block of 64 samples, offset 70 becomes 63.
    if (offset <= 0 || samples == 0) return 0;
    return std::min(static_cast<std::uint32_t>(offset), samples - 1);
}

TimedEvent note_event(TimedEvent::Kind kind, std::uint32_t timing, vst3::int16 channel,
                      vst3::int16 pitch, float value, vst3::int32 note_id) {
    TimedEvent e;
    e.kind = kind;
    e.timing = timing;
    e.channel = static_cast<std::uint8_t>(channel);
    e.note = static_cast<std::uint8_t>(pitch);
    e.value = value;
    // The host sends -1 when it gives a note no id; voice_id then keeps its default.
    if (note_id != -1) e.voice_id = note_id;
    return e;
}

// Compares exactly, so negative zero counts as silent while even the quietest non-zero sample does
// not. It stops at the first such sample, so a sounding channel costs little.
bool channel_is_silent(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] != 0.0f) return false;
    }
    return true;
}

// Sets the silence flags of the rack's two channels from what they hold.
void mark_silent_channels(vst3::ProcessData& data, float* const (&out)[2], std::uint32_t samples) {
    vst3::AudioBusBuffers& bus = data.outputs[0];
    // Clears only the rack's two bits; those silence_outputs set for the channels beyond them
    // stay. Both pointers in out must be non-null, which the callers ensure through audio_buffers.
    bus.silenceFlags &= ~0x3ull;
    for (int ch = 0; ch < 2; ++ch) {
        if (channel_is_silent(out[ch], samples)) bus.silenceFlags |= 1ull << ch;
    }
}

} // namespace

// --- activation ----------------------------------------------------------------------

vst3::tresult WrapperInner::set_active(bool state) noexcept {
    // Switching off tears nothing down. Taking the lock waits for a piece that is just being
    // rendered, and the audio side stays as it was built.
    if (!state) {
        std::lock_guard lock(plugin_lock);
        return vst3::kResultOk;
    }
    const auto config = buffer_config();
    if (!config) return vst3::kResultFalse;
    for (std::size_t i = 0; i < registry_->size(); ++i) {
        // The smoothers learn the sample rate before the audio side is built from the same
        // configuration.
        registry_->find(registry_->hash_at(i))->update_smoother(config->sample_rate, true);
    }
    bool built = false;
    std::uint32_t latency = 0;
    {
        std::lock_guard lock(plugin_lock);
        // The function is noexcept, so an exception that got out would end the host's process. A
        // caught one leaves built false, and the call then reports kResultFalse.
        try {
            built = plugin->build_audio(*config);
        } catch (const std::exception& e) {
            log::error("quillory::wrapper", "the audio side could not be built: {}", e.what());
        } catch (...) {
            log::error("quillory::wrapper", "the audio side could not be built");
        }
        // The process call compares against this value under the same lock, so recording it here
        // keeps the first block from taking the new latency for a change.
        recorded_latency = built ? plugin->latency() : 0;
        latency = recorded_latency;
    }
    // Runs after the lock is released, because on the main thread the restart can call the host at
    // once and the host may call back. A failed build also gets here: if 512 was published before,
    // the change to 0 is announced.
    if (publish_latency(latency)) schedule_gui(RestartTask{kLatencyChanged});
    return built ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult WrapperInner::set_processing(bool state) noexcept {
    // An error left by the previous run must not show once processing starts or stops.
    last_status_.store(ProcessStatus::normal());
    // Stored before the branches: when processing stops, setters that already read false write
    // straight to the parameters instead of queueing behind the last drain.
    is_processing.store(state);
    if (state) {
        // This may be the audio thread, so it does not wait: if another thread holds the plug-in,
        // the reset is skipped.
        std::unique_lock lock(plugin_lock, std::try_to_lock);
        if (lock.owns_lock()) {
            if (PluginAudio* audio = plugin->audio()) {
                FlushToZero ftz;
                audio->reset();
            }
        }
    } else {
        // Editor values still on their way reach the parameters before the
        // parked values are dropped: no host would deliver them now.
        apply_editor_handoffs(buffer_config() ? std::optional<float>(buffer_config()->sample_rate)
                                              : std::nullopt);
        // Has to come after the handoffs, because a handoff whose parked word has been cleared is
        // discarded instead of applied.
        registry_->clear_controller_values();
    }
    return vst3::kResultOk;
}

// --- the process call ----------------------------------------------------------------------

void WrapperInner::collect(vst3::ProcessData& data, std::uint32_t samples) {
    // Clearing keeps the storage reserved in the constructor, so a block allocates only when it
    // exceeds that capacity. Parameter points are added before events, and the stable sort keeps
    // that order where offsets are equal.
    block_list_.clear();
    if (vst3::IParameterChanges* changes = data.inputParameterChanges) {
        const vst3::int32 queues = changes->getParameterCount();
        for (vst3::int32 q = 0; q < queues; ++q) {
            vst3::IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr) continue;
            const vst3::int32 points = queue->getPointCount();
            if (points <= 0) continue;
            const vst3::ParamID id = queue->getParameterId();
            for (vst3::int32 p = 0; p < points; ++p) {
                vst3::int32 offset = 0;
                vst3::ParamValue value = 0.0;
                if (queue->getPoint(p, &offset, &value) != vst3::kResultOk) continue;
                BlockEntry entry;
                entry.timing = clamp_offset(offset, samples);
                // Ids below kMidiParamBase, compared as signed numbers, are the plug-in's
                // parameters. Those from there up stand for MIDI controllers and turn into events:
                // kMidiParamBase + 5 is passed on as index 5.
                if (static_cast<vst3::int32>(id) <= static_cast<vst3::int32>(kMidiParamBase - 1)) {
                    entry.is_param = true;
                    entry.param_id = id;
                    entry.value = static_cast<float>(value);
                } else {
                    entry.event = midi_param_event(entry.timing, id - kMidiParamBase,
                                                   static_cast<float>(value));
                }
                block_list_.push_back(entry);
            }
        }
    }
    if (vst3::IEventList* events = data.inputEvents) {
        const vst3::int32 count = events->getEventCount();
        for (vst3::int32 i = 0; i < count; ++i) {
            vst3::Event e{};
            if (events->getEvent(i, &e) != vst3::kResultOk) continue;
            const std::uint32_t timing = clamp_offset(e.sampleOffset, samples);
            std::optional<TimedEvent> event;
            switch (e.type) {
            case vst3::Event::kNoteOnEvent:
                // Note expression events name their note by id alone, without channel or pitch, so
                // the note-on is registered with the object that later translates them.
                note_expressions_.register_note(e.noteOn);
                event = note_event(TimedEvent::Kind::NoteOn, timing, e.noteOn.channel,
                                   e.noteOn.pitch, e.noteOn.velocity, e.noteOn.noteId);
                break;
            case vst3::Event::kNoteOffEvent:
                event = note_event(TimedEvent::Kind::NoteOff, timing, e.noteOff.channel,
                                   e.noteOff.pitch, e.noteOff.velocity, e.noteOff.noteId);
                break;
            case vst3::Event::kPolyPressureEvent:
                event = note_event(TimedEvent::Kind::PolyPressure, timing, e.polyPressure.channel,
                                   e.polyPressure.pitch, e.polyPressure.pressure,
                                   e.polyPressure.noteId);
                break;
            case vst3::Event::kNoteExpressionValueEvent:
                event = note_expressions_.translate_event(timing, e.noteExpressionValue);
                break;
            case vst3::Event::kDataEvent:
                // A data event without bytes is ignored.
                if (e.data.type == vst3::DataEvent::kMidiSysEx && e.data.bytes != nullptr &&
                    e.data.size > 0) {
                    event = midi_message_event(timing, {e.data.bytes, e.data.size});
                }
                break;
            default:
                break;
            }
            // Event types without a case, and those that yield no event, leave the optional empty
            // and drop out here.
            if (!event) continue;
            BlockEntry entry;
            entry.timing = timing;
            entry.event = *event;
            block_list_.push_back(entry);
        }
    }
    // Queues are read one after another, so the list can be out of order even if each queue is
    // sorted: points at 0 and 32, then one at 0 from the next queue. The piece loop relies on
    // rising offsets.
    sort_block_list();
}

// A stable bottom-up merge sort by timing into storage reserved up front;
// std::stable_sort would ask the heap for its buffer on every call.
void WrapperInner::sort_block_list() {
    const std::size_t n = block_list_.size();
    bool sorted = true;
    for (std::size_t i = 1; i < n && sorted; ++i)
        sorted = block_list_[i - 1].timing <= block_list_[i].timing;
    // Lists of none or one entry also leave here.
    if (sorted) return;
    // std::merge writes to existing elements, so the scratch list needs its full size and not just
    // its capacity.
    sort_scratch_.resize(n);
    std::vector<BlockEntry>* from = &block_list_;
    std::vector<BlockEntry>* to = &sort_scratch_;
    // Each pass merges neighbouring sorted runs of this width into runs twice as long. Five
    // entries take three passes, with widths 1, 2 and 4.
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds stop at n, so a run without a partner merges with an empty range and is
            // simply copied: with n 5 and width 2, the last run is 4 to 5. On equal offsets
            // std::merge takes from the left run first, which makes the sort stable.
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::merge(
                (*from).begin() + static_cast<std::ptrdiff_t>(lo),
                (*from).begin() + static_cast<std::ptrdiff_t>(mid),
                (*from).begin() + static_cast<std::ptrdiff_t>(mid),
                (*from).begin() + static_cast<std::ptrdiff_t>(hi),
                (*to).begin() + static_cast<std::ptrdiff_t>(lo),
                [](const BlockEntry& a, const BlockEntry& b) { return a.timing < b.timing; });
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch list. Swapping the vectors
    // exchanges their storage without copying entries.
    if (from != &block_list_) block_list_.swap(sort_scratch_);
}

// Holds the state lock around the whole block and leaves the rendering to process_locked, which
// reports through restart that the latency changed.
vst3::tresult WrapperInner::process(vst3::ProcessData& data) noexcept {
    std::unique_lock state(state_mutex, std::try_to_lock);
    // The audio thread must not wait for whoever holds the state, so this block is silent instead.
    if (!state.owns_lock()) return silence_outputs(data);
    FlushToZero ftz;

    const auto config = buffer_config();
    if (!config) {
        // exchange returns the old flag, so a host that keeps calling without setup gets one log
        // line and not one per block.
        if (!reported_missing_setup_.exchange(true)) {
            log::error("quillory::wrapper", "Process call without prior setup call");
        }
        silence_outputs(data);
        return vst3::kResultFalse;
    }
    bool restart = false;
    const vst3::tresult result = process_locked(data, *config, restart);
    state.unlock();
    // Scheduled with both locks released: on the main thread the host's
    // restartComponent runs right here and may call back into the instance.
    if (restart) schedule_gui(RestartTask{kLatencyChanged});
    return result;
}

// Collects the block's changes and events, then renders it in pieces cut at the parameter changes,
// so that each change takes effect at its own sample. The caller holds the state lock; the plug-in
// lock is taken here for one piece at a time.
vst3::tresult WrapperInner::process_locked(vst3::ProcessData& data, const BufferConfig& config,
                                           bool& restart) {
    const std::uint32_t samples =
        data.numSamples > 0 ? static_cast<std::uint32_t>(data.numSamples) : 0;
    // Without samples or outputs the call only delivers parameter changes. They are still applied,
    // while note events are not passed on.
    const bool flush = samples == 0 || data.numOutputs <= 0 || data.outputs == nullptr;
    if (!flush && data.symbolicSampleSize != vst3::kSample32) return vst3::kResultFalse;

    collect(data, samples);
    // Editor values the host need not deliver apply from the block's start;
    // the host's own changes in this block follow at their samples.
    apply_editor_handoffs(config.sample_rate);

    // The host's buffers: output bus 0 carries the rack's two channels, in
    // place; every other channel and bus is silence.
    float* out[2] = {nullptr, nullptr};
    const float* in[2] = {nullptr, nullptr};
    std::int32_t in_channels = 0;
    bool audio_buffers = false;
    const bool instrument = !layout().has_main_input();
    if (!flush) {
        vst3::AudioBusBuffers& bus = data.outputs[0];
        // The rack needs two channels. With a mono output bus audio_buffers stays false and the
        // whole bus is silenced.
        if (bus.channelBuffers32 != nullptr && bus.numChannels >= 2) {
            out[0] = bus.channelBuffers32[0];
            out[1] = bus.channelBuffers32[1];
            audio_buffers = out[0] != nullptr && out[1] != nullptr;
        }
        // Channels past the rack's two, other buses and unusable buffers are
        // silence; the rack's two are written sample by sample below.
        silence_outputs(data, audio_buffers ? 2 : 0);
        if (!instrument && data.numInputs > 0 && data.inputs != nullptr &&
            data.inputs[0].channelBuffers32 != nullptr) {
            // With a mono input in[1] stays null, and the right side is fed zeros.
            in_channels = std::min(data.inputs[0].numChannels, 2);
            for (std::int32_t ch = 0; ch < in_channels; ++ch)
                in[ch] = data.inputs[0].channelBuffers32[ch];
        } else if (!instrument && audio_buffers) {
            // Without an input bus the output buffers hold the input.
            in_channels = 2;
            // Input and output are now the same memory. This works because the loops below read a
            // sample before they write the one at the same position.
            in[0] = out[0];
            in[1] = out[1];
        }
    }

    std::size_t scan = 0;
    std::uint32_t start = 0;
    const std::size_t entries = block_list_.size();
    // Runs at least once, so that a call with zero samples still applies its parameter changes.
    do {
        // The piece ends at the next parameter change after its start.
        std::uint32_t end = samples;
        for (std::size_t i = scan; i < entries; ++i) {
            // Changes exactly at the start belong to this piece and do not end it. With 512
            // samples and changes at 0, 100 and 300, the pieces are 0 to 100, 100 to 300 and 300
            // to 512.
            if (block_list_[i].is_param && block_list_[i].timing > start) {
                end = block_list_[i].timing;
                break;
            }
        }
        piece_queue_.clear();
        std::size_t i = scan;
        // In a call without samples, start and end are both 0 and a limit of end would take
        // nothing. start + 1 lets in the entries at 0, where clamp_offset has put them all.
        for (; i < entries && block_list_[i].timing < std::max(end, start + 1); ++i) {
            const BlockEntry& entry = block_list_[i];
            if (entry.is_param) {
                // Applied before the piece is rendered. An id the registry does not know changes
                // nothing, and the result is not needed.
                set_normalized_value_by_hash(entry.param_id, entry.value, config.sample_rate);
            } else if (!flush && entry.timing < end) {
                TimedEvent event = entry.event;
                // Events count from the start of their piece: one at sample 130 in a piece that
                // begins at 100 gets timing 30.
                event.timing = entry.timing - start;
                piece_queue_.push_back(event);
            }
        }
        scan = i;

        if (!flush && audio_buffers && end > start) {
            const std::uint32_t length = end - start;
            // Held until the piece is done, including the early return on an error, and free again
            // between pieces.
            std::lock_guard lock(plugin_lock);
            PluginAudio* audio = plugin->audio();
            if (audio == nullptr) {
                // The effect passes its input through; the instrument is silent.
                for (std::int32_t ch = 0; ch < 2; ++ch) {
                    const float* src = ch < in_channels ? in[ch] : nullptr;
                    for (std::uint32_t j = start; j < end; ++j) {
                        const float v = src != nullptr ? src[j] : 0.0f;
                        out[ch][j] = numeric::finite_or_zero(v);
                    }
                }
                last_status_.store(ProcessStatus::normal());
            } else {
                const Transport transport =
                    transport_for_piece(data.processContext, config.sample_rate, start);
                // Used when the host gives no tempo or one that is zero, negative or not finite.
                // The check follows the conversion to float, which can itself turn a huge double
                // into infinity.
                float tempo = 120.0f;
                if (transport.tempo) {
                    const auto host_tempo = static_cast<float>(*transport.tempo);
                    if (std::isfinite(host_tempo) && host_tempo > 0.0f) tempo = host_tempo;
                }
                // Read once per piece, after its parameter changes are in, so a bypass switch
                // takes effect at the sample where its piece begins.
                const bool bypass = bypass_ != nullptr && bypass_->as_bool()->value();
                audio->begin_block(tempo, transport);
                // Asked after begin_block, so a change made there is noticed in the same piece.
                // The restart is only noted here because both locks are still held.
                if (const std::uint32_t latency = plugin->latency(); latency != recorded_latency) {
                    recorded_latency = latency;
                    if (publish_latency(latency)) restart = true;
                }
                std::size_t next_event = 0;
                for (std::uint32_t j = 0; j < length; ++j) {
                    // Every event due at or before this frame goes in ahead of it, several at one
                    // sample in list order. The index only moves forward, which needs the queue
                    // sorted by timing.
                    while (next_event < piece_queue_.size() &&
                           piece_queue_[next_event].timing <= j) {
                        audio->event(piece_queue_[next_event++]);
                    }
                    float left = 0.0f, right = 0.0f;
                    if (!instrument) {
                        // A non-finite input sample would stay in the modules' state.
                        left = numeric::finite_or_zero(in[0] != nullptr ? in[0][start + j] : 0.0f);
                        right = numeric::finite_or_zero(in[1] != nullptr ? in[1][start + j] : 0.0f);
                    }
                    auto [l, r] = audio->frame(left, right, bypass);
                    out[0][start + j] = numeric::finite_or_zero(l);
                    out[1][start + j] = numeric::finite_or_zero(r);
                }
                // Closes the begin_block of the same piece, so a block with three pieces has three
                // such pairs and last_status_ ends up with the last one.
                const ProcessStatus status = audio->end_block();
                last_status_.store(status);
                if (status.kind == ProcessStatus::Kind::Error) {
                    // The rest of the block is not processed: silence, not the input.
                    for (float* channel : out) std::fill(channel + end, channel + samples, 0.0f);
                    // The marking at the end of the function is not reached on this path.
                    mark_silent_channels(data, out, samples);
                    return vst3::kResultFalse;
                }
            }
        }
        start = end;
    } while (start < samples);

    // Without usable buffers out holds no valid pair of pointers to scan, and silence_outputs has
    // already set the flags.
    if (audio_buffers) mark_silent_channels(data, out, samples);
    return vst3::kResultOk;
}

} // namespace quillory::framework
