// What the host's line endpoints share: the times they wait, the small helpers of their fds, and
// HostLine, the base of every endpoint whose far end comes and goes. HostLine owns the endings
// they have in common: reaching the far end again once a retry interval has passed, waiting on
// and moving the bytes of the data fd, and the far end going away. Each kind of endpoint lives in
// its own file and is made by its function below; openEndpoint picks one.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/serial/serial_endpoints.h"

namespace machine::endpoint {

constexpr std::int64_t msNs = 1'000'000;
constexpr std::int64_t retryNs = 1000 * msNs;    // reconnecting to a far end that went away
constexpr std::int64_t ptyCheckNs = 100 * msNs;  // looking whether a pty's peer is back
constexpr std::int64_t modemPollNs = 20 * msNs;  // reading a serial device's modem lines

void setNonBlocking(int fd);
// Lowers timeout to value (never below 0).
void lower(std::int64_t& timeout, std::int64_t value);
std::string errnoText();
// What is wrong with s as a port number from lowest to 65535 ("port 99999 is out of range …"),
// or nothing when it is one (then in port).
std::string portProblem(const std::string& s, unsigned lowest, std::uint16_t& port);
bool parsePort(const std::string& s, std::uint16_t& port);

// Something done again once a period has passed since it was last done: reopening a far end,
// looking whether a peer is back. Due at once the first time.
class Retry {
  public:
    explicit Retry(std::int64_t periodNs) : period_(periodNs), last_(-periodNs) {}
    // Whether it is due at hostNow (it is then taken as done now); when not, lowers timeoutNs to
    // the time left.
    bool due(std::int64_t hostNow, std::int64_t& timeoutNs);
    // Waits a whole period from hostNow.
    void restart(std::int64_t hostNow) { last_ = hostNow; }
    std::int64_t period() const { return period_; }
    void setPeriod(std::int64_t periodNs) { period_ = periodNs; }

  private:
    std::int64_t period_;
    std::int64_t last_;
};

// A line whose far end is reached by reopen(), again a retry interval after it is lost.
class HostLine : public LineEndpoint {
  public:
    // base: the UART's address, which the line's notes in the serial log begin with.
    explicit HostLine(std::uint16_t base, std::int64_t retryPeriodNs = retryNs);

    // Waits on the data fd once prepareFarEnd() has it ready, unless the far end's last bytes are
    // still being handed on.
    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override;
    // Moves the bytes of the data fd; lost() when the far end is gone.
    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override;

  protected:
    // Does what the line must do of its own accord before the wait and answers whether its data
    // fd is to be waited on.
    virtual bool prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) = 0;
    // Tries to reach the far end once; answers whether it did (or is on its way to).
    virtual bool reopen() = 0;
    // The far end went away at hostNow: by default the connection is dropped (a byte on its way
    // is lost) and made again a retry interval later.
    virtual void lost(std::int64_t hostNow);
    // What the data fd is waited for.
    virtual pollfd dataWait() const { return dataPoll(); }

    // reopen() once the retry interval is over; answers whether the far end was reached. When
    // not, timeoutNs is lowered to the next try.
    bool reconnect(std::int64_t hostNow, std::int64_t& timeoutNs);
    Retry retry_;
};

// The speed a baud rate names as a termios constant, or B0 where termios has none.
speed_t exactTtySpeed(std::uint32_t baud);
// "8N1", "7E2", "5M1.5": the frame an LCR value gives.
std::string frameText(std::uint8_t lcr);

std::unique_ptr<LineEndpoint> loopbackLine();
std::unique_ptr<LineEndpoint> noLine();
std::unique_ptr<LineEndpoint> ptyLine(std::uint16_t base, const std::string& option,
                                      const std::filesystem::path& linkDir);
std::unique_ptr<LineEndpoint> ttyLine(const std::string& device, const LineOptions& options,
                                      std::uint16_t base, const std::string& option);
std::unique_ptr<LineEndpoint> tcpLine(const std::string& where, std::uint16_t base,
                                      const std::string& option);
// A Telnet line to a console server, with COM-PORT-OPTION (RFC 2217) or without.
std::unique_ptr<LineEndpoint> telnetLine(const std::string& where, const LineOptions& options,
                                         bool comPort, std::uint16_t base,
                                         const std::string& option);
std::unique_ptr<LineEndpoint> listenLine(const std::string& where, std::uint16_t base,
                                         const std::string& option);
std::unique_ptr<LineEndpoint> execLine(const std::string& command, const LineOptions& options,
                                       std::uint16_t base, const std::string& option);
// What keeps a command from being started ("nosuchcmd: command not found"), or "" when its first
// word names a program that can be run (or is the shell's own).
std::string commandProblem(const std::string& command, const char* path);

}  // namespace machine::endpoint
