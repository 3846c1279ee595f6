// Any text as a key script: it parses or is refused with a StartupError, nothing else.
#include <cstdint>
#include <string>

#include "machine/boundary/config.h"
#include "machine/pc/key_script.h"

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
    } catch (const machine::StartupError&) {
    }
    return 0;
}
