// The terminal an exec: line endpoint's command finds itself on: serterm's terminal, which shows
// what arrives through the emulated PC's ANSI console, 80 × 25 cells of code page 437.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// The terminal type that describes the console. Its compiled entry is looked for beside the
// running program: installed, under the prefix's share/terminfo; in a build tree, in the folder
// terminfo next to the programs. Where neither has it, "dumb", which claims nothing the console
// lacks.
struct ExecTerminal {
    std::string term;
    std::string terminfoDir;  // empty: the system's terminfo database
};
ExecTerminal execTerminal();
// The same for a program in programDir.
ExecTerminal execTerminalBeside(const std::filesystem::path& programDir);

// Whether the variable describes the terminal serterm itself runs in, or something made for it
// (its type, size, colours, multiplexer, emulator), or the locale: the command gets the console's
// own instead.
bool describesHostTerminal(std::string_view name);

// The command's environment: the parent's, less what describesHostTerminal names, with the
// console's TERM and TERMINFO, LINES=25 COLUMNS=80, COLORTERM (eight colours, so ls and dircolors
// colour) and the C locale, whose character set (single bytes) is what the console shows: no
// code page 437 locale comes with the system. On a line that translates UTF-8 (utf8), the
// C.UTF-8 locale instead.
std::vector<std::string> execEnvironment(char** parent, const ExecTerminal& terminal,
                                         bool utf8 = false);
std::vector<std::string> execEnvironment(char** parent);

}  // namespace machine
