// The bytes a line has received from its far end and not yet handed to its UART: a ring with one
// writer, the host's thread that reads the far end, and one reader, the processor's thread. They
// cross without a lock: each side publishes its own count (bytes ever written, bytes ever taken)
// and reads the other's. The UART takes the next byte in place, with no call into the host's
// side; the line hears of it only when the count left is one it watches (see watched).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace machine {

class ReceivedBytes {
  public:
    // At most this many bytes wait on the line.
    static constexpr std::size_t capacity = 65536;
    // The writer reads its far end while fewer than this wait (room for two reads of a pty), and
    // then not again until the reader is down to resumeMark: each wake-up of the writer is then
    // good for tens of kilobytes, not for the one read that took the ring back over a line.
    static constexpr std::size_t readBelow = capacity - 8192;
    // The counts left after a take that the line hears of: none (the reader caught up), and a
    // quarter of the ring (the writer goes on reading; what is left lasts while it refills).
    // One test of the count finds both, and half and three quarters too, which the line lets
    // pass.
    static constexpr std::size_t resumeMark = capacity / 4;
    static_assert((resumeMark & (resumeMark - 1)) == 0);
    static constexpr bool watched(std::size_t left) { return (left & (resumeMark - 1)) == 0; }

    // The reader's side. The bytes stay in the ring until taken, the oldest first; since is the
    // machine time from which the oldest has been waiting.
    bool hasByte() const {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed);
    }
    std::uint8_t nextByte() const {
        return ring_[tail_.load(std::memory_order_relaxed) % capacity];
    }
    std::int64_t nextByteSince() const { return since_.load(std::memory_order_relaxed); }
    // Takes the next byte; answers how many are still waiting.
    std::size_t takeByte() {
        const std::size_t t = tail_.load(std::memory_order_relaxed) + 1;
        tail_.store(t, std::memory_order_release);
        return head_.load(std::memory_order_acquire) - t;
    }
    // hasByte, nextByte and takeByte in one: the next byte into byte, if there is one; answers
    // whether there was, and in left how many were still waiting behind it when it was taken.
    bool take(std::uint8_t& byte, std::size_t& left) {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        const std::size_t h = head_.load(std::memory_order_acquire);
        if (h == t) return false;
        byte = ring_[t % capacity];
        tail_.store(t + 1, std::memory_order_release);
        left = h - t - 1;
        return true;
    }
    // Either side: how many bytes wait.
    std::size_t waiting() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

    // The writer's side: the free space that follows the last byte, in one piece (for a read
    // straight into the ring), then how much of it was filled at machine time now.
    std::uint8_t* space(std::size_t& length) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        const std::size_t used = h - tail_.load(std::memory_order_acquire);
        const std::size_t at = h % capacity;
        length = std::min(capacity - used, capacity - at);
        return ring_.data() + at;
    }
    void filled(std::size_t length, std::int64_t now) {
        if (length == 0) return;
        const std::size_t h = head_.load(std::memory_order_relaxed);
        // The first bytes on an empty line start its wait; published before the bytes themselves.
        if (h == tail_.load(std::memory_order_acquire))
            since_.store(now, std::memory_order_relaxed);
        head_.store(h + length, std::memory_order_release);
    }

  private:
    std::array<std::uint8_t, capacity> ring_{};
    // Counts of bytes ever written and taken: head by the writer, tail by the reader, each on a
    // cache line of its own.
    alignas(64) std::atomic<std::size_t> head_{0};
    std::atomic<std::int64_t> since_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace machine
