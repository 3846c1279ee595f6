// Key scripts: how tests, benchmarks and users drive a program without a person.
//   tokens separated by white space; "#" starts a comment to the end of the line;
//   key names (Enter, Esc, Up, F2, … any case, and their usual other names: Return, Escape,
//   PageUp, …), "double-quoted text" (each character typed as its key), "key:HHHH" (a raw key
//   code in hex), "wait S" (S seconds of machine time, decimals allowed), "snap NAME",
//   'until "TEXT" [S]' (run until TEXT stands on the text page, at most S seconds of host
//   time, 10 unless given).
// The script moves on when the program asks the keyboard: there the tokens up to the next key
// are carried out, then that key is offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace machine {

struct ScriptStep {
    enum class Kind { key, wait, snap, until } kind;
    std::uint16_t key = 0;
    std::int64_t waitNs = 0;  // wait: machine time; until: the limit in host time
    std::string name;         // snap: the name; until: the text
    int line = 0;             // where the token stands in the script
};

struct KeyScript {
    std::vector<ScriptStep> steps;
    std::string source;  // the file, or "keys"
    // The longest token (a key name, a number, a "text"); a snapshot's name leaves room in a
    // file name for the longest of its suffixes (".attr").
    static constexpr std::size_t maxToken = 4096;
    static constexpr std::size_t maxSnapName = 250;
    // Throws StartupError naming the source, the line and the token (its control bytes
    // escaped, a long one cut).
    static KeyScript parse(const std::string& text, const std::string& sourceName);
    // The script in a regular file; throws StartupError for one that cannot be read or is not
    // a regular file (a FIFO, a device).
    static KeyScript load(const std::filesystem::path& file);
};

}  // namespace machine
