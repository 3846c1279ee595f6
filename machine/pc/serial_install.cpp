/*
 * Adds a SerialHost to the machine, built from the machine's own configuration.
 */
#include "machine/pc/install.h"
#include "machine/pc/machine.h"
#include "machine/pc/serial_host.h"

namespace machine {

void installSerialCards(Machine& m) {
    m.addDevice<SerialHost>(m, m.config());
}

}  // namespace machine
