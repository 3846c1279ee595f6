/*
 * Passes state between the processor's thread and the I/O thread of a host line. Modem inputs
 * travel as a bit mask in an atomic; requests, actions and progress text cross under the mutex. A
 * request goes both into asked_, which takeRequests empties, and into last_, which stays for a
 * device opened again.
 */
#include "machine/host/serial/serial_line_buffer.h"

#include <algorithm>
#include <utility>

namespace machine {

namespace {
enum : std::uint8_t { cts = 1, dsr = 2, ri = 4, dcd = 8 };
}  // namespace

ModemInputs LineBuffer::modemLines() const {
    const std::uint8_t v = lines_.load(std::memory_order_acquire);
    return {(v & cts) != 0, (v & dsr) != 0, (v & ri) != 0, (v & dcd) != 0};
}

void LineBuffer::setModemLines(ModemInputs in) {
    lines_.store(static_cast<std::uint8_t>((in.cts ? cts : 0) | (in.dsr ? dsr : 0) |
                                           (in.ri ? ri : 0) | (in.dcd ? dcd : 0)),
                 std::memory_order_release);
    // Raised after the mask is stored, so a reader that sees the flag up through its acquire load
    // also sees the inputs stored before it.
    hasLines_.store(true, std::memory_order_release);
}

namespace {
// At the bound the newest request of the same kind is overwritten where it stands, keeping its
// place in the order. With 256 settings queued, a first outputs request finds none to replace and
// becomes the 257th; both kinds are then present and the list stops growing.
void keepRequest(std::vector<LineBuffer::Request>& asked, const LineBuffer::Request& r,
                 std::size_t limit) {
    if (asked.size() >= limit) {
        for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
            if (it->outputs == r.outputs) {
                *it = r;
                return;
            }
        }
    }
    asked.push_back(r);
}
}  // namespace

void LineBuffer::requestOutputs(bool dtr, bool rts) {
    MutexLock lock(mutex_);
    last_.outputs = true;
    last_.dtr = dtr;
    last_.rts = rts;
    keepRequest(asked_, {true, dtr, rts, 0, 0}, requestLimit);
}

void LineBuffer::requestSettings(std::uint32_t divisor, std::uint8_t lcr) {
    MutexLock lock(mutex_);
    last_.settings = true;
    last_.divisor = divisor;
    last_.lcr = lcr;
    keepRequest(asked_, {false, false, false, divisor, lcr}, requestLimit);
}

std::vector<LineBuffer::Request> LineBuffer::takeRequests() {
    MutexLock lock(mutex_);
    return std::exchange(asked_, {});
}

void LineBuffer::ask(Action a) {
    MutexLock lock(mutex_);
    // A person at the command row asks a few times a second at most; a bound all the same.
    if (actions_.size() < requestLimit) actions_.push_back(std::move(a));
}

std::vector<LineBuffer::Action> LineBuffer::takeActions() {
    MutexLock lock(mutex_);
    return std::exchange(actions_, {});
}

void LineBuffer::setProgress(std::string text) {
    MutexLock lock(mutex_);
    progress_ = std::move(text);
}

std::string LineBuffer::progress() const {
    MutexLock lock(mutex_);
    return progress_;
}

LineBuffer::Requests LineBuffer::lastRequests() const {
    MutexLock lock(mutex_);
    return last_;
}

}  // namespace machine
