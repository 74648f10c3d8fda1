// The objects a host hands to a plug-in: a memory stream for state, the
// parameter changes and event list of a process call, the component
// handler and the host application context.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/vst3/view.hpp"
#include "framework/vst3/vst3.hpp"
#include "tools/quillory-host/com_ptr.hpp"

namespace quillory::host {

// Reference counting and queryInterface for one host object answering I
// (and FUnknown). Created with count 1 through make<T>().
template <typename I> class HostObject : public I {
  public:
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        if (iid == nullptr || obj == nullptr) return vst3::kInvalidArgument;
        if (vst3::FUnknown::iid.matches(iid) || I::iid.matches(iid)) {
            *obj = static_cast<I*>(this);
            addRef();
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 addRef() override { return count_.fetch_add(1) + 1; }
    vst3::uint32 release() override {
        const vst3::uint32 count = count_.fetch_sub(1) - 1;
        if (count == 0) delete this;
        return count;
    }

  protected:
    virtual ~HostObject() = default;

  private:
    std::atomic<vst3::uint32> count_{1};
};

template <typename T, typename... Args> ComPtr<T> make(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// A growable byte stream, as hosts hand to getState and setState.
class MemoryStream final : public HostObject<vst3::IBStream> {
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    vst3::tresult read(void* buffer, vst3::int32 num_bytes, vst3::int32* num_bytes_read) override;
    vst3::tresult write(void* buffer, vst3::int32 num_bytes,
                        vst3::int32* num_bytes_written) override;
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult tell(vst3::int64* pos) override;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    void rewind() { position_ = 0; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// One parameter's points within a block.
class ParamValueQueue final : public HostObject<vst3::IParamValueQueue> {
  public:
    explicit ParamValueQueue(vst3::ParamID id) : id_(id) {}
    vst3::ParamID getParameterId() override { return id_; }
    vst3::int32 getPointCount() override { return static_cast<vst3::int32>(points_.size()); }
    vst3::tresult getPoint(vst3::int32 index, vst3::int32* sample_offset,
                           vst3::ParamValue* value) override;
    vst3::tresult addPoint(vst3::int32 sample_offset, vst3::ParamValue value,
                           vst3::int32* index) override;

    void reset(vst3::ParamID id) {
        id_ = id;
        points_.clear();
    }

  private:
    struct Point {
        vst3::int32 offset;
        vst3::ParamValue value;
    };
    vst3::ParamID id_;
    std::vector<Point> points_;
};

// The parameter changes of one block. Queues are kept between blocks so a
// steady stream of changes allocates nothing after the first blocks.
class ParameterChanges final : public HostObject<vst3::IParameterChanges> {
  public:
    ~ParameterChanges() override;
    vst3::int32 getParameterCount() override { return static_cast<vst3::int32>(used_); }
    vst3::IParamValueQueue* getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID* id, vst3::int32* index) override;

    void clear() { used_ = 0; }

  private:
    std::vector<ParamValueQueue*> queues_;
    std::size_t used_ = 0;
};

class EventList final : public HostObject<vst3::IEventList> {
  public:
    vst3::int32 getEventCount() override { return static_cast<vst3::int32>(events_.size()); }
    vst3::tresult getEvent(vst3::int32 index, vst3::Event* e) override;
    vst3::tresult addEvent(vst3::Event* e) override;

    void clear() { events_.clear(); }
    const std::vector<vst3::Event>& events() const { return events_; }

  private:
    std::vector<vst3::Event> events_;
};

// Records what the plug-in tells the host, and can pass the values of
// performEdit on to the processor the way a host does.
class ComponentHandler final : public HostObject<vst3::IComponentHandler> {
  public:
    struct Edit {
        enum class Kind { Begin, Perform, End } kind;
        vst3::ParamID id;
        vst3::ParamValue value;
    };
    // What becomes of a performEdit value besides being recorded.
    enum class Delivery {
        // Nothing: whoever drives the instance delivers values itself.
        None,
        // Every value reaches the processor in the next process call.
        All,
        // Only values of the listed (automatable) parameters do; the others are
        // accepted and dropped, as by a host whose parameter table lists only
        // automatable parameters.
        AutomatableOnly,
    };
    struct Delivered {
        vst3::ParamID id;
        vst3::ParamValue value;
    };
    void set_delivery(Delivery delivery, std::vector<vst3::ParamID> automatable = {});
    // The values to deliver since the last call, oldest first.
    std::vector<Delivered> take_deliveries();

    vst3::tresult beginEdit(vst3::ParamID id) override;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue value_normalized) override;
    vst3::tresult endEdit(vst3::ParamID id) override;
    vst3::tresult restartComponent(vst3::int32 flags) override;

    std::vector<Edit> edits() const;
    std::vector<vst3::int32> restarts() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Edit> edits_;
    std::vector<vst3::int32> restarts_;
    Delivery delivery_ = Delivery::None;
    std::vector<vst3::ParamID> automatable_;
    std::vector<Delivered> deliveries_;
};

// The host's Linux run loop as plug-ins see it: they register descriptors,
// and turn() calls the handler of every readable one, as a host's main loop
// does when it wakes.
class RunLoop final : public HostObject<vst3::linux_ui::IRunLoop> {
  public:
    vst3::tresult registerEventHandler(vst3::linux_ui::IEventHandler* handler,
                                       vst3::linux_ui::FileDescriptor fd) override;
    vst3::tresult unregisterEventHandler(vst3::linux_ui::IEventHandler* handler) override;
    vst3::tresult registerTimer(vst3::linux_ui::ITimerHandler* handler,
                                vst3::linux_ui::TimerInterval milliseconds) override;
    vst3::tresult unregisterTimer(vst3::linux_ui::ITimerHandler* handler) override;

    // Calls the handlers of the readable descriptors once; returns how many.
    int turn();
    std::size_t handler_count() const;

  private:
    ~RunLoop() override;
    struct Registration {
        vst3::linux_ui::IEventHandler* handler;
        int fd;
    };
    mutable std::mutex mutex_;
    std::vector<Registration> handlers_;
};

// The context passed to initialize: the host's name, and its run loop
// unless made without one.
class HostApplication final : public HostObject<vst3::IHostApplication> {
  public:
    explicit HostApplication(bool with_run_loop = true);
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    vst3::tresult getName(vst3::TChar* name) override;
    vst3::tresult createInstance(char* cid, char* iid, void** obj) override;

    // Null when made without one.
    RunLoop* run_loop() const { return run_loop_.get(); }

  private:
    ComPtr<RunLoop> run_loop_;
};

} // namespace quillory::host
