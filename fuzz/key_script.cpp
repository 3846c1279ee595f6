// Any text as a key script: it parses or is refused with a StartupError, nothing else. A script
// of nothing (white space, comments) is also played, on a program that never asks the keyboard:
// it is used up at once, and the run ends with status 0.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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
        std::vector<machine::ScriptStep> inOrder;
        for (const auto& step : s.steps) {
            if (step.kind == machine::ScriptStep::Kind::snap &&
                (step.name.empty() || step.name.find('/') != std::string::npos)) {
                __builtin_trap();  // a snapshot name must stay inside the snapshot folder
            }
            inOrder.push_back(step);
        }
        tazvel_fuzz::require(inOrder.size() == s.steps.size());
        // The steps are read from the text as they are asked for: asked for backwards (each
        // read again from the start; 64 of them at most), each is the one read in order.
        const std::size_t stride = std::max<std::size_t>(1, inOrder.size() / 64);
        for (std::size_t i = inOrder.size(); i-- > 0;) {
            if (i % stride != 0 && i + 1 != inOrder.size()) continue;
            const machine::ScriptStep again = s.steps[i];
            const machine::ScriptStep& first = inOrder[i];
            tazvel_fuzz::require(again.kind == first.kind && again.key == first.key &&
                                 again.waitNs == first.waitNs && again.name == first.name &&
                                 again.line == first.line);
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
