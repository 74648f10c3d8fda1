// A record that several threads read whole while one thread at a time
// replaces it: the buffer configuration and the last process status.
// Neither side takes a lock: a sequence counter, odd while a write is under
// way, tells readers to read again when a write overlapped and makes a
// second writer wait for the first (writes are a few stores, and rare).
// Every word is an atomic, so no access is a data race.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quillory::framework {

template <typename T> class AtomicRecord {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>);
    static constexpr std::size_t kWords =
        (sizeof(T) + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t);

  public:
    explicit AtomicRecord(const T& initial = T{}) noexcept { store_words(initial); }
    AtomicRecord(const AtomicRecord&) = delete;
    AtomicRecord& operator=(const AtomicRecord&) = delete;

    // Lock-free and allocation-free; safe on the audio thread.
    T load() const noexcept {
        for (;;) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1u) != 0) continue;
            std::array<std::uint32_t, kWords> words;
            // Acquire loads: a word of a newer write brings that write's odd
            // sequence with it, so the check below sees the overlap.
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = words_[i].load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) {
                T value;
                std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
                return value;
            }
        }
    }

    void store(const T& value) noexcept {
        std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        for (;;) {
            if ((sequence & 1u) != 0) {
                sequence = sequence_.load(std::memory_order_relaxed);
                continue;
            }
            if (sequence_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
                break;
            }
        }
        store_words(value);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

  private:
    void store_words(const T& value) noexcept {
        std::array<std::uint32_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i)
            words_[i].store(words[i], std::memory_order_release);
    }

    std::atomic<std::uint32_t> sequence_{0};
    std::array<std::atomic<std::uint32_t>, kWords> words_{};
};

} // namespace quillory::framework
