// Key scripts: how tests, benchmarks and users drive a program without a person.
//   tokens separated by white space; "#" starts a comment to the end of the line;
//   key names (Enter, Esc, Up, F2, … any case), "double-quoted text" (each character typed as
//   its key), "key:HHHH" (a raw key code in hex), "wait S" (S seconds of machine time, decimals allowed), "snap NAME".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

struct ScriptStep {
    enum class Kind { key, wait, snap } kind;
    std::uint16_t key = 0;
    std::int64_t waitNs = 0;
    std::string name;
};

struct KeyScript {
    std::vector<ScriptStep> steps;
    // Throws StartupError naming the source, the line and the token.
    static KeyScript parse(const std::string& text, const std::string& sourceName);
};

}  // namespace machine
