// The TCP connection a line dials: tcp: itself, and the Telnet lines that speak over it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

// A TCP connection made to HOST:PORT (a name, an IPv4 address or [IPv6]), made again a second
// after it is lost or refused; kind names the endpoint in messages and notes ("tcp"). A server
// that closes the connection soon after taking it (it took another client's place, or lets
// nobody in) is dialled again after 1, 2, 4 … up to 30 seconds, so two clients that each take
// the port from the other do not fight over it every second; the serial log tells each loss and
// return.
class TcpLine : public HostLine {
  public:
    TcpLine(const std::string& where, std::uint16_t base, const std::string& option,
            const std::string& kind = "tcp");

    // A connection that lasted less than this was closed at once.
    static constexpr std::int64_t shortLivedNs = 5'000 * msNs;
    static constexpr std::int64_t longestWaitNs = 30'000 * msNs;

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override;

  protected:
    bool prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) override;
    // Starts a connection: made at once or on its way; refused at once, it is tried again later.
    bool reopen() override;
    // While the connection is on its way, the fd is waited on until it can be written.
    pollfd dataWait() const override;
    // The connection is made: the line is up.
    virtual void connected();
    // The connection went away (or was refused): noted, dialled again after a while.
    void lost(std::int64_t hostNow) override;

  private:
    void finishConnect(const pollfd& p, std::int64_t hostNow);
    void refused(const std::string& why);

    std::string kind_, where_;
    std::int64_t connectedAt_ = 0;
    int shortInARow_ = 0;
    bool refusalNoted_ = false, everConnected_ = false;

    sockaddr_storage addr_{};
    socklen_t addrLen_ = 0;
    int family_ = AF_INET;
};

}  // namespace machine::endpoint
