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

std::string portProblem(const std::string& s, unsigned lowest, std::uint16_t& port) {
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    const std::string range = " (" + std::to_string(lowest) + " … 65535)";
    if (s.empty() || p != s.data() + s.size()) return "'" + s + "' is not a port number" + range;
    if (ec != std::errc() || v < lowest || v > 65535)
        return "port " + s + " is out of range" + range;
    port = static_cast<std::uint16_t>(v);
    return {};
}

bool parsePort(const std::string& s, std::uint16_t& port) {
    return portProblem(s, 0, port).empty();
}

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
    lower(timeoutNs, retry_.period());
    return false;
}

}  // namespace endpoint

LineEndpoint::~LineEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineEndpoint::send(std::uint8_t byte, std::int64_t) {
    if (!up_) return false;
    outByte_ = byte;
    outPending_ = true;
    if (kick_) kick_();
    return true;
}

void LineEndpoint::takeByte() {
    rx_.pop_front();
    // Just below half: the I/O thread starts reading again.
    if (rx_.size() + 1 == readAhead / 2 && kick_) kick_();
}

pollfd LineEndpoint::dataPoll() const {
    short events = 0;
    if (rx_.size() < readAhead / 2) events |= POLLIN;
    if (outPending_) events |= POLLOUT;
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

bool LineEndpoint::pump(const pollfd& p, std::int64_t machineNow) {
    bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
    if (((p.revents & POLLIN) != 0 || hangUp) && rx_.size() < readAhead / 2) {
        std::array<std::uint8_t, readAhead> buf;
        ssize_t n = ::read(fd_, buf.data(), readAhead - rx_.size());
        if (n > 0) {
            if (rx_.empty()) rxSince_ = machineNow;
            rx_.insert(rx_.end(), buf.begin(), buf.begin() + n);
            ++moves_;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    if (hangUp) {
        // The far end went away; what it sent before is handed on first.
        if (rx_.empty()) return false;
        hangUp_ = true;
        return true;
    }
    if ((p.revents & POLLOUT) != 0 && outPending_) {
        ssize_t n = ::send(fd_, &outByte_, 1, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, &outByte_, 1);
        if (n == 1) {
            outPending_ = false;
            ++moves_;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void LineEndpoint::farEndGone() {
    hangUp_ = false;
    up_ = false;
    if (outPending_) {
        outPending_ = false;
        ++lostInFlight_;
    }
}

void LineEndpoint::dropConnection() {
    farEndGone();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LineEndpoint::close() {
    dropConnection();
}

}  // namespace machine
