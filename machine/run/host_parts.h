// The host the front end hands the PC: each part from its own subsystem of machine/host (the
// fonts, snapshots and a graphics page's text from picture, the folders and the clock's battery
// from folders, the serial endpoints from serial, the A/D sources from adc).
#pragma once

#include "machine/boundary/config.h"
#include "machine/boundary/host.h"

namespace machine {

// The parts of this host; they last as long as the process.
Host linuxHost();

// Whether cfg has the serial cards and one of their lines is a pty, whose link the terminal's
// title and hint row then show where to find.
bool publishesSerialLinks(const MachineConfig& cfg);

}  // namespace machine
