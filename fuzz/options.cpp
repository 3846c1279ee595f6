// Any command line, NUL-separated arguments, for both programs' machine options.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/run/options.h"

// Splits the input into arguments behind a fixed program name and parses them once per card
// profile. Refusal by StartupError is a normal outcome; an accepted line that leaves speed zero
// traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"pc"};
    std::string cur;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    // No NUL need end the last argument: empty input still gives one empty argument after "pc".
    args.push_back(cur);
    for (const auto& a : args) {
        if (a == "-h" || a.rfind("--h", 0) == 0) return 0;  // help prints and is not an error
    }
    for (int profile = 0; profile < 2; ++profile) {
        std::vector<char*> argv;
        // argv holds writable pointers into these strings, so each profile parses its own copy.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        machine::MachineConfig cfg;
        cfg.adcCard = profile == 0;
        cfg.serialCards = profile == 1;
        try {
            machine::parseOptions(static_cast<int>(argv.size()), argv.data(), cfg);
            if (cfg.speed == 0) __builtin_trap();
        } catch (const machine::StartupError&) {
        }
    }
    return 0;
}
