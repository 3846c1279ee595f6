// The TCP connection a line dials: tcp: itself, and the Telnet lines that speak over it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

// A TCP connection made to HOST:PORT (a name, an IPv4 address or [IPv6]), made again a second
// after it is lost or refused. kind names the endpoint in messages ("tcp").
class TcpLine : public HostLine {
  public:
    TcpLine(const std::string& where, const std::string& option, const std::string& kind = "tcp");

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

  private:
    void finishConnect(const pollfd& p, std::int64_t hostNow);

    sockaddr_storage addr_{};
    socklen_t addrLen_ = 0;
    int family_ = AF_INET;
};

}  // namespace machine::endpoint
