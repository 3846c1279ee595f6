// The front end of a program on the emulated PC: parses the machine options, assembles the PC,
// runs the program on it and gives the terminal back, whatever way the run ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/host/config.h"
#include "machine/host/display.h"

namespace machine {

struct ProgramInfo {
    const char* name;
    void (*entry)();
    bool adcCard = false;
    bool serialCards = false;
    // The front end's word on the program's own state. runningNote is asked on the program's
    // thread every few milliseconds of host time while the program runs; a text it answers goes
    // into the run's logs (the serial log) as a line. endNotes is asked once after the terminal
    // is given back; each line goes to standard error behind the program's name.
    std::string (*runningNote)() = nullptr;
    std::vector<std::string> (*endNotes)() = nullptr;
};

// main() of a program: exit status 2 for a fault the user caused, before any screen opens.
int machineMain(int argc, char** argv, const ProgramInfo& program);
// Runs the program headless or on the terminal as cfg says; throws StartupError.
int runMachine(const MachineConfig& cfg, void (*entry)());
int runMachine(const MachineConfig& cfg, const ProgramInfo& program);

// The terminal display (ncurses); it touches the terminal only when started.
std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg);
// Throws StartupError when standard input and output are not a terminal the display can use.
void checkTerminal();
// The desktop window (SDL). Throws StartupError when there is no desktop or no window opens.
std::unique_ptr<Display> makeWindowDisplay(const MachineConfig& cfg);

}  // namespace machine
