// The terminal display: the page drawn in the user's terminal (ncurses).
#pragma once

#include <memory>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"

namespace machine {

// The terminal display; it touches the terminal only when started.
std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg);
// Throws StartupError when standard input and output are not a terminal the display can use.
void checkTerminal();

}  // namespace machine
