// The host's own I/O ports, for --adc=ioport: a real A/D card in the host. Only the card's six
// ports are ever opened (ioperm on those alone), so nothing the program does can reach any other
// port of the host.
#pragma once

#include <cstdint>
#include <memory>

namespace machine {

class HostPorts {
  public:
    virtual ~HostPorts() = default;
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
    // Gives the ports back to the kernel; no access follows.
    virtual void release() {}
};

// ioperm on ports first … first + 5 (x86 Linux, root or CAP_SYS_RAWIO); throws StartupError
// with the reason where that is not permitted.
std::unique_ptr<HostPorts> openHostPorts(std::uint16_t first);

}  // namespace machine
