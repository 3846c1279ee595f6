// The terminal display: the page drawn in the user's terminal (ncurses).
#pragma once

#include <memory>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"

namespace machine {

// The terminal display; it touches the terminal only when started. ptyLinks: one of the serial
// lines is a pty, so the title and the hint row say where the links are published.
std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg, bool ptyLinks = false);
// Throws StartupError when standard input and output are not a terminal the display can use.
void checkTerminal();

}  // namespace machine
