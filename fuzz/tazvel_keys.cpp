// A stream of key codes fed to tazvel from its start: every screen, every dialog and every
// entry sees keys it does not expect. The first byte chooses the adapter and whether drive C
// holds a configuration file (the defaults); then each two bytes are one key code, except that a
// code whose scan byte is FFh (no key has it) lets machine time pass instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/key_stream.h"
#include "fuzz/tazvel_fuzz.h"

namespace {

constexpr std::size_t maxKeys = 400;
constexpr unsigned maxWaitCentiseconds = 800;  // all the waits of one input together

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string keys = fuzz_keys::keyScript(data + 1, size - 1, maxKeys, maxWaitCentiseconds);
    std::optional<std::string> file;
    if ((choice & 2) != 0) {
        const tazvel::SettingsBlock defaults = tazvel::defaultSettings();
        file = std::string(reinterpret_cast<const char*>(&defaults), sizeof defaults);
    }
    tazvel_fuzz::runTazvel(file,
                           (choice & 1) != 0 ? machine::Adapter::mono : machine::Adapter::colour,
                           keys.empty() ? std::string("wait 0.1") : keys);
    return 0;
}
