/*
 * Starts the emulated PC: the program's own facts and the command line become a configuration, a
 * display is made to suit it, and the machine's answer becomes the exit code.
 */
#include "machine/host/run.h"

#include <cstdio>
#include <exception>

#include "machine/pc/machine.h"

namespace machine {

int runMachine(const MachineConfig& cfg, void (*entry)()) {
    // Stays null for any other display kind, and the machine then gets no display.
    std::unique_ptr<Display> display;
    if (cfg.display == DisplayKind::terminal) display = makeTerminalDisplay(cfg);
    if (cfg.display == DisplayKind::window) display = makeWindowDisplay(cfg);
    Machine m(cfg, std::move(display));
    return m.run(entry);
}

int machineMain(int argc, char** argv, const ProgramInfo& program) {
    MachineConfig cfg;
    cfg.programName = program.name;
    cfg.adcCard = program.adcCard;
    cfg.serialCards = program.serialCards;
    try {
        if (!parseOptions(argc, argv, cfg)) return 0;
        return runMachine(cfg, program.entry);
    } catch (const StartupError& e) {
        std::fprintf(stderr, "%s: %s\n", program.name, e.message.c_str());
        // 2 marks a StartupError, 1 any other standard exception.
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.name, e.what());
        return 1;
    }
}

}  // namespace machine
