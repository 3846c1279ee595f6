// Fuzz bytes as a key script: each two bytes are one key code, except that a code whose scan
// byte is FFh (no key has it) lets that many centiseconds of machine time pass instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz_keys {

inline std::string keyScript(const std::uint8_t* data, std::size_t size, std::size_t maxKeys,
                             unsigned maxWaitCentiseconds) {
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
    return keys;
}

}  // namespace fuzz_keys
