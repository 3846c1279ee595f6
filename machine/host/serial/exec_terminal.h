// The terminal an exec: line endpoint's command finds itself on: serterm's terminal, which shows
// what arrives through the emulated PC's ANSI console.
#pragma once

#include <string>
#include <vector>

namespace machine {

// The terminal type that describes the console, compiled into the build tree; where the
// compiled entry is missing (a program moved away from its build), "dumb", which claims nothing
// the console lacks.
struct ExecTerminal {
    std::string term;
    std::string terminfoDir;  // empty: the system's terminfo database
};
ExecTerminal execTerminal();

// The command's environment: the parent's, less what would describe another terminal (TERM,
// TERMINFO, LINES, COLUMNS), with the console's TERM and TERMINFO.
std::vector<std::string> execEnvironment(char** parent);

}  // namespace machine
