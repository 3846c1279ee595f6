// A machine whose COM1 is a Telnet line, and the far ends it talks to in these tests: a small
// RFC 2217 server of the test's own, and a real ser2net on a socat pty pair.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/machine/serial/serial_fixture.h"

namespace rfc2217_test {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t com1 = 0x3F8;

// A COM-PORT-OPTION subnegotiation as it goes on the wire.
Bytes comPort(std::uint8_t code, const Bytes& value);

// One connection at a time, on 127.0.0.1 (or ::1), that speaks Telnet as the test tells it and
// keeps what the client sent: its data and its COM-PORT-OPTION commands, in order.
class FakeServer {
  public:
    explicit FakeServer(bool ipv6 = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Takes the client's connection (within a few seconds) and agrees to BINARY, SGA and,
    // unless told not to, COM-PORT-OPTION.
    bool accept(bool comPort = true);
    // Reads what the client has sent so far, without waiting.
    void pump();
    void write(const Bytes& b);
    void hangUp();

    std::string data;
    std::vector<std::pair<std::uint8_t, Bytes>> commands;

  private:
    int listen_ = -1, peer_ = -1;
    std::uint16_t port_ = 0;
    enum class Parse { data, iac, verb, sub, subIac } parse_ = Parse::data;
    Bytes sub_;
};

// A socat pty pair in dir, as a serial device and its far end: the device's end is published
// as dir/NAME (what a line opens), the test reads and writes the other. Ending socat takes the
// device away (its name goes with it), as unplugging an adapter does.
class PtyPair {
  public:
    explicit PtyPair(const std::filesystem::path& dir, const std::string& name = "device");
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Makes the pair (again); false when socat did not.
    bool start();
    void stop();
    const std::filesystem::path& device() const { return device_; }
    // The test's end of the pair: raw, non-blocking.
    int peer() const { return peerFd_; }
    // What stty -a says of the device, or "".
    std::string deviceSettings() const;
    void setDeviceSpeed(int baud) const;

  private:
    std::filesystem::path device_, peerLink_;
    pid_t socat_ = -1;
    int peerFd_ = -1;
};

// ser2net on 127.0.0.1 with a YAML configuration of its own (the manual's, at 19200 baud, which
// no case asks for), whose device is one end of a socat pty pair; the test reads and writes the
// other end.
class Ser2net {
  public:
    // rfc2217: whether the accepter speaks COM-PORT-OPTION, or plain Telnet.
    Ser2net(const std::filesystem::path& dir, bool rfc2217);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool start();
    void stop();
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& device() const { return pair_.device(); }
    int peer() const { return pair_.peer(); }
    std::string deviceSettings() const { return pair_.deviceSettings(); }
    void setDeviceSpeed(int baud) const { pair_.setDeviceSpeed(baud); }

  private:
    PtyPair pair_;
    std::filesystem::path config_;
    std::uint16_t port_ = 0;
    pid_t ser2net_ = -1;
};

// Writes all of s to the non-blocking fd (waiting while it takes nothing, five seconds at most).
void writeAll(int fd, const std::string& s);
// What the fd gives until it holds want, or five seconds pass without a byte.
std::string readUntil(int fd, const std::string& want);

// A port that was free a moment ago.
std::uint16_t freePort();
// Whether ser2net is installed.
bool haveSer2net();

}  // namespace rfc2217_test
