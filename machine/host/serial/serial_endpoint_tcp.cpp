#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "machine/boundary/config.h"
#include "machine/host/serial/serial_endpoint_tcp.h"

namespace machine::endpoint {

TcpLine::TcpLine(const std::string& where, const std::string& option, const std::string& kind) {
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
    int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr_), addrLen_);
    if (rc == 0) {
        connected();
    } else if (errno != EINPROGRESS) {
        dropConnection();
        return false;
    }
    return true;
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
        lost(hostNow);
    }
}

void TcpLine::connected() {
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    farEndCame();
}

std::unique_ptr<LineEndpoint> tcpLine(const std::string& where, const std::string& option) {
    return std::make_unique<TcpLine>(where, option);
}

}  // namespace machine::endpoint
