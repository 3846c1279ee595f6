// Any text as a key script: it parses or is refused with a StartupError, nothing else. A script
// of nothing (white space, comments) is also played, on a program that never asks the keyboard:
// it is used up at once, and the run ends with status 0.
#include <cstdint>
#include <string>

#include "fuzz/tazvel_fuzz.h"
#include "machine/boundary/config.h"
#include "machine/pc/key_script.h"
#include "machine/run/run.h"
#include "machine/services.h"

namespace {

void neverAsks() {
    while (true) pc::delayLoop(1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        machine::KeyScript s = machine::KeyScript::parse(text, "fuzz");
        for (const auto& step : s.steps) {
            if (step.kind == machine::ScriptStep::Kind::snap &&
                (step.name.empty() || step.name.find('/') != std::string::npos)) {
                __builtin_trap();  // a snapshot name must stay inside the snapshot folder
            }
        }
        if (s.steps.empty()) {
            tazvel_fuzz::Folder f;
            machine::MachineConfig cfg;
            cfg.display = machine::DisplayKind::headless;
            cfg.virtualClock = true;
            cfg.driveC = f.driveC();
            cfg.snapDir = f.snaps();
            cfg.keysText = text.empty() ? std::string(" ") : text;
            cfg.scriptTimeoutNs = 10'000'000;
            tazvel_fuzz::require(machine::runMachine(cfg, neverAsks) == 0);
        }
    } catch (const machine::StartupError&) {
    }
    return 0;
}
