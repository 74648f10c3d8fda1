#include "framework/view/editor_calls.hpp"

#include <cmath>
#include <utility>

namespace quillory::framework {

EditorCallQueue::Set* EditorCallQueue::joinable_set(std::uint32_t id) {
    const auto it = tracks_.find(id);
    if (it == tracks_.end()) return nullptr;
    const Track& track = it->second;
    // Still waiting (not taken), and no begin, end or state load after it.
    if (track.set_sequence < front_sequence_) return nullptr;
    if (track.set_sequence < track.fence_sequence || track.set_sequence < load_fence_) {
        return nullptr;
    }
    return std::get_if<Set>(&calls_[track.set_sequence - front_sequence_]);
}

void EditorCallQueue::report(Track& track, float value) {
    // A value without a number is carried to the host as the editor gave
    // it, but never reported back as the editor's.
    if (!std::isfinite(value)) return;
    if (!track.has_value) values_reported_.fetch_add(1);
    track.has_value = true;
    track.value = value;
}

// The host parameter id a gesture call carries, else nothing.
std::optional<std::uint32_t> EditorCallQueue::id_of(const Call& call) noexcept {
    if (const auto* begin = std::get_if<Begin>(&call)) return begin->id;
    if (const auto* set = std::get_if<Set>(&call)) return set->id;
    if (const auto* end = std::get_if<End>(&call)) return end->id;
    return std::nullopt;
}

bool EditorCallQueue::push(Call call) {
    std::lock_guard lock(mutex_);
    const bool resize = std::holds_alternative<Resize>(call);
    if (resize && resize_waiting_) return false;
    const auto* set = std::get_if<Set>(&call);
    if (set != nullptr && calls_.size() >= coalesce_above_) {
        if (Set* waiting = joinable_set(set->id)) {
            waiting->value = set->value;
            report(tracks_.find(set->id)->second, set->value);
            return false;
        }
    }
    // Everything that may throw comes first, so that a failure leaves the
    // queue as it was.
    const auto id = id_of(call);
    Track* track = id ? &tracks_[*id] : nullptr;
    const std::uint64_t sequence = front_sequence_ + calls_.size();
    const float value = set != nullptr ? set->value : 0.0f;
    calls_.push_back(std::move(call));
    waiting_.store(calls_.size());

    const Call& added = calls_.back();
    if (resize) {
        resize_waiting_ = true;
    } else if (std::holds_alternative<Load>(added)) {
        load_fence_ = sequence;
    } else if (std::holds_alternative<Set>(added)) {
        track->set_sequence = sequence;
        report(*track, value);
    } else {
        track->fence_sequence = sequence;
    }
    return true;
}

std::optional<EditorCallQueue::Taken> EditorCallQueue::take() {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return std::nullopt;
    Taken taken{std::move(calls_.front()), front_sequence_};
    calls_.pop_front();
    ++front_sequence_;
    if (std::holds_alternative<Resize>(taken.call)) resize_waiting_ = false;
    waiting_.store(calls_.size());
    return taken;
}

void EditorCallQueue::settled(const Taken& taken) noexcept {
    const auto* set = std::get_if<Set>(&taken.call);
    if (set == nullptr) return;
    std::lock_guard lock(mutex_);
    const auto it = tracks_.find(set->id);
    if (it == tracks_.end()) return;
    Track& track = it->second;
    if (!track.has_value || track.set_sequence != taken.sequence) return;
    track.has_value = false;
    values_reported_.fetch_sub(1);
    // Nothing of it waits any more: forget the parameter.
    if (track.fence_sequence < front_sequence_) tracks_.erase(it);
}

std::optional<float> EditorCallQueue::pending_value(std::uint32_t id) const {
    if (values_reported_.load() == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto it = tracks_.find(id);
    if (it == tracks_.end() || !it->second.has_value) return std::nullopt;
    return it->second.value;
}

} // namespace quillory::framework
