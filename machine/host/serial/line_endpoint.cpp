#include "machine/host/serial/line_endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace machine {

LineEndpoint::~LineEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

void LineEndpoint::bytesTaken(std::size_t left) {
    // Down to the resume mark: the I/O thread starts reading again. Emptied in the middle of a bulk
    // transfer: it reads at once, whatever the descriptor said, since a pty's master whose line
    // discipline filled up can hold bytes its POLLIN has not announced (they wait in the kernel's
    // flip buffer until a read of the master moves them on). A trickle never fills it, and
    // costs no wake-up here.
    if (left == 0 && bulk_.exchange(false, std::memory_order_relaxed)) {
        readAsked_.store(true, std::memory_order_relaxed);
        if (wakeIoThread_) wakeIoThread_();
    } else if (left == 0 && draining_.load(std::memory_order_acquire)) {
        // The last bytes of a far end that hung up are handed on: it can be let go now.
        if (wakeIoThread_) wakeIoThread_();
    } else if (left == ReceivedBytes::resumeMark && wakeIoThread_) {
        wakeIoThread_();
    }
}

ModemInputs LineEndpoint::modem() const {
    const bool up = farEnd();
    if (buffer_.hasModemLines()) return up ? buffer_.modemLines() : ModemInputs{};
    return {true, true, false, up};
}

void LineEndpoint::setModemOutputs(bool dtr, bool rts) {
    buffer_.requestOutputs(dtr, rts);
    if (wakeIoThread_) wakeIoThread_();
}

void LineEndpoint::setLineSettings(std::uint32_t divisor, std::uint8_t lcr) {
    buffer_.requestSettings(divisor, lcr);
    if (wakeIoThread_) wakeIoThread_();
}

void LineEndpoint::applyRequests() {
    for (const LineBuffer::Request& r : buffer_.takeRequests()) {
        if (r.outputs) {
            outputsChanged(r.dtr, r.rts);
        } else {
            settingsChanged(r.divisor, r.lcr);
        }
    }
}

bool LineEndpoint::readable() const {
    const std::size_t waiting = received().waiting();
    if (reading_ && waiting >= ReceivedBytes::readBelow) {
        reading_ = false;
    } else if (!reading_ && waiting <= ReceivedBytes::resumeMark) {
        reading_ = true;
    }
    // Nothing more is read while the answers to what was read cannot be written.
    return reading_ && wire_.size() < wireLimit;
}

pollfd LineEndpoint::dataPoll() const {
    short events = 0;
    if (readable()) events |= POLLIN;
    if (!wire_.empty() || toSend().waiting() > 0) events |= POLLOUT;
    return {fd_, events, 0};
}

void LineEndpoint::prepare(std::vector<pollfd>& fds, std::int64_t, std::int64_t&) {
    pollIndex_ = -1;
    if (fd_ < 0 || !farEnd() || draining()) return;
    pollIndex_ = static_cast<int>(fds.size());
    fds.push_back(dataPoll());
}

void LineEndpoint::handle(const std::vector<pollfd>& fds, std::int64_t, std::int64_t machineNow) {
    if (pollIndex_ < 0) return;
    if (!pump(fds[pollIndex_], machineNow)) dropConnection();
}

bool LineEndpoint::pump(const pollfd& p, std::int64_t machineNow) {
    const bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
    const bool asked = readAsked_.exchange(false, std::memory_order_relaxed);
    if (((p.revents & POLLIN) != 0 || hangUp || asked) && readable() && !readFarEnd(machineNow)) {
        return false;
    }
    if (codec_ != nullptr) held_.store(codec_->holdsSending(), std::memory_order_release);
    if (hangUp) {
        // The far end went away; what it sent before is handed on first.
        if (!received().hasByte()) return false;
        hangUp_ = true;
        draining_.store(true, std::memory_order_release);
        return true;
    }
    // Written whenever something waits, POLLOUT or not: a wake-up for a byte to send needs no turn
    // of its own to learn that the descriptor takes it.
    if ((p.revents & POLLOUT) != 0 || !wire_.empty() || toSend().waiting() > 0) {
        return writeFarEnd();
    }
    return true;
}

// Straight into the ring: first the piece up to its end, then what wraps round. A codec decodes
// each piece where it lies.
bool LineEndpoint::readFarEnd(std::int64_t machineNow) {
    ReceivedBytes& ring = received();
    std::size_t want = ring.capacity - ring.waiting();
    bool any = false;
    while (want > 0) {
        std::size_t length = 0;
        std::uint8_t* at = ring.space(length);
        length = std::min(length, want);
        const ssize_t n = ::read(fd_, at, length);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            any = true;
            ring.filled(codec_ != nullptr ? codec_->decode(at, got, wire_) : got, machineNow);
            buffer_.transferred();
            if (got >= bulkRead) bulk_.store(true, std::memory_order_relaxed);
            want -= got;
            if (got < length) break;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The far end closed, or its descriptor failed: gone, unless this turn read from it.
            return any;
        } else {
            break;
        }
    }
    return true;
}

ssize_t LineEndpoint::writeSome(const std::uint8_t* bytes, std::size_t n) {
    if (kindOf_ != fd_) {
        struct stat st {};
        kindOf_ = fd_;
        socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
    }
    // A socket's peer that went away must not raise SIGPIPE; every other descriptor is written.
    return socket_ ? ::send(fd_, bytes, n, MSG_NOSIGNAL) : ::write(fd_, bytes, n);
}

// Everything that waits, as far as the descriptor takes it: straight from the send ring, or
// through the codec's wire buffer.
bool LineEndpoint::writeFarEnd() {
    SendBytes& out = toSend();
    for (;;) {
        const std::uint8_t* at = nullptr;
        std::size_t length = 0;
        if (codec_ != nullptr) {
            // Encoded a piece at a time, as long as the wire has room; the bytes on the wire are
            // said to be on their way before they leave the ring, so the UART never sees a
            // moment with neither.
            std::size_t n = 0;
            const std::uint8_t* data = out.piece(n);
            std::size_t taken = 0;
            if (n > 0) onWire_.store(true, std::memory_order_release);
            while (taken < n && wire_.size() < wireLimit) codec_->encode(data[taken++], wire_);
            out.taken(taken);
            wireData_ += taken;
            at = wire_.data();
            length = wire_.size();
        } else {
            at = out.piece(length);
        }
        if (length == 0) break;
        const ssize_t n = writeSome(at, length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            return false;
        }
        buffer_.transferred();
        const auto done = static_cast<std::size_t>(n);
        if (codec_ != nullptr) {
            wire_.written(done);
            if (wire_.empty()) {
                wireData_ = 0;
                onWire_.store(false, std::memory_order_release);
            }
        } else {
            out.taken(done);
        }
        if (done < length) break;
    }
    return true;
}

void LineEndpoint::farEndCame() {
    lostInFlight_ += static_cast<std::uint32_t>(toSend().discard());
    reading_ = true;
    up_.store(true, std::memory_order_seq_cst);
}

void LineEndpoint::farEndGone() {
    hangUp_ = false;
    draining_.store(false, std::memory_order_release);
    up_.store(false, std::memory_order_seq_cst);
    lostInFlight_ += static_cast<std::uint32_t>(toSend().discard() + wireData_);
    wireData_ = 0;
    wire_.clear();
    onWire_.store(false, std::memory_order_release);
    held_.store(false, std::memory_order_release);
}

void LineEndpoint::dropConnection() {
    farEndGone();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    kindOf_ = -1;
}

void LineEndpoint::close() {
    dropConnection();
}

}  // namespace machine
