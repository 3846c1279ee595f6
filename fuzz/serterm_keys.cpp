// A stream of key codes fed to serterm from its start: the top menu, the group and port choices,
// the line settings editor and the terminal all see keys they do not expect, on cards whose every
// UART has a loopback plug. Each two bytes are one key code, except that a code whose scan byte is
// FFh (no key has it) lets machine time pass instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/key_stream.h"
#include "fuzz/serterm_fuzz.h"

namespace {

constexpr std::size_t maxKeys = 400;
constexpr unsigned maxWaitCentiseconds = 300;  // all the waits of one input together

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string keys = fuzz_keys::keyScript(data, size, maxKeys, maxWaitCentiseconds);
    tazvel_fuzz::Folder f;
    machine::MachineConfig cfg = serterm_fuzz::config(f, true);
    cfg.keysText = keys.empty() ? std::string("wait 0.1") : keys;
    serterm_fuzz::runSerterm(cfg);
    return 0;
}
