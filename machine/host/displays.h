// The displays on the host: the user's terminal and a desktop window.
#pragma once

#include <memory>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"

namespace machine {

// The terminal display (ncurses); it touches the terminal only when started.
std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg);
// Throws StartupError when standard input and output are not a terminal the display can use.
void checkTerminal();
// The desktop window (SDL). Throws StartupError when there is no desktop or no window opens.
std::unique_ptr<Display> makeWindowDisplay(const MachineConfig& cfg);

}  // namespace machine
