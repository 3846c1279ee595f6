/*
 * Moves a serial line's bytes between a host descriptor and the buffers it shares with the
 * emulated processor's side. Each round, prepare() adds the descriptor to the poll list and
 * remembers its index, and handle() must then get that same list to read the answer and call
 * pump(). The other side leaves bytes and requests in the buffers and calls kick_, when one is
 * set. HostLine adds reaching a lost far end again, paced by Retry.
 */
#include "machine/host/serial/serial_endpoint_base.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace machine {

namespace endpoint {

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void lower(std::int64_t& timeout, std::int64_t value) {
    if (value < timeout) timeout = std::max<std::int64_t>(value, 0);
}

std::string errnoText() {
    return std::strerror(errno);
}

// port is written only on success. With lowest 1, "80x" is not a number because parsing stops at
// the x, while "0" and "99999" are numbers out of range.
std::string portProblem(const std::string& s, unsigned lowest, std::uint16_t& port) {
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    const std::string range = " (" + std::to_string(lowest) + " … 65535)";
    // Tested before ec: a number too long for v is still consumed to its last digit, so it falls
    // through and is reported as out of range.
    if (s.empty() || p != s.data() + s.size()) return "'" + s + "' is not a port number" + range;
    if (ec != std::errc() || v < lowest || v > 65535)
        return "port " + s + " is out of range" + range;
    port = static_cast<std::uint16_t>(v);
    return {};
}

bool parsePort(const std::string& s, std::uint16_t& port) {
    return portProblem(s, 0, port).empty();
}

// With a period of 1000 ms and the last time at 5000 ms, a call at 5300 ms answers false and caps
// the timeout at 700 ms.
bool Retry::due(std::int64_t hostNow, std::int64_t& timeoutNs) {
    if (hostNow - last_ >= period_) {
        last_ = hostNow;
        return true;
    }
    lower(timeoutNs, period_ - (hostNow - last_));
    return false;
}

void HostLine::prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) {
    pollIndex_ = -1;
    if (!reach(hostNow, timeoutNs) || draining()) return;
    pollIndex_ = static_cast<int>(fds.size());
    fds.push_back(wanted());
}

void HostLine::handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                      std::int64_t machineNow) {
    // Still -1 when prepare() did not list the descriptor this round, so there is no answer to
    // read.
    if (pollIndex_ < 0) return;
    if (!pump(fds[pollIndex_], machineNow)) lost(hostNow);
}

void HostLine::lost(std::int64_t hostNow) {
    dropConnection();
    retry_.restart(hostNow);
}

bool HostLine::reconnect(std::int64_t hostNow, std::int64_t& timeoutNs) {
    if (!retry_.due(hostNow, timeoutNs)) return false;
    if (reopen()) return true;
    // due() has already counted this failed try, so the next one comes a whole period later and
    // the wait must end by then.
    lower(timeoutNs, retry_.period());
    return false;
}

}  // namespace endpoint

LineEndpoint::~LineEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineEndpoint::send(std::uint8_t byte, std::int64_t) {
    if (!buffer_.offer(byte)) return false;
    if (kick_) kick_();
    return true;
}

// left is the number of bytes still waiting after the take.
void LineEndpoint::bytesTaken(std::size_t left) {
    // Down to the resume mark: the I/O thread starts reading again. Emptied in the middle of a bulk
    // transfer: it reads at once, whatever the descriptor said, since a pty's master whose line
    // discipline filled up can hold bytes its POLLIN has not announced (they wait in the kernel's
    // flip buffer until a read of the master moves them on). A trickle never fills it, and
    // costs no wake-up here.
    if (left == 0 && bulk_.exchange(false, std::memory_order_relaxed)) {
        // Makes the next pump() read even without POLLIN.
        readAsked_.store(true, std::memory_order_relaxed);
        if (kick_) kick_();
    } else if (left == ReceivedBytes::resumeMark && kick_) {
        kick_();
    }
}

void LineEndpoint::takeByte() {
    bytesTaken(received_.takeByte());
}

bool LineEndpoint::takeNextByte(std::uint8_t& byte) {
    std::size_t left = 0;
    if (!received_.take(byte, left)) return false;
    bytesTaken(left);
    return true;
}

ModemInputs LineEndpoint::modem() const {
    const bool up = buffer_.up();
    // A line with modem lines of its own reports them only while it is up; for others the last
    // input simply follows up.
    if (buffer_.hasModemLines()) return up ? buffer_.modemLines() : ModemInputs{};
    return {true, true, false, up};
}

void LineEndpoint::setModemOutputs(bool dtr, bool rts) {
    buffer_.requestOutputs(dtr, rts);
    if (kick_) kick_();
}

void LineEndpoint::setLineSettings(std::uint32_t divisor, std::uint8_t lcr) {
    buffer_.requestSettings(divisor, lcr);
    if (kick_) kick_();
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

// With no events asked for, poll still reports a hang-up or an error, so a full buffer does not
// hide a far end that goes away. Leaving out POLLIN keeps further bytes waiting in the kernel.
pollfd LineEndpoint::dataPoll() const {
    short events = 0;
    if (received_.waiting() < ReceivedBytes::readBelow) events |= POLLIN;
    if (buffer_.outPending()) events |= POLLOUT;
    return {fd_, events, 0};
}

void LineEndpoint::prepare(std::vector<pollfd>& fds, std::int64_t, std::int64_t&) {
    pollIndex_ = -1;
    if (fd_ < 0 || !up_ || draining()) return;
    pollIndex_ = static_cast<int>(fds.size());
    fds.push_back(dataPoll());
}

void LineEndpoint::handle(const std::vector<pollfd>& fds, std::int64_t, std::int64_t machineNow) {
    if (pollIndex_ < 0) return;
    if (!pump(fds[pollIndex_], machineNow)) dropConnection();
}

// Answers false once the far end is gone and the caller must drop the connection. Reading comes
// before the hang-up test so that last bytes are not missed.
bool LineEndpoint::pump(const pollfd& p, std::int64_t machineNow) {
    bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
    const std::size_t waiting = received_.waiting();
    const bool asked = readAsked_.exchange(false, std::memory_order_relaxed);
    if (((p.revents & POLLIN) != 0 || hangUp || asked) && waiting < ReceivedBytes::readBelow) {
        // Straight into the ring: first the piece up to its end, then what wraps round.
        std::size_t want = readAhead - waiting;
        while (want > 0) {
            std::size_t length = 0;
            std::uint8_t* at = received_.space(length);
            length = std::min(length, want);
            ssize_t n = ::read(fd_, at, length);
            if (n > 0) {
                received_.filled(static_cast<std::size_t>(n), machineNow);
                buffer_.moved();
                if (static_cast<std::size_t>(n) >= bulkRead)
                    bulk_.store(true, std::memory_order_relaxed);
                want -= static_cast<std::size_t>(n);
                // A short read means the descriptor has nothing more for now; a full piece may
                // continue at the start of the ring.
                if (static_cast<std::size_t>(n) < length) break;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Nothing was read in this call, so end of file or an error means the far end is
                // gone. After a successful read it is left for a later round to meet.
                if (want == readAhead - waiting) return false;
                break;
            } else {
                break;
            }
        }
    }
    if (hangUp) {
        // The far end went away; what it sent before is handed on first.
        if (!received_.hasByte()) return false;
        hangUp_ = true;
        return true;
    }
    // One byte goes out per round; the claim is either confirmed by sent() or given back by
    // unclaim(), which keeps the byte for another try.
    if ((p.revents & POLLOUT) != 0 && buffer_.claimOut()) {
        const std::uint8_t out = buffer_.outByte();
        ssize_t n = ::send(fd_, &out, 1, MSG_NOSIGNAL);
        // Terminals and serial devices are not sockets and need write(). For sockets, MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, &out, 1);
        if (n == 1) {
            buffer_.sent();
            buffer_.moved();
        } else {
            // Not taken yet; a far end that is gone loses it below.
            buffer_.unclaim();
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        }
    }
    return true;
}

// Leaves the descriptor open, so a line that outlives its peers can call this alone. A byte caught
// on its way is counted as lost.
void LineEndpoint::farEndGone() {
    hangUp_ = false;
    if (buffer_.farEndGone()) ++lostInFlight_;
}

void LineEndpoint::dropConnection() {
    farEndGone();
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor or a second close from closing a descriptor number that may since
    // belong to something else.
    fd_ = -1;
}

void LineEndpoint::close() {
    dropConnection();
}

}  // namespace machine
