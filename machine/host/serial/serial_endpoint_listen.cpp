#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

namespace {

// A TCP port that takes one peer at a time. Others wait in the listen queue while one holds the
// line, and while a peer that left still has bytes to hand on: the next is accepted only once the
// line is free again.
class ListenLine : public LineEndpoint {
  public:
    ListenLine(const std::string& where, std::uint16_t base, const std::string& option)
        : LineEndpoint(base) {
        std::string host = "127.0.0.1";
        std::string portText = where;
        auto colon = where.rfind(':');
        if (colon != std::string::npos) {
            host = where.substr(0, colon);
            portText = where.substr(colon + 1);
        }
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        std::uint16_t port = 0;
        if (!parsePort(portText, port) || host.empty()) {
            throw StartupError{option + ": expected listen:PORT or listen:ADDR:PORT"};
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
        if (rc != 0 || res == nullptr) {
            throw StartupError{option + ": cannot find " + host + ": " + gai_strerror(rc)};
        }
        listenFd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        if (listenFd_ >= 0) setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listenFd_ < 0 || ::bind(listenFd_, res->ai_addr, res->ai_addrlen) != 0 ||
            ::listen(listenFd_, SOMAXCONN) != 0) {
            std::string why = errnoText();
            freeaddrinfo(res);
            throw StartupError{option + ": cannot listen on " + host + " port " + portText + ": " +
                               why};
        }
        freeaddrinfo(res);
    }
    ~ListenLine() override {
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        listenIndex_ = -1;
        if (listenFd_ >= 0 && fd_ < 0) {
            listenIndex_ = static_cast<int>(fds.size());
            fds.push_back({listenFd_, POLLIN, 0});
        }
        LineEndpoint::prepare(fds, hostNow, timeoutNs);
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        const bool was = up();
        LineEndpoint::handle(fds, hostNow, machineNow);
        if (was && !up()) note("listen: the peer went away");
        if (listenIndex_ < 0 || (fds[listenIndex_].revents & POLLIN) == 0) return;
        if (fd_ >= 0) return;  // the line has its peer already
        int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) return;
        int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = peer;
        farEndCame();
        note("listen: a peer connected");
    }

  protected:
  public:
    void close() override {
        if (listenFd_ >= 0) ::close(listenFd_);
        // Stops prepare() from listing the socket and the destructor from closing it again.
        listenFd_ = -1;
        LineEndpoint::close();
    }

  private:
    int listenFd_ = -1;
    int listenIndex_ = -1;
};

}  // namespace

std::unique_ptr<LineEndpoint> listenLine(const std::string& where, std::uint16_t base,
                                         const std::string& option) {
    return std::make_unique<ListenLine>(where, base, option);
}

}  // namespace machine::endpoint
