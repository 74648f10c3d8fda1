#pragma once
// A bounded lock-free multi-producer multi-consumer queue.
//
// All cells are allocated when the queue is built; try_push and try_pop never
// allocate, never block and never wait for another thread, so both may run on
// the audio thread. Each cell carries a sequence number that tells producers
// and consumers whose turn it is (the classic array-based design with
// per-cell sequence counters).

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quillory::framework {

template <typename T> class BoundedQueue {
    static_assert(std::is_nothrow_move_assignable_v<T> &&
                  std::is_nothrow_default_constructible_v<T>);

  public:
    // `capacity` must be a power of two, at least 2.
    explicit BoundedQueue(std::size_t capacity)
        : cells_(std::make_unique<Cell[]>(capacity)), mask_(capacity - 1) {
        assert(capacity >= 2 && (capacity & (capacity - 1)) == 0);
        for (std::size_t i = 0; i < capacity; ++i) {
            cells_[i].sequence.store(i, std::memory_order_relaxed);
        }
    }

    ~BoundedQueue() { clear(); }

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const noexcept { return mask_ + 1; }

    // Appends a copy or move of `item`; false when the queue is full.
    template <typename U> bool try_push(U&& item) noexcept {
        static_assert(std::is_nothrow_constructible_v<T, U&&>);
        std::size_t pos = enqueue_pos_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & mask_];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    ::new (static_cast<void*>(cell.storage)) T(std::forward<U>(item));
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // the cell still holds an item one lap behind: full
            } else {
                pos = enqueue_pos_.load(std::memory_order_relaxed);
            }
        }
    }

    // Moves the oldest item into `out`; false when the queue is empty (or
    // when the oldest item's producer has not finished writing it yet).
    bool try_pop(T& out) noexcept {
        std::size_t pos = dequeue_pos_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & mask_];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff =
                static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
            if (diff == 0) {
                if (dequeue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    T* stored = std::launder(reinterpret_cast<T*>(cell.storage));
                    out = std::move(*stored);
                    stored->~T();
                    cell.sequence.store(pos + mask_ + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = dequeue_pos_.load(std::memory_order_relaxed);
            }
        }
    }

    // Drops every item that is ready.
    void clear() noexcept {
        T item;
        while (try_pop(item)) {
        }
    }

  private:
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        alignas(T) unsigned char storage[sizeof(T)];
    };

    std::unique_ptr<Cell[]> cells_;
    const std::size_t mask_;
    alignas(64) std::atomic<std::size_t> enqueue_pos_{0};
    alignas(64) std::atomic<std::size_t> dequeue_pos_{0};
};

} // namespace quillory::framework
