// A device on the I/O port bus: it owns its registers and answers the ports it registered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
    // What the start's messages call the device ("the A/D card").
    virtual std::string deviceName() const { return "a device"; }
};

// A device the machine owns for the run; shutdown() is called once before the machine goes,
// on every way out, so a device can put back what it took from the host.
class Device {
  public:
    virtual ~Device() = default;
    virtual void shutdown() {}
    // A note from the program's front end for the device's log, if it keeps one.
    virtual void logNote(std::string_view /*text*/) {}
    // After shutdown: what a log of the device's could not write, as one line, or "".
    virtual std::string logFailure() { return {}; }
    // After shutdown: lines for standard error that are no failure (what a source went through).
    virtual std::vector<std::string> endNotes() { return {}; }
};

}  // namespace machine
