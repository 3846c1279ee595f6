// The front end of a program on the emulated PC: parses the machine options, assembles the PC,
// runs the program on it and gives the terminal back, whatever way the run ends.
#pragma once

#include <memory>

#include "machine/host/config.h"
#include "machine/host/display.h"

namespace machine {

struct ProgramInfo {
    const char* name;
    void (*entry)();
    bool adcCard = false;
    bool serialCards = false;
};

// main() of a program: exit status 2 for a fault the user caused, before any screen opens.
int machineMain(int argc, char** argv, const ProgramInfo& program);
// Runs the program headless or on the terminal as cfg says; throws StartupError.
int runMachine(const MachineConfig& cfg, void (*entry)());

// The terminal display (ncurses). Throws StartupError when there is no usable terminal.
std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg);
// The desktop window (SDL). Throws StartupError when there is no desktop or no window opens.
std::unique_ptr<Display> makeWindowDisplay(const MachineConfig& cfg);

}  // namespace machine
