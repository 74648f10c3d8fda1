/*
 * Turns note actions and patch values into mixed samples. An action edits the key lists, which
 * decide the voices that start, restart or release; preparing the voices then finds or orders a
 * wave for each, and sampling plays the layers under the envelopes. Times are seconds read from
 * one clock that advances only as samples are made. In real time two builders supply the waves,
 * sampling picks them up at intervals, and last references go back to the builders, so voices must
 * give up their layers through the release helpers before they are erased.
 */
#include "modules/sarnet-dsp/engines/omni/instrument.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sarnet::dsp::omni {

namespace num = quillory::numeric;

namespace {

constexpr std::uint8_t lowest_note = 12;
constexpr std::uint8_t highest_note = 108;
constexpr std::uint64_t collect_interval = 64;
constexpr std::size_t held_back_capacity = 64;

double in_range(double v, double fallback, double lo, double hi) noexcept {
    return std::isnan(v) ? fallback : num::clamp(v, lo, hi);
}

bool contains(const std::vector<std::uint8_t>& list, std::uint8_t n) noexcept {
    return std::find(list.begin(), list.end(), n) != list.end();
}

} // namespace

// `fading_out` is tested first because a layer caught while fading in keeps that flag. It falls
// from `fade_gain`: a layer caught at 0.4 is at 0.2 after half the crossfade.
double Layer::gain(double t) const noexcept {
    if (fading_out) return std::max(0.0, 1.0 - (t - fade_at) / crossfade_seconds) * fade_gain;
    if (fading_in) return num::clamp((t - started) / crossfade_seconds, 0.0, 1.0);
    return 1.0;
}

// The release curve is squared: halfway through a release from 0.8 the level is 0.25 * 0.8 = 0.2.
// The attack climbs from `start_level`, so a restarted voice does not jump.
double Voice::level(double t) const noexcept {
    if (released && t >= release_at) {
        const double r = std::max(0.0, 1.0 - (t - release_at) / release_time);
        return r * r * release_level;
    }
    const double a = std::max(0.0, t - started);
    if (a < attack) return start_level + a * (1.0 - start_level) / attack;
    if (a < attack + decay) return 1.0 + (a - attack) * (sustain - 1.0) / decay;
    return sustain;
}

Controls Controls::from(const Patch& patch) noexcept {
    const auto& v = patch.values;
    Controls c;
    // A NaN in the tone would make every tone comparison fail and start new
    // builds at every parameter step; it takes the default instead.
    c.tone.pulse = in_range(v[0], 0.5, 0.1, 0.5);
    c.tone.body = in_range(v[1], 1.0, 0.0, 1.0);
    c.tone.cutoff = in_range(v[2], 16000.0, 80.0, 16000.0);
    c.tone.resonance = in_range(v[3], 0.0, 0.0, 1.0);
    c.tone.sub = in_range(v[4], 0.0, 0.0, 1.0);
    c.attack = in_range(v[5], 0.01, 0.005, 2.0);
    c.decay = in_range(v[6], 0.15, 0.01, 3.0);
    c.sustain = in_range(v[7], 1.0, 0.0, 1.0);
    c.release = in_range(v[8], 0.18, 0.02, 4.0);
    c.volume = std::isnan(v[9]) ? v[9] : num::clamp(v[9], 0.0, 1.0);
    return c;
}

Instrument::Instrument(double sample_rate, LoopBuilder::Spawn spawn)
    : sample_rate_(std::isfinite(sample_rate) && sample_rate > 0.0 ? sample_rate : 48000.0),
      spawn_(std::move(spawn)) {
    voices_.reserve(max_voices);
    keys_.reserve(128);
    // One extra place, since a ninth latched note is added before the oldest is dropped.
    held_.reserve(max_voices + 1);
    missing_.reserve(max_voices);
    missing_tones_.reserve(max_voices);
    collected_.reserve(2 * LoopBuilder::result_capacity);
    spare_layers_.resize(max_voices + 1);
    for (std::vector<Layer>& layers : spare_layers_) layers.reserve(2);
    held_back_.reserve(held_back_capacity);
}

std::vector<Layer> Instrument::take_layers() {
    if (spare_layers_.empty()) {
        std::vector<Layer> layers;
        layers.reserve(2);
        return layers;
    }
    std::vector<Layer> layers = std::move(spare_layers_.back());
    spare_layers_.pop_back();
    return layers;
}

void Instrument::release(SharedWave&& wave) noexcept {
    SharedWave w = std::move(wave);
    // Only the engine's own thread holds waves once collected, so a count
    // of one is the last reference.
    if (!w || !builder_ || w.use_count() > 1) return;
    if (hand_over(w)) return;
    if (held_back_.size() < held_back_.capacity()) held_back_.push_back(std::move(w));
    // Else freed here: past every hand-off's room, which the builders empty
    // after each wave they make.
}

bool Instrument::hand_over(SharedWave& wave) noexcept {
    return tone_builder_->retire(wave) || builder_->retire(wave);
}

void Instrument::release_layers(std::vector<Layer>& layers) noexcept {
    for (Layer& layer : layers) release(std::move(layer.wave));
    layers.clear();
}

void Instrument::pass_held_back() noexcept {
    // Stops at the first refusal; the rest wait for a later collection. Both builders must exist,
    // as hand_over() uses them unchecked.
    while (!held_back_.empty() && hand_over(held_back_.back())) {
        held_back_.pop_back();
    }
}

void Instrument::retire_layers(Voice& v) noexcept {
    release_layers(v.layers);
    // Leaves the voice without a usable list, so callers erase it next. A list without room for
    // two layers is not pooled, as reusing it could allocate during a later crossfade.
    if (v.layers.capacity() >= 2 && spare_layers_.size() < spare_layers_.capacity())
        spare_layers_.push_back(std::move(v.layers));
}

Instrument::~Instrument() {
    held_back_.clear();
    builder_.reset();
    tone_builder_.reset();
}

void Instrument::set_realtime(bool realtime) {
    if (realtime == (builder_ != nullptr)) return;
    if (realtime) {
        builder_ = LoopBuilder::start(spawn_, Lane::notes);
        if (builder_) tone_builder_ = LoopBuilder::start(spawn_, Lane::tones);
        // Both or neither: if either builder fails to start, waves are computed inline, and a
        // later call with true tries again.
        if (!tone_builder_) builder_.reset();
    } else {
        held_back_.clear();
        builder_.reset();
        tone_builder_.reset();
    }
    resubmit_ = false;
    fade_ended_ = false;
    prepare_voices(false);
}

void Instrument::apply_patch(const Patch& applied) {
    const Tone tone = Controls::from(applied).tone;
    // Only the tone is handled here. Attack, decay and sustain are copied when a voice starts, the
    // release time at key-up, and the volume is read per sample.
    if (tone_ && *tone_ == tone) return;
    tone_ = tone;
    prepare_voices(true);
}

// Leaves the layers alone, so a restarted voice's wave plays on without a break in phase.
void Instrument::start_voice(Voice& v, const Controls& c, double t,
                             double start_level) const noexcept {
    v.released = false;
    v.started = t;
    v.start_level = start_level;
    v.attack = c.attack;
    v.decay = c.decay;
    v.sustain = c.sustain;
}

void Instrument::update_notes(const Controls& c) {
    const double t = time();
    const std::vector<std::uint8_t>& active = hold_ ? held_ : keys_;
    // Only the newest eight notes sound: with ten active, `first` is 2 and the two oldest are
    // released.
    const std::size_t first = active.size() > max_voices ? active.size() - max_voices : 0;
    const auto in_window = [&](std::uint8_t n) {
        return std::find(active.begin() + static_cast<std::ptrdiff_t>(first), active.end(), n) !=
               active.end();
    };

    for (Voice& v : voices_) {
        if (v.released || in_window(v.note)) continue;
        // Read before `released` is set, as level() would otherwise take the release branch.
        v.release_level = v.level(t);
        v.release_at = t;
        v.release_time = c.release;
        v.released = true;
    }

    bool appended = false;
    for (std::size_t k = first; k < active.size(); ++k) {
        const std::uint8_t n = active[k];
        const auto it = std::find_if(voices_.begin(), voices_.end(),
                                     [n](const Voice& v) { return v.note == n; });
        if (it != voices_.end()) {
            // The current level is passed on as the new start. A voice not yet released is left as
            // it is.
            if (it->released) start_voice(*it, c, t, it->level(t));
            continue;
        }
        if (voices_.size() >= max_voices) {
            auto victim = voices_.end();
            double lowest = 0.0;
            for (auto v = voices_.begin(); v != voices_.end(); ++v) {
                // Voices have distinct notes and `n` has none yet, so at most seven of eight are
                // in the window and a victim outside it exists; the quietest goes.
                if (in_window(v->note)) continue;
                const double level = v->level(t);
                if (victim == voices_.end() || level < lowest) {
                    victim = v;
                    lowest = level;
                }
            }
            if (victim == voices_.end()) victim = voices_.begin();
            retire_layers(*victim);
            voices_.erase(victim);
        }
        Voice v;
        v.layers = take_layers();
        v.note = n;
        start_voice(v, c, t, 0.0);
        voices_.push_back(std::move(v));
        appended = true;
    }
    if (appended) {
        // Set here too, because without a tone prepare_voices() returns at once.
        tone_ = c.tone;
        prepare_voices(true);
    }
}

// Works in two passes: with builders, it first orders the waves that stale voices lack, then gives
// each stale voice the exact wave or the newest one of its note. Without builders the second pass
// computes what is missing. `from_audio` picks submits that do not wait for a lock.
void Instrument::prepare_voices(bool from_audio) {
    if (!tone_) return;
    const Tone tone = *tone_;
    const auto stale = [&](const Voice& v) { return !v.wave_tone || !(*v.wave_tone == tone); };
    // With a builder, a voice in the middle of a crossfade takes no newer
    // wave, and asks for none, until the fade is done: a wave arriving
    // sooner would cut the fade short and the wave fading in would be
    // dropped, heard only faintly, its build wasted. The voice asks again
    // as its fade ends.
    const auto fading = [&](const Voice& v) { return builder_ && v.layers.size() > 1; };

    if (builder_) {
        missing_.clear();
        missing_tones_.clear();
        bool deferred = false;
        // Silent voices first: a new note waits for no other note's wave.
        for (const bool silent : {true, false}) {
            for (const Voice& v : voices_) {
                if (v.layers.empty() != silent || !stale(v)) continue;
                if (fading(v)) {
                    deferred = true;
                } else if (!bank_.contains(v.note, tone)) {
                    (silent ? missing_ : missing_tones_).push_back({v.note, tone});
                }
            }
        }
        // Keeps sample() collecting. A deferred voice counts too, so that the end of its fade
        // triggers another look.
        waiting_ = !missing_.empty() || !missing_tones_.empty() || deferred;
        if (from_audio) {
            // The audio path never waits for the workers: a busy lock is tried again later.
            const bool notes = builder_->try_submit(missing_);
            const bool tones = tone_builder_->try_submit(missing_tones_);
            resubmit_ = !notes || !tones;
        } else {
            builder_->submit(missing_);
            tone_builder_->submit(missing_tones_);
            resubmit_ = false;
        }
    }

    const double t = time();
    for (Voice& v : voices_) {
        if (!stale(v) || fading(v)) continue;
        SharedWave wave = bank_.lookup(v.note, tone);
        Tone wave_tone = tone;
        if (!wave && builder_) {
            // While the tone keeps moving, the voice plays the newest wave of
            // its note that has arrived (a silent voice starts with it), so a
            // wave made stale before it was done still sounds.
            const Entry* newest = bank_.newest(v.note);
            // Nothing has arrived, or the voice already plays that wave; a crossfade into itself
            // is avoided.
            if (!newest || (v.wave_tone && newest->tone == *v.wave_tone)) continue;
            wave = newest->wave;
            wave_tone = newest->tone;
        }
        if (!wave) {
            wave = std::make_shared<const Wave>(v.note, tone);
            release(bank_.insert({v.note, tone, wave}));
        }
        if (!v.layers.empty()) {
            // A voice keeps two layers at most: the louder survives or, on a tie, the later one.
            // At gains 0.3 and 0.7 the second goes on, fading out from 0.7.
            std::size_t best = 0;
            for (std::size_t k = 1; k < v.layers.size(); ++k) {
                if (v.layers[k].gain(t) >= v.layers[best].gain(t)) best = k;
            }
            // Copied, so that clearing the list does not drop the last reference; the gain is
            // taken before `fading_out` changes what gain() returns.
            Layer survivor = v.layers[best];
            survivor.fade_gain = survivor.gain(t);
            survivor.fading_out = true;
            survivor.fade_at = t;
            release_layers(v.layers);
            v.layers.push_back(std::move(survivor));
            v.layers.push_back(Layer{false, 0.0, 0.0, std::move(wave), t, true});
        } else {
            // The envelope was frozen while the voice waited for its wave.
            if (v.released) v.release_at += t - v.started;
            // Comes after the shift above, which needs the old start. Started at 1.0, released at
            // 1.2 and given a wave at 1.5, the voice now has its release at 1.7, still 0.2 s into
            // its envelope.
            v.started = t;
            v.layers.push_back(Layer{false, 0.0, 0.0, std::move(wave), t, false});
        }
        // When an older wave was taken, its own tone is recorded, so the voice stays stale and
        // takes the wanted wave later.
        v.wave_tone = wave_tone;
    }
    if (!builder_) waiting_ = false;
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    const Controls c = Controls::from(applied);
    switch (a.op) {
    case op::reset:
    case op::settle:
    case op::rearm:
        for (Voice& v : voices_) retire_layers(v);
        voices_.clear();
        keys_.clear();
        held_.clear();
        prepare_voices(false);
        return;
    case op::note: {
        const std::uint8_t n = a.note;
        if (n < lowest_note || n > highest_note) return;
        if (a.on != 0) {
            if (!contains(keys_, n)) keys_.push_back(n);
            if (hold_) {
                // A second press of a latched note unlatches it. Key-up in hold mode changes only
                // `keys_`, so the voice sounds on.
                if (contains(held_, n)) {
                    held_.erase(std::remove(held_.begin(), held_.end(), n), held_.end());
                    update_notes(c);
                    return;
                }
                held_.push_back(n);
                if (held_.size() == max_voices + 1) held_.erase(held_.begin());
            }
        } else {
            keys_.erase(std::remove(keys_.begin(), keys_.end(), n), keys_.end());
        }
        update_notes(c);
        return;
    }
    case op::sustain: {
        hold_ = a.note != 0;
        held_.clear();
        if (hold_) {
            // Turning hold on latches the newest eight keys that are down; turning it off leaves
            // only keys still down sounding, and the rest release.
            const std::size_t first = keys_.size() > max_voices ? keys_.size() - max_voices : 0;
            held_.assign(keys_.begin() + static_cast<std::ptrdiff_t>(first), keys_.end());
        }
        update_notes(c);
        return;
    }
    default:
        return;
    }
}

Pair Instrument::sample(const Patch& applied) {
    const double t = time();
    if (fade_ended_) {
        fade_ended_ = false;
        prepare_voices(true);
    }
    if (clock_ % collect_interval == 0 && (waiting_ || resubmit_) && builder_) {
        collected_.clear();
        // Either builder's lock may be taken: what the other has is collected.
        const bool notes = builder_->collect(collected_);
        const bool tones = tone_builder_->collect(collected_);
        if (notes || tones) {
            const bool any = !collected_.empty();
            for (Entry& e : collected_) release(bank_.insert(std::move(e)));
            collected_.clear();
            if (!held_back_.empty()) pass_held_back();
            if (any || resubmit_) prepare_voices(true);
        }
    }
    ++clock_;

    // Voices whose release has ended leave; the others keep their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        Voice& v = voices_[i];
        // A released voice still without a wave stays, since its envelope is frozen; even a short
        // note sounds once its wave arrives.
        if (v.released && !v.layers.empty() && t >= v.release_at + v.release_time) {
            retire_layers(v);
            continue;
        }
        if (kept != i) voices_[kept] = std::move(v);
        ++kept;
    }
    voices_.erase(voices_.begin() + static_cast<std::ptrdiff_t>(kept), voices_.end());

    double peak_sum = 0.0, sum = 0.0;
    for (Voice& v : voices_) {
        const double e = v.level(t);
        const auto faded = [t](const Layer& l) {
            return l.fading_out && t >= l.fade_at + crossfade_seconds;
        };
        for (Layer& l : v.layers) {
            // Released before erase_if() drops the layer, which would free a last reference here.
            if (faded(l)) release(std::move(l.wave));
        }
        const std::size_t erased = std::erase_if(v.layers, faded);
        // A voice that held back a newer wave takes it at the next sample.
        if (erased != 0 && waiting_ && builder_) fade_ended_ = true;
        for (const Layer& layer : v.layers) {
            const std::vector<std::int16_t>& s = layer.wave->samples();
            const std::size_t n = s.size();
            if (n == 0) continue;
            const double g = layer.gain(t);
            const double length = static_cast<double>(n);
            // The position comes from elapsed time on each sample, so no rounding error builds up;
            // fmod wraps it into the loop.
            double p = std::fmod((t - layer.started) * layer.wave->rate(), length);
            if (p < 0.0) p += length;
            if (!(p >= 0.0 && p < length)) p = 0.0;
            const std::size_t i = std::min(static_cast<std::size_t>(p), n - 1);
            // The last sample blends into the first, which closes the loop. Samples 1000 and 2000
            // with a fraction of 0.25 give 1250 / 32768.
            const std::size_t j = i + 1 == n ? 0 : i + 1;
            const double value =
                (s[i] + (static_cast<double>(s[j]) - s[i]) * (p - static_cast<double>(i))) /
                32768.0;
            peak_sum += layer.wave->peak() * g * e;
            sum += value * g * e;
        }
    }
    const double volume = applied.values[9];
    // The ceiling falls as voices add up: two at peak 1 and full level give 0.425, which overrides
    // a volume of 0.7. The 1e-12 avoids a division by zero in silence.
    const double ceiling = 0.85 / std::max(peak_sum, 1e-12);
    const double out =
        std::isnan(volume) ? sum * ceiling : sum * std::min(ceiling, num::clamp(volume, 0.0, 1.0));
    return std::isfinite(out) ? Pair{out, out} : Pair{};
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    const double t = time();
    view.primary.clear();
    view.secondary.clear();
    view.segments.clear();
    for (const Voice& v : voices_) {
        view.primary.push_back(static_cast<double>(v.note));
        // Levels follow the clock even for a voice still waiting for its wave.
        view.secondary.push_back(v.level(t));
    }
    view.text = std::to_string(voices_.size());
    view.text.append(" / 8 voices");
}

} // namespace sarnet::dsp::omni
