/*
 * Keeps the table from port number to device, and the slower traced form of each access. Attaching
 * checks for conflicts and then hands over to replacing, which fills the table; every change of a
 * port's owner also clears its quick read, so a quick read has to be set after attaching. Traced
 * accesses go through the device itself and write one line each.
 */
#include "machine/devices/port_bus.h"

#include <stdexcept>

#include "machine/boundary/config.h"

namespace machine {

void PortBus::attach(PortDevice* device, std::uint16_t first, std::uint16_t count) {
    // The 32-bit counter lets a range at the top end: first FFFEh with count 4 covers FFFEh and
    // FFFFh, then stops at 65536 instead of wrapping to port 0.
    for (std::uint32_t p = first; p < std::uint32_t{first} + count && p < 65536; ++p) {
        PortDevice* owner = devices_[p];
        if (owner != nullptr && owner != device) {
            char port[16];
            std::snprintf(port, sizeof port, "%Xh", p);
            throw StartupError{device->deviceName() + " and " + owner->deviceName() +
                               " would both answer port " + port};
        }
    }
    // Reached only when the whole range is free or already this device's, so a conflict leaves the
    // table unchanged.
    replace(device, first, count);
}

void PortBus::replace(PortDevice* device, std::uint16_t first, std::uint16_t count) {
    for (std::uint32_t p = first; p < std::uint32_t{first} + count && p < 65536; ++p) {
        devices_[p] = device;
        if (p < quickPorts) quick_[p] = {};
    }
}

void PortBus::detach(PortDevice* device) {
    for (std::uint32_t p = 0; p < devices_.size(); ++p) {
        if (devices_[p] != device) continue;
        devices_[p] = nullptr;
        if (p < quickPorts) quick_[p] = {};
    }
}

void PortBus::setQuickRead(PortDevice* owner, std::uint16_t port, QuickRead read, void* a,
                           void* b) {
    // Only the port's owner may answer it; anything else is a wiring mistake of ours.
    if (port >= quickPorts || devices_[port] != owner || read == nullptr)
        throw std::logic_error("a quick read for a port its device does not answer");
    quick_[port] = {read, a, b};
}

std::uint8_t PortBus::inTraced(std::uint16_t port) {
    PortDevice* d = devices_[port];
    // The quick read is passed over; it must answer the same as in().
    const std::uint8_t value = d != nullptr ? d->in(port) : emptyIn(port);
    traceIn(port, value);
    return value;
}

void PortBus::outTraced(std::uint16_t port, std::uint8_t value) {
    traceOut(port, value);
    if (PortDevice* d = devices_[port]) {
        d->out(port, value);
    } else {
        emptyOut(port, value);
    }
}

void PortBus::traceIn(std::uint16_t port, std::uint8_t value) {
    // The lock keeps the count in step with takeTraceLines(), which resets it.
    std::lock_guard lock(traceMutex_);
    std::fprintf(trace_, "in %04x %02x\n", port, value);
    ++traceLines_;
}

void PortBus::traceOut(std::uint16_t port, std::uint8_t value) {
    std::lock_guard lock(traceMutex_);
    std::fprintf(trace_, "out %04x %02x\n", port, value);
    ++traceLines_;
}

}  // namespace machine
