// A ring of bytes with one writer and one reader on two threads: the two sides cross without a
// lock, each publishing its own count (bytes ever written, bytes ever taken) and reading the
// other's. Both sides work in place, a piece at a time: the writer fills the free space that
// follows the last byte (a read() straight into it), the reader hands the waiting bytes on from
// where they are (a write() straight out of it).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace machine {

template <std::size_t Capacity>
class ByteRing {
  public:
    static constexpr std::size_t capacity = Capacity;
    static_assert((capacity & (capacity - 1)) == 0, "the counts wrap at a power of two");

    // Either side: how many bytes wait, and how many more fit.
    std::size_t waiting() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }
    std::size_t room() const { return capacity - waiting(); }

    // The writer's side: the free space after the last byte, in one piece; then how much of it
    // was filled. push is the same for one byte (answers false when the ring is full).
    std::uint8_t* space(std::size_t& length) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        const std::size_t used = h - tail_.load(std::memory_order_acquire);
        const std::size_t at = h % capacity;
        length = std::min(capacity - used, capacity - at);
        return ring_.data() + at;
    }
    void filled(std::size_t length) {
        head_.store(head_.load(std::memory_order_relaxed) + length, std::memory_order_release);
    }
    bool push(std::uint8_t byte) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        if (h - tail_.load(std::memory_order_acquire) == capacity) return false;
        ring_[h % capacity] = byte;
        head_.store(h + 1, std::memory_order_release);
        return true;
    }
    // Whether the writer's last byte has not been taken (the writer's own look).
    bool writerSeesEmpty() const {
        return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire);
    }

    // The reader's side: the waiting bytes from the oldest, in one piece; then how many of them
    // were taken. take is the same for one byte, answering in left how many wait behind it.
    const std::uint8_t* piece(std::size_t& length) const {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        const std::size_t at = t % capacity;
        length = std::min(head_.load(std::memory_order_acquire) - t, capacity - at);
        return ring_.data() + at;
    }
    void taken(std::size_t length) {
        tail_.store(tail_.load(std::memory_order_relaxed) + length, std::memory_order_release);
    }
    bool take(std::uint8_t& byte, std::size_t& left) {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        const std::size_t h = head_.load(std::memory_order_acquire);
        if (h == t) return false;
        byte = ring_[t % capacity];
        tail_.store(t + 1, std::memory_order_release);
        left = h - t - 1;
        return true;
    }
    bool hasByte() const {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed);
    }
    std::uint8_t nextByte() const {
        return ring_[tail_.load(std::memory_order_relaxed) % capacity];
    }
    // Everything waiting, taken unread; answers how many bytes that was.
    std::size_t discard() {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        const std::size_t h = head_.load(std::memory_order_acquire);
        tail_.store(h, std::memory_order_release);
        return h - t;
    }

  private:
    std::array<std::uint8_t, capacity> ring_{};
    // Counts of bytes ever written and taken: head by the writer, tail by the reader, each on a
    // cache line of its own.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace machine
