#include "machine/host/serial/serial_line_buffer.h"

#include <algorithm>

namespace machine {

namespace {
enum : std::uint8_t { cts = 1, dsr = 2, ri = 4, dcd = 8 };
}  // namespace

bool LineBuffer::offer(std::uint8_t byte) {
    if (!up()) return false;
    outByte_.store(byte, std::memory_order_relaxed);
    out_.store(outOffered, std::memory_order_seq_cst);
    // The far end may have gone between the look and the store: then the byte is lost, unless
    // the I/O thread took it first (to write it, or to count it lost).
    std::uint8_t offered = outOffered;
    return up_.load(std::memory_order_seq_cst) || !out_.compare_exchange_strong(offered, outEmpty);
}

bool LineBuffer::farEndGone() {
    up_.store(false, std::memory_order_seq_cst);
    return out_.exchange(outEmpty) != outEmpty;
}

ModemInputs LineBuffer::modemLines() const {
    const std::uint8_t v = lines_.load(std::memory_order_acquire);
    return {(v & cts) != 0, (v & dsr) != 0, (v & ri) != 0, (v & dcd) != 0};
}

void LineBuffer::setModemLines(ModemInputs in) {
    lines_.store(static_cast<std::uint8_t>((in.cts ? cts : 0) | (in.dsr ? dsr : 0) |
                                           (in.ri ? ri : 0) | (in.dcd ? dcd : 0)),
                 std::memory_order_release);
    hasLines_.store(true, std::memory_order_release);
}

void LineBuffer::requestOutputs(bool dtr, bool rts) {
    MutexLock lock(mutex_);
    asked_.outputs = last_.outputs = true;
    asked_.dtr = last_.dtr = dtr;
    asked_.rts = last_.rts = rts;
}

void LineBuffer::requestSettings(std::uint32_t divisor, std::uint8_t lcr) {
    MutexLock lock(mutex_);
    asked_.settings = last_.settings = true;
    asked_.divisor = last_.divisor = divisor;
    asked_.lcr = last_.lcr = lcr;
}

LineBuffer::Requests LineBuffer::takeRequests() {
    MutexLock lock(mutex_);
    Requests r = asked_;
    asked_.outputs = asked_.settings = false;
    return r;
}

LineBuffer::Requests LineBuffer::lastRequests() const {
    MutexLock lock(mutex_);
    return last_;
}

std::uint8_t* LineBuffer::space(std::size_t& length) {
    const std::size_t h = head_.load(std::memory_order_relaxed);
    const std::size_t used = h - tail_.load(std::memory_order_acquire);
    const std::size_t at = h % capacity;
    length = std::min(capacity - used, capacity - at);
    return ring_.data() + at;
}

void LineBuffer::filled(std::size_t length, std::int64_t now) {
    if (length == 0) return;
    const std::size_t h = head_.load(std::memory_order_relaxed);
    // The first bytes on an empty line start its wait; published before the bytes themselves.
    if (h == tail_.load(std::memory_order_acquire)) since_.store(now, std::memory_order_relaxed);
    head_.store(h + length, std::memory_order_release);
}

}  // namespace machine
