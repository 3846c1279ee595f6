// The desktop window: the PC's monitor in an SDL window.
#pragma once

#include <memory>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"

namespace machine {

// The desktop window (SDL). Throws StartupError when there is no desktop or no window opens.
std::unique_ptr<Display> makeWindowDisplay(const MachineConfig& cfg);

}  // namespace machine
