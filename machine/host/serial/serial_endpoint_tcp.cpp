/*
 * Dials a TCP server and dials it again after a loss. The constructor resolves the address once;
 * each try then starts in reopen and ends in connected or refused, at once or later through
 * finishConnect. The socket never blocks, so fd_ can be open while up_ is still false, and handle,
 * lost and dataWait each tell that state from a line that is up.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "machine/boundary/config.h"
#include "machine/common/host_clock.h"
#include "machine/host/serial/serial_endpoint_tcp.h"

namespace machine::endpoint {

TcpLine::TcpLine(const std::string& where, std::uint16_t base, const std::string& option,
                 const std::string& kind)
    : HostLine(base), kind_(kind), where_(where) {
    // Split at the last colon, since an IPv6 address has colons of its own: [::1]:2323 gives the
    // host [::1], which loses its brackets below, and the port 2323.
    auto colon = where.rfind(':');
    std::uint16_t port = 0;
    if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) {
        throw StartupError{option + ": expected " + kind + ":HOST:PORT"};
    }
    const std::string problem = portProblem(where.substr(colon + 1), 1, port);
    if (!problem.empty()) throw StartupError{option + ": " + problem};
    std::string host = where.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // No family is asked for, so IPv4 or IPv6 may come back. Only the first answer is kept, copied
    // because freeaddrinfo releases it; later tries dial it without another lookup.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0 || res == nullptr) {
        throw StartupError{option + ": cannot find " + host + ": " + gai_strerror(rc)};
    }
    std::memcpy(&addr_, res->ai_addr, res->ai_addrlen);
    addrLen_ = res->ai_addrlen;
    family_ = res->ai_family;
    freeaddrinfo(res);
}

void TcpLine::handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                     std::int64_t machineNow) {
    if (pollIndex_ >= 0 && !up_) {
        finishConnect(fds[pollIndex_], hostNow);
        return;
    }
    HostLine::handle(fds, hostNow, machineNow);
}

bool TcpLine::prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) {
    return fd_ >= 0 || reconnect(hostNow, timeoutNs);
}

bool TcpLine::reopen() {
    fd_ = ::socket(family_, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // EINPROGRESS is the usual answer on a non-blocking socket, not a failure: fd_ stays open and
    // finishConnect learns how it ended.
    int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr_), addrLen_);
    if (rc == 0) {
        connected();
    } else if (errno != EINPROGRESS) {
        refused(errnoText());
        dropConnection();
        return false;
    }
    return true;
}

void TcpLine::refused(const std::string& why) {
    // Once until the next connection, not at every try.
    if (!refusalNoted_) {
        note(kind_ + ": cannot connect to " + where_ + ": " + why + "; dialled again every " +
             std::to_string(retry_.period() / (1000 * msNs)) + " s");
    }
    refusalNoted_ = true;
}

void TcpLine::lost(std::int64_t hostNow) {
    if (up_) {
        const std::int64_t lived = steadyNs() - connectedAt_;
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", static_cast<double>(lived) / 1e9);
        if (lived < shortLivedNs) {
            ++shortInARow_;
            // 1 s after the first short connection in a row, then 2, 4, 8 and 16; the sixth would
            // give 32 and is cut to 30. The shift stops at 5, so a long row cannot overflow it.
            const std::int64_t wait =
                std::min(longestWaitNs, (1000 * msNs) << std::min(shortInARow_ - 1, 5));
            retry_.setPeriod(wait);
            note(kind_ + ": the server closed the connection after " + took +
                 " (taken over by another client, or refused); dialling again in " +
                 std::to_string(wait / (1000 * msNs)) + " s");
        } else {
            shortInARow_ = 0;
            retry_.setPeriod(retryNs);
            note(kind_ + ": connection to " + where_ + " dropped after " + took +
                 "; dialling again in 1 s");
        }
    } else if (fd_ >= 0) {
        // Lost while still connecting: the socket holds the reason, and ECONNREFUSED is used when
        // it holds none.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err != 0 ? err : ECONNREFUSED;
        refused(errnoText());
    }
    HostLine::lost(hostNow);
}

pollfd TcpLine::dataWait() const {
    return up_ ? dataPoll() : pollfd{fd_, POLLOUT, 0};
}

void TcpLine::finishConnect(const pollfd& p, std::int64_t hostNow) {
    if (p.revents == 0) return;
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0 && (p.revents & POLLOUT) != 0) {
        connected();
    } else {
        errno = err != 0 ? err : ECONNREFUSED;
        refused(errnoText());
        // Reading SO_ERROR also clears it, so the base is called directly: this class's lost would
        // read it again and find nothing.
        HostLine::lost(hostNow);
    }
}

void TcpLine::connected() {
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connectedAt_ = steadyNs();
    // The first connection is silent unless a refusal was noted before it. shortInARow_ stays as
    // it is, since only a connection that lasts resets the wait.
    if (everConnected_ || refusalNoted_) note(kind_ + ": connected to " + where_);
    everConnected_ = true;
    refusalNoted_ = false;
    farEndCame();
}

std::unique_ptr<LineEndpoint> tcpLine(const std::string& where, std::uint16_t base,
                                      const std::string& option) {
    return std::make_unique<TcpLine>(where, base, option);
}

}  // namespace machine::endpoint
