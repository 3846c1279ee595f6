// A stream of key codes fed to serterm from its start: the top menu, the group and port choices,
// the line settings editor and the terminal all see keys they do not expect, on cards whose every
// UART has a loopback plug. Each two bytes are one key code, except that a code whose scan byte is
// FFh (no key has it) lets machine time pass instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/serterm_fuzz.h"

namespace {

constexpr std::size_t maxKeys = 400;
constexpr unsigned maxWaitCentiseconds = 300;  // all the waits of one input together

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string keys;
    unsigned waited = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < size && count < maxKeys; i += 2, ++count) {
        const unsigned code = data[i] | (unsigned{data[i + 1]} << 8);
        char token[24];
        if ((code >> 8) == 0xFF) {
            const unsigned cs = std::min(code & 0xFF, maxWaitCentiseconds - waited);
            waited += cs;
            std::snprintf(token, sizeof token, "wait %u.%02u ", cs / 100, cs % 100);
        } else {
            std::snprintf(token, sizeof token, "key:%04X ", code);
        }
        keys += token;
    }
    tazvel_fuzz::Folder f;
    machine::MachineConfig cfg = serterm_fuzz::config(f, true);
    cfg.keysText = keys.empty() ? std::string("wait 0.1") : keys;
    serterm_fuzz::runSerterm(cfg);
    return 0;
}
