// Stand-in until the engine's sound is built: records its calls, renders silence.
#include "modules/sarnet/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet/sarnet-dsp/engines/recording_engine.hpp"

namespace sarnet::dsp {

std::unique_ptr<HostedEngine> make_thermoacoustic_tube(double sample_rate) {
    return std::make_unique<RecordingEngine>(Engine::ThermoacousticTube, sample_rate);
}

} // namespace sarnet::dsp
