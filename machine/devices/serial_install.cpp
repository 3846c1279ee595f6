/*
 * Adds a SerialHost, built with the machine's configuration, to the machine.
 */
#include "machine/devices/install.h"
#include "machine/host/serial_host.h"
#include "machine/pc/machine.h"

namespace machine {

void installSerialCards(Machine& m) {
    m.addDevice<SerialHost>(m, m.config());
}

}  // namespace machine
