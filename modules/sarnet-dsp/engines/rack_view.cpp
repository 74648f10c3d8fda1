// The editor record of the engine host.

#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

namespace sarnet::dsp {

// The newest playing voice supplies the record, but the scope is this rack's own. The three
// engines left out use own_view(): two render by block without the bank, and the learning engine
// picks its voice there.
View Rack::view() {
    if (gate.midi_mode && bank && engine != Engine::LearningOscillator &&
        engine != Engine::PercolationOscillator && engine != Engine::Ubiquitin) {
        if (polyphony::Voice* v = bank->newest_playing(engine)) {
            View record = v->rack->own_view();
            record.scope.assign(scope.begin(), scope.end()); // storage order
            return record;
        }
    }
    return own_view();
}

View Rack::own_view() {
    View record;
    bool engine_stopped = false;
    if (engine != Engine::MemoryMaterial) {
        HostedEngine* x = engine_instance(engine);
        const LearningVoice* latest = nullptr;
        if (engine == Engine::LearningOscillator && bank) {
            latest = polyphony::Bank::latest_learning(bank->voices);
        }
        x->view(record, latest);
        engine_stopped = x->stopped();
    }
    if (engine != Engine::Ubiquitin) {
        record.scope.resize(scope_size);
        // Unrolls the ring oldest first: with scope_pos at 10, entry 0 is scope[10], the next to
        // be overwritten, and the last entry is scope[9].
        for (std::size_t k = 0; k < scope_size; ++k) {
            record.scope[k] = scope[(scope_pos + k) % scope_size];
        }
    }
    record.stopped = engine_stopped || muted;
    return record;
}

} // namespace sarnet::dsp
