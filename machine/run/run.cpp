#include "machine/run/run.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "machine/pc/machine.h"
#include "machine/run/host_parts.h"
#include "machine/run/options.h"

namespace machine {

namespace {

int runOn(const MachineConfig& cfg, const std::function<void()>& entry,
          std::string (*runningNote)()) {
    const bool onTerminal = cfg.display == DisplayKind::terminal;
    std::unique_ptr<Display> display;
    if (onTerminal) display = makeTerminalDisplay(cfg, publishesSerialLinks(cfg));
    if (cfg.display == DisplayKind::window) display = makeWindowDisplay(cfg);
    // The machine opens every file and device it is given first, so a missing file is the
    // fault reported even where there is no terminal either.
    Machine m(cfg, linuxHost(), std::move(display));
    if (onTerminal) checkTerminal();
    if (runningNote != nullptr) m.setNoteSource(runningNote);
    int code = m.run(entry);
    // After the terminal is given back, so the words stay on it.
    for (const std::string& line : m.endMessages()) {
        std::fprintf(stderr, "%s: %s\n", cfg.programName.c_str(), line.c_str());
    }
    return code;
}

}  // namespace

int runMachine(const MachineConfig& cfg, const ProgramInfo& program) {
    return runOn(cfg, program.entry, program.runningNote);
}

int runMachine(const MachineConfig& cfg, const std::function<void()>& entry) {
    return runOn(cfg, entry, nullptr);
}

int machineMain(int argc, char** argv, const ProgramInfo& program) {
    MachineConfig cfg;
    cfg.programName = program.name;
    cfg.adcCard = program.adcCard;
    cfg.serialCards = program.serialCards;
    // Under a file size limit (ulimit -f) a write past it fails (EFBIG) instead of ending the
    // process with the terminal still taken: the logs count what they could not write, as on
    // a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        if (!parseOptions(argc, argv, cfg)) return 0;
        int code = runMachine(cfg, program);
        if (program.endNotes != nullptr) {
            for (const std::string& note : program.endNotes()) {
                std::fprintf(stderr, "%s: %s\n", program.name, note.c_str());
            }
        }
        return code;
    } catch (const StartupError& e) {
        std::fprintf(stderr, "%s: %s\n", program.name, e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.name, e.what());
        return 1;
    }
}

}  // namespace machine
