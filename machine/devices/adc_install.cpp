/*
 * Builds either the simulated A/D card or the pass-through to the host's ports, as the
 * configuration chooses, hands it its source and optional log, and attaches it to the port bus.
 */
#include "machine/devices/adc_card.h"
#include "machine/devices/install.h"
#include "machine/pc/machine.h"

namespace machine {

void installAdcCard(Machine& m) {
    const MachineConfig& cfg = m.config();
    constexpr std::uint16_t ports = 6;
    const bool real = cfg.adcSource == "ioport";
    // The source first: a source that cannot be used must not leave a fresh log behind.
    std::unique_ptr<AdcSource> source;
    std::unique_ptr<HostPorts> host;
    if (real) {
        host = openHostPorts(cfg.adcBase);
    } else {
        source = openAdcSource(cfg.adcSource);
    }
    std::unique_ptr<AdcLog> log;
    if (cfg.adcLog) {
        // The callback holds the machine by reference, so the log must not call it after the
        // machine is gone.
        log = std::make_unique<AdcLog>(*cfg.adcLog, [&m] { return machineLocalMillis(m); });
    }
    PortDevice* device = nullptr;
    if (real) {
        device = &m.addDevice<AdcPassThrough>(m, cfg.adcBase, std::move(host), std::move(log));
    } else {
        device = &m.addDevice<AdcCard>(m, cfg.adcBase, std::move(source), std::move(log));
    }
    m.ports().attach(device, cfg.adcBase, ports);
}

}  // namespace machine
