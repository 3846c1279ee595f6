/*
 * Small helpers for ports, timeouts and descriptors, and the turn-by-turn cycle of a line whose
 * far end can vanish. prepare() adds the data fd to the poll set and keeps its index, and handle()
 * pumps that same entry after the wait. A failed pump leads to lost(), which closes the connection
 * and starts the interval that reconnect() waits out.
 */
#include "machine/host/serial/host_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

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
    // Tested before ec: on overflow from_chars still consumes all the digits, so a 30-digit number
    // is reported as out of range, while "80x" or "-1" is not a number.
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
    // With a period of 1000 ms and the last try 300 ms ago, the wait is cut to 700 ms.
    lower(timeoutNs, period_ - (hostNow - last_));
    return false;
}

HostLine::HostLine(std::uint16_t base, std::int64_t retryPeriodNs)
    : LineEndpoint(base), retry_(retryPeriodNs) {}

void HostLine::prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) {
    // Stays -1 when nothing is polled this turn, so handle() never reads a stale index.
    pollIndex_ = -1;
    if (!prepareFarEnd(hostNow, timeoutNs) || draining()) return;
    pollIndex_ = static_cast<int>(fds.size());
    fds.push_back(dataWait());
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
    // due() has already counted this try and left timeoutNs alone, so the next one is a whole
    // period away.
    lower(timeoutNs, retry_.period());
    return false;
}

}  // namespace endpoint

}  // namespace machine
