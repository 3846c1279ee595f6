// The front end of a program on the emulated PC: parses the machine options, assembles the PC,
// runs the program on it and gives the terminal back, whatever way the run ends. A program's
// main.cpp includes this and nothing else of the machine but the services: it brings the
// displays, the version, the host folders, drive C's files and code page 437 as Unicode with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"
#include "machine/common/version.h"
#include "machine/host/folders/drive_folder.h"
#include "machine/host/folders/paths.h"
#include "machine/host/picture/cp437.h"
#include "machine/host/terminal/terminal_display.h"
#include "machine/host/window/window_display.h"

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
int runMachine(const MachineConfig& cfg, const std::function<void()>& entry);
int runMachine(const MachineConfig& cfg, const ProgramInfo& program);

}  // namespace machine
