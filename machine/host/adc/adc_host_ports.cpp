/*
 * Opens six consecutive x86 I/O ports to the process on Linux and hands back an object that reads
 * and writes them until it is released or destroyed. Permission is obtained before that object
 * exists, so a refusal, or a platform without such ports, ends in StartupError.
 */
#include "machine/host/adc/adc_source.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "machine/boundary/config.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define DOSPC_HOST_PORTS 1
#endif

namespace machine {

namespace {

constexpr int cardPorts = 6;

std::string range(std::uint16_t first) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04Xh…%04Xh", first, first + cardPorts - 1);
    return buf;
}

#ifdef DOSPC_HOST_PORTS
class IoPermPorts : public HostPorts {
  public:
    explicit IoPermPorts(std::uint16_t first) : first_(first) {}
    ~IoPermPorts() override { release(); }
    IoPermPorts(const IoPermPorts&) = delete;
    IoPermPorts& operator=(const IoPermPorts&) = delete;

    std::uint8_t in(std::uint16_t port) override {
        if (!open_ || !mine(port)) {
            return 0xFF;
        }
        return inb(port);
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        if (open_ && mine(port)) {
            outb(value, port);
        }
    }
    // Safe to repeat: open_ turns false on the first call, so the destructor's call then does
    // nothing. ioperm works per thread, so this must run on the thread that opened the ports.
    void release() override {
        if (open_) {
            ioperm(first_, cardPorts, 0);
        }
        open_ = false;
    }

  private:
    // The sum is an int and cannot wrap at 16 bits; from 0300h it admits 0300h to 0305h.
    bool mine(std::uint16_t port) const { return port >= first_ && port < first_ + cardPorts; }
    std::uint16_t first_;
    bool open_ = true;
};
#endif

}  // namespace

std::unique_ptr<HostPorts> openHostPorts(std::uint16_t first) {
#ifdef DOSPC_HOST_PORTS
    if (ioperm(first, cardPorts, 1) != 0) {
        // Saved first, as building the message may change errno.
        const int e = errno;
        throw StartupError{"--adc=ioport: the host refused ports " + range(first) + " (" +
                           std::strerror(e) +
                           "); the real card needs root or CAP_SYS_RAWIO on x86 Linux"};
    }
    return std::make_unique<IoPermPorts>(first);
#else
    throw StartupError{"--adc=ioport: this host has no x86 I/O ports for ports " + range(first)};
#endif
}

}  // namespace machine
