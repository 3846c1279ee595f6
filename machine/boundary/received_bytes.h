// The bytes a line has received from its far end and not yet handed to its UART: a ring with one
// writer, whoever brings the far end's bytes (the host's I/O thread, or the loopback plug on the
// processor's thread), and one reader, the UART on the processor's thread, which takes the next
// byte in place. The line hears of a take only when the count left is one it watches (see
// watched). With the bytes, the ring keeps the machine time since which the oldest has waited,
// which a paced receiver needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "machine/boundary/byte_ring.h"

namespace machine {

class ReceivedBytes : public ByteRing<65536> {
  public:
    // The writer reads its far end while fewer than readBelow wait (room for two reads of a pty),
    // and once it has stopped, not again until the reader is down to resumeMark: each wake-up of
    // the writer is then good for tens of kilobytes, not for the one read that took the ring back
    // over a line. The writer keeps that state itself (see LinePump).
    static constexpr std::size_t readBelow = capacity - 8192;
    // The counts left after a take that the line hears of: none (the reader caught up), and a
    // quarter of the ring (where the writer reads again; what is left lasts while it refills).
    // One test of the count finds both, and half and three quarters too, which the line lets
    // pass.
    static constexpr std::size_t resumeMark = capacity / 4;
    static_assert((resumeMark & (resumeMark - 1)) == 0);
    static constexpr bool watched(std::size_t left) { return (left & (resumeMark - 1)) == 0; }

    // The reader's side: the machine time from which the oldest waiting byte has waited.
    std::int64_t nextByteSince() const { return since_.load(std::memory_order_relaxed); }

    // The writer's side: length bytes of the space were filled at machine time now. The first
    // bytes on an empty line start its wait; the time is published before the bytes themselves.
    void filled(std::size_t length, std::int64_t now) {
        if (length == 0) return;
        if (writerSeesEmpty()) since_.store(now, std::memory_order_relaxed);
        ByteRing::filled(length);
    }
    // bytes at machine time now, as many as fit; answers how many did.
    std::size_t put(const std::uint8_t* bytes, std::size_t n, std::int64_t now);

  private:
    std::atomic<std::int64_t> since_{0};
};

inline std::size_t ReceivedBytes::put(const std::uint8_t* bytes, std::size_t n, std::int64_t now) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t length = 0;
        std::uint8_t* at = space(length);
        if (length == 0) break;
        length = std::min(length, n - done);
        std::copy_n(bytes + done, length, at);
        filled(length, now);
        done += length;
    }
    return done;
}

}  // namespace machine
