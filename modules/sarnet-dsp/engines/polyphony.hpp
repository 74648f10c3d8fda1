#pragma once
// The voice bank: up to 16 voices, each a complete rack playing one note,
// with stealing and a 1/sqrt(n) loudness compensation.

#include "modules/sarnet-dsp/engines/learning_voice.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace sarnet::dsp::polyphony {

struct Voice {
    std::unique_ptr<Rack> rack;
    std::optional<LearningVoice> learning;
    std::uint64_t age = 0;
    bool down = false;
    bool sustained = false;
    bool released = false;
    std::uint8_t note = 0;
    // A note of an engine the bank's racks were not made for: the voice has
    // its rack (whose engine field names the note's engine) but the rack is
    // not set up, which would build that engine on the render path. The
    // note starts when the bank is prepared for its engine.
    bool waiting = false;
    double velocity = 0.0;

    bool plays(Engine e) const noexcept { return rack->engine == e; }
};

struct Bank {
    static constexpr std::size_t chunk = 128;

    explicit Bank(std::size_t voice_limit);

    void action(Rack& owner, const EngineAction& action);
    void render(Rack& owner, std::span<Frame> out);
    // Drops the lowest (down, age) voices until at most `limit` remain;
    // their racks become spares without a note-off.
    void shrink(std::size_t limit);
    // Every voice's rack becomes a spare.
    void clear_voices();
    // Readies the bank for the owner's current engine, off the render path
    // (at a change of voice limit, engine or Omni mode): racks made ahead,
    // so that with the spares there is one for every voice the limit allows,
    // and the engine made in each rack a note may take, so that a note-on
    // builds nothing. Releases the racks that resets dropped, and starts the
    // waiting notes of the owner's engine.
    void prepare(const Rack& owner);

    static const LearningVoice* latest_learning(const std::vector<Voice>& voices) noexcept;
    // The newest voice playing `e` (the later one on a tie), or none.
    const Voice* newest_playing(Engine e) const noexcept;
    Voice* newest_playing(Engine e) noexcept;

    std::vector<Voice> voices;
    std::vector<std::unique_ptr<Rack>> spares;
    // Racks made ahead that no voice has played yet: a note-on takes one
    // where it would otherwise make a new rack. They hold only the engine
    // the owner plays, untouched since it was made.
    std::vector<std::unique_ptr<Rack>> reserve;
    // Racks of voices dropped by a reset, kept until the next `prepare` so
    // that they are not freed on the render path.
    std::vector<std::unique_ptr<Rack>> retired;
    std::size_t limit;
    // The engine the racks made ahead and the spares were last readied for.
    Engine ready_engine = Engine::MemoryMaterial;
    std::uint64_t counter = 0;
    std::array<std::uint8_t, 16> rhythm{};
    double scale = 1.0;
    std::array<std::uint8_t, Engine::count> pedal{};

  private:
    void note_on(Rack& owner, Engine e, std::uint8_t note, double velocity);
    // The note-on sequence of a voice of `e` on its rack.
    void start_note(const Rack& owner, Voice& voice, Engine e);
    // Makes the racks and engines for `e` that `prepare` promises.
    void ready_racks(const Rack& owner, Engine e);
    std::unique_ptr<Rack> take_rack(const Rack& owner, Engine e);
    void deliver_note_off(Voice& voice);
    void sync_envelope(const Rack& owner, Voice& voice, Engine e);
    void remove_finished();
    std::size_t steal_index() const noexcept;

    std::vector<Frame> scratch_;
};

} // namespace sarnet::dsp::polyphony
