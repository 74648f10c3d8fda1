/*
 * Implements the objects this host hands to a plug-in: a byte stream in memory, parameter and
 * event lists for passing data, a handler that logs the plug-in's edits, and the application
 * object with its optional run loop. Parameter changes go through ParameterChanges, which finds or
 * prepares a queue per parameter, and addPoint then fills that queue in sample order.
 * ComponentHandler and RunLoop guard their state with a mutex, and RunLoop makes its callbacks
 * after unlocking. The stream and the lists take no lock here, so their callers must not use one
 * from two threads at once.
 */
#include "tools/quillory-host/host_objects.hpp"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quillory::host {

vst3::tresult MemoryStream::read(void* buffer, vst3::int32 num_bytes, vst3::int32* num_bytes_read) {
    // Cleared before the checks, so a refused call reports 0 bytes instead of leaving the caller's
    // old value.
    if (num_bytes_read != nullptr) *num_bytes_read = 0;
    if (num_bytes < 0 || (buffer == nullptr && num_bytes > 0)) return vst3::kInvalidArgument;
    // seek may leave the position past the end, where the plain subtraction would wrap around;
    // that case counts as nothing available. A short read is still kResultOk: with 10 bytes and
    // position 8, a request for 4 copies 2 and moves to 10, so callers must look at the count.
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t count = std::min(available, static_cast<std::size_t>(num_bytes));
    if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (num_bytes_read != nullptr) *num_bytes_read = static_cast<vst3::int32>(count);
    return vst3::kResultOk;
}

vst3::tresult MemoryStream::write(void* buffer, vst3::int32 num_bytes,
                                  vst3::int32* num_bytes_written) {
    if (num_bytes_written != nullptr) *num_bytes_written = 0;
    if (num_bytes < 0 || (buffer == nullptr && num_bytes > 0)) return vst3::kInvalidArgument;
    const auto count = static_cast<std::size_t>(num_bytes);
    // Overwrites in place and grows only as far as needed: with 10 bytes and position 8, writing 4
    // makes the size 12. After a seek past the end the growth covers the gap as well.
    if (bytes_.size() < position_ + count) bytes_.resize(position_ + count);
    if (count > 0) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    if (num_bytes_written != nullptr) *num_bytes_written = num_bytes;
    return vst3::kResultOk;
}

vst3::tresult MemoryStream::seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) {
    vst3::int64 base = 0;
    switch (mode) {
    case vst3::IBStream::kIBSeekSet:
        base = 0;
        break;
    case vst3::IBStream::kIBSeekCur:
        base = static_cast<vst3::int64>(position_);
        break;
    case vst3::IBStream::kIBSeekEnd:
        base = static_cast<vst3::int64>(bytes_.size());
        break;
    default:
        return vst3::kInvalidArgument;
    }
    const vst3::int64 target = base + pos;
    // A target before the start is refused with the position unchanged, while one past the end is
    // accepted. With 10 bytes, kIBSeekEnd and -4 lead to position 6.
    if (target < 0) return vst3::kInvalidArgument;
    position_ = static_cast<std::size_t>(target);
    if (result != nullptr) *result = target;
    return vst3::kResultOk;
}

vst3::tresult MemoryStream::tell(vst3::int64* pos) {
    if (pos == nullptr) return vst3::kInvalidArgument;
    *pos = static_cast<vst3::int64>(position_);
    return vst3::kResultOk;
}

vst3::tresult ParamValueQueue::getPoint(vst3::int32 index, vst3::int32* sample_offset,
                                        vst3::ParamValue* value) {
    if (sample_offset == nullptr || value == nullptr) return vst3::kInvalidArgument;
    if (index < 0 || static_cast<std::size_t>(index) >= points_.size())
        return vst3::kInvalidArgument;
    *sample_offset = points_[static_cast<std::size_t>(index)].offset;
    *value = points_[static_cast<std::size_t>(index)].value;
    return vst3::kResultOk;
}

vst3::tresult ParamValueQueue::addPoint(vst3::int32 sample_offset, vst3::ParamValue value,
                                        vst3::int32* index) {
    // Points stay in sample order; a point at an existing offset replaces it.
    auto at =
        std::lower_bound(points_.begin(), points_.end(), sample_offset,
                         [](const Point& p, vst3::int32 offset) { return p.offset < offset; });
    // lower_bound gives the first point at or after the offset, so equality means a replacement
    // and anything else the place to insert. With points at 0 and 64, adding 32 lands at index 1
    // and moves the point at 64 to index 2; indexes returned earlier can therefore go stale.
    if (at != points_.end() && at->offset == sample_offset) {
        at->value = value;
    } else {
        // Inserting may reallocate the vector, so the iterator is taken anew before the index is
        // computed from it.
        at = points_.insert(at, Point{sample_offset, value});
    }
    if (index != nullptr) *index = static_cast<vst3::int32>(at - points_.begin());
    return vst3::kResultOk;
}

ParameterChanges::~ParameterChanges() {
    // Releases the spare queues past used_ too, since the list owns a reference to them all.
    for (ParamValueQueue* queue : queues_) queue->release();
}

vst3::IParamValueQueue* ParameterChanges::getParameterData(vst3::int32 index) {
    // The bound is used_, not the vector's size: entries beyond it are spares with no current
    // data. The returned pointer is borrowed, as no reference is added for the caller.
    if (index < 0 || static_cast<std::size_t>(index) >= used_) return nullptr;
    return queues_[static_cast<std::size_t>(index)];
}

vst3::IParamValueQueue* ParameterChanges::addParameterData(const vst3::ParamID* id,
                                                           vst3::int32* index) {
    if (id == nullptr) return nullptr;
    // One queue per parameter: asking again for an id already in the list returns its existing
    // queue, with its points kept.
    for (std::size_t i = 0; i < used_; ++i) {
        if (queues_[i]->getParameterId() == *id) {
            if (index != nullptr) *index = static_cast<vst3::int32>(i);
            return queues_[i];
        }
    }
    // A new queue is allocated only when no spare is left at used_. Either way reset gives it the
    // requested id before it becomes visible through the increment below. The vector holds
    // pointers, so growing it does not move queues already handed out.
    if (used_ == queues_.size()) queues_.push_back(new ParamValueQueue(*id));
    queues_[used_]->reset(*id);
    if (index != nullptr) *index = static_cast<vst3::int32>(used_);
    return queues_[used_++];
}

vst3::tresult EventList::getEvent(vst3::int32 index, vst3::Event* e) {
    if (e == nullptr || index < 0 || static_cast<std::size_t>(index) >= events_.size())
        return vst3::kInvalidArgument;
    *e = events_[static_cast<std::size_t>(index)];
    return vst3::kResultOk;
}

vst3::tresult EventList::addEvent(vst3::Event* e) {
    if (e == nullptr) return vst3::kInvalidArgument;
    events_.push_back(*e);
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::beginEdit(vst3::ParamID id) {
    std::lock_guard lock(mutex_);
    edits_.push_back({Edit::Kind::Begin, id, 0.0});
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::performEdit(vst3::ParamID id, vst3::ParamValue value_normalized) {
    std::lock_guard lock(mutex_);
    edits_.push_back({Edit::Kind::Perform, id, value_normalized});
    // Each edit is logged, but only some are queued for delivery. Under AutomatableOnly with ids 3
    // and 7, an edit of 5 shows up in edits_ and not in deliveries_.
    if (delivery_ == Delivery::All ||
        (delivery_ == Delivery::AutomatableOnly &&
         std::find(automatable_.begin(), automatable_.end(), id) != automatable_.end())) {
        deliveries_.push_back({id, value_normalized});
    }
    return vst3::kResultOk;
}

void ComponentHandler::set_delivery(Delivery delivery, std::vector<vst3::ParamID> automatable) {
    std::lock_guard lock(mutex_);
    delivery_ = delivery;
    automatable_ = std::move(automatable);
    // Drops values queued under the previous mode, so that take_deliveries returns only those
    // accepted under the new one. The edit log stays.
    deliveries_.clear();
}

std::vector<ComponentHandler::Delivered> ComponentHandler::take_deliveries() {
    std::lock_guard lock(mutex_);
    std::vector<Delivered> out;
    // Swapping under the lock hands over the queue and empties it in one step, so an edit arriving
    // at the same time is neither lost nor returned twice.
    out.swap(deliveries_);
    return out;
}

vst3::tresult ComponentHandler::endEdit(vst3::ParamID id) {
    std::lock_guard lock(mutex_);
    edits_.push_back({Edit::Kind::End, id, 0.0});
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::restartComponent(vst3::int32 flags) {
    std::lock_guard lock(mutex_);
    // The flags are only recorded; this call restarts nothing itself.
    restarts_.push_back(flags);
    return vst3::kResultOk;
}

std::vector<ComponentHandler::Edit> ComponentHandler::edits() const {
    // Returns a copy and leaves the log in place, unlike take_deliveries, so repeated calls see
    // the earlier edits again.
    std::lock_guard lock(mutex_);
    return edits_;
}

std::vector<vst3::int32> ComponentHandler::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

HostApplication::HostApplication(bool with_run_loop) {
    if (with_run_loop) run_loop_ = make<RunLoop>();
}

vst3::tresult HostApplication::queryInterface(const char* iid, void** obj) {
    // The run loop is its own object, so the reference handed out counts there. A host made
    // without one leaves the query to the base class.
    if (iid != nullptr && obj != nullptr && run_loop_ &&
        vst3::linux_ui::IRunLoop::iid.matches(iid)) {
        return run_loop_->queryInterface(iid, obj);
    }
    return HostObject<vst3::IHostApplication>::queryInterface(iid, obj);
}

vst3::tresult RunLoop::registerEventHandler(vst3::linux_ui::IEventHandler* handler,
                                            vst3::linux_ui::FileDescriptor fd) {
    if (handler == nullptr || fd < 0) return vst3::kInvalidArgument;
    // One reference per registration, given back on unregistering or when the loop is destroyed.
    handler->addRef();
    std::lock_guard lock(mutex_);
    handlers_.push_back({handler, fd});
    return vst3::kResultOk;
}

vst3::tresult RunLoop::unregisterEventHandler(vst3::linux_ui::IEventHandler* handler) {
    std::vector<Registration> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = handlers_.begin(); it != handlers_.end();) {
            if (it->handler == handler) {
                gone.push_back(*it);
                it = handlers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Released after unlocking, because a last release may run a destructor that calls back into
    // this loop. Every registration of the handler goes, whatever its descriptor.
    for (const Registration& r : gone) r.handler->release();
    return gone.empty() ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::tresult RunLoop::registerTimer(vst3::linux_ui::ITimerHandler*,
                                     vst3::linux_ui::TimerInterval) {
    // This loop serves descriptors only; the refusal tells a plug-in that it will get no timer
    // calls from here.
    return vst3::kNotImplemented;
}

vst3::tresult RunLoop::unregisterTimer(vst3::linux_ui::ITimerHandler*) {
    return vst3::kNotImplemented;
}

int RunLoop::turn() {
    std::vector<Registration> ready;
    {
        std::lock_guard lock(mutex_);
        for (const Registration& r : handlers_) {
            pollfd p{r.fd, POLLIN, 0};
            // Polls without waiting. The reference added below keeps the handler alive through the
            // unlocked calls, even if another one unregisters it first.
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
                r.handler->addRef();
                ready.push_back(r);
            }
        }
    }
    // Called without the lock: a handler may unregister itself.
    for (const Registration& r : ready) {
        r.handler->onFDIsSet(r.fd);
        r.handler->release();
    }
    return static_cast<int>(ready.size());
}

std::size_t RunLoop::handler_count() const {
    std::lock_guard lock(mutex_);
    return handlers_.size();
}

RunLoop::~RunLoop() {
    for (const Registration& r : handlers_) r.handler->release();
}

vst3::tresult HostApplication::getName(vst3::TChar* name) {
    if (name == nullptr) return vst3::kInvalidArgument;
    const char16_t text[] = u"quillory-host";
    // std::end of the array includes the terminating zero, so 14 units are written and the
    // caller's buffer must have room for them.
    std::copy(std::begin(text), std::end(text), name);
    return vst3::kResultOk;
}

// This host creates no objects for plug-ins (no messages: component and
// controller of the plug-ins it runs are one object).
vst3::tresult HostApplication::createInstance(char*, char*, void** obj) {
    // Clears the output so that a caller who skips the result check finds null and not a stale
    // pointer.
    if (obj != nullptr) *obj = nullptr;
    return vst3::kNoInterface;
}

} // namespace quillory::host
