#include "machine/host/run.h"

namespace machine {

// The ncurses display arrives with its own change.
std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig&) {
    throw StartupError{"the terminal display is not built yet; use --display=headless"};
}

}  // namespace machine
