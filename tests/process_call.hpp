// Hand-built process calls for tests that need more than Instance::process
// gives: repeated points at one offset, raw MIDI data events, extra output
// channels and buses, a chosen process context.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/vst3/vst3.hpp"
#include "tools/quillory-host/host_objects.hpp"

namespace quillory::testing_support {

// A parameter's points exactly as given, duplicates and disorder included.
class RawQueue final : public host::HostObject<vst3::IParamValueQueue> {
  public:
    RawQueue(vst3::ParamID id, std::vector<std::pair<vst3::int32, double>> points)
        : id_(id), points_(std::move(points)) {}
    vst3::ParamID getParameterId() override { return id_; }
    vst3::int32 getPointCount() override { return static_cast<vst3::int32>(points_.size()); }
    vst3::tresult getPoint(vst3::int32 index, vst3::int32* offset,
                           vst3::ParamValue* value) override {
        // The sign test comes first, so a negative index is turned down before the cast could make
        // it a huge one. On failure neither output is written.
        if (index < 0 || static_cast<std::size_t>(index) >= points_.size() || offset == nullptr ||
            value == nullptr) {
            return vst3::kInvalidArgument;
        }
        *offset = points_[static_cast<std::size_t>(index)].first;
        *value = points_[static_cast<std::size_t>(index)].second;
        return vst3::kResultOk;
    }
    vst3::tresult addPoint(vst3::int32 offset, vst3::ParamValue value,
                           vst3::int32* index) override {
        // Appends without sorting or merging, so a point at offset 40 added after one at 100 keeps
        // the later index. The caller may pass a null index if it has no use for the position.
        points_.emplace_back(offset, value);
        if (index != nullptr) *index = static_cast<vst3::int32>(points_.size() - 1);
        return vst3::kResultOk;
    }

  private:
    vst3::ParamID id_;
    std::vector<std::pair<vst3::int32, double>> points_;
};

// Owns its queues through raw pointers that add() creates and the destructor releases. Two add()
// calls with the same id give two separate queues, since nothing is merged here.
class RawChanges final : public host::HostObject<vst3::IParameterChanges> {
  public:
    ~RawChanges() override {
        // Queues are reference counted, so the list gives up its hold with release() instead of
        // deleting them.
        for (RawQueue* q : queues_) q->release();
    }
    void add(vst3::ParamID id, std::vector<std::pair<vst3::int32, double>> points) {
        queues_.push_back(new RawQueue(id, std::move(points)));
    }
    vst3::int32 getParameterCount() override { return static_cast<vst3::int32>(queues_.size()); }
    // The pointer is lent: no reference is added here, so the caller must not release it, and it
    // must not be used after the list is gone unless the caller took a reference.
    vst3::IParamValueQueue* getParameterData(vst3::int32 index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= queues_.size()) return nullptr;
        return queues_[static_cast<std::size_t>(index)];
    }
    // Code under test cannot grow this list; a test fills it beforehand through add().
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID*, vst3::int32*) override {
        return nullptr;
    }

  private:
    std::vector<RawQueue*> queues_;
};

// One process call's data with its own buffers: `outputs` channels on bus 0
// (each filled with `fill`), `inputs` channels on the input bus (none for 0),
// and optionally a second output bus.
struct ProcessCall {
    // The data handed to the processor points into this object's own members, so the object has to
    // stay in place while a call uses it. With 0 samples the channel vectors are empty but the
    // channel counts remain, which is how a flush is built.
    ProcessCall(std::int32_t samples, std::int32_t outputs, std::int32_t inputs, float fill = 7.0f,
                bool second_bus = false)
        : out(static_cast<std::size_t>(outputs),
              std::vector<float>(static_cast<std::size_t>(samples), fill)),
          in(static_cast<std::size_t>(inputs),
             std::vector<float>(static_cast<std::size_t>(samples), 0.0f)),
          aux(second_bus ? 2 : 0, std::vector<float>(static_cast<std::size_t>(samples), fill)),
          changes(host::make<RawChanges>()), events(host::make<host::EventList>()) {
        // Taken once the channel vectors have their final size. A test may overwrite samples with
        // assign() of the same length, which keeps the storage; growing a channel would leave
        // these pointers stale.
        for (auto& c : out) out_ptrs.push_back(c.data());
        for (auto& c : in) in_ptrs.push_back(c.data());
        for (auto& c : aux) aux_ptrs.push_back(c.data());
        buses[0].numChannels = outputs;
        buses[0].channelBuffers32 = out_ptrs.data();
        buses[1].numChannels = static_cast<std::int32_t>(aux.size());
        buses[1].channelBuffers32 = aux_ptrs.data();
        input.numChannels = inputs;
        input.channelBuffers32 = in_ptrs.data();
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = samples;
        // buses[1] is filled in either way, with 0 channels when there is no second bus; this
        // count decides whether the processor sees it.
        data.numOutputs = second_bus ? 2 : 1;
        data.outputs = buses;
        data.numInputs = inputs > 0 ? 1 : 0;
        data.inputs = inputs > 0 ? &input : nullptr;
        data.inputParameterChanges = changes.get();
        data.inputEvents = events.get();
    }

    void add_event(vst3::Event e) { events->addEvent(&e); }
    void add_bytes(std::int32_t offset, std::vector<std::uint8_t> bytes) {
        // The event keeps only a pointer, so the bytes are stored here for the life of the call.
        // When raw_bytes grows, the inner vectors are moved and their heap buffers stay put, so
        // pointers in earlier events remain good.
        raw_bytes.push_back(std::move(bytes));
        vst3::Event e{};
        e.type = vst3::Event::kDataEvent;
        e.sampleOffset = offset;
        // The type is the same whatever the bytes hold, so short channel messages such as a
        // note-on travel as data events too.
        e.data.type = vst3::DataEvent::kMidiSysEx;
        e.data.size = static_cast<vst3::uint32>(raw_bytes.back().size());
        e.data.bytes = raw_bytes.back().empty() ? nullptr : raw_bytes.back().data();
        add_event(e);
    }

    std::vector<std::vector<float>> out, in, aux;
    std::vector<float*> out_ptrs, in_ptrs, aux_ptrs;
    std::vector<std::vector<std::uint8_t>> raw_bytes;
    vst3::AudioBusBuffers buses[2]{};
    vst3::AudioBusBuffers input{};
    host::ComPtr<RawChanges> changes;
    host::ComPtr<host::EventList> events;
    vst3::ProcessData data{};
};

} // namespace quillory::testing_support
