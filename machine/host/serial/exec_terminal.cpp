#include "machine/host/serial/exec_terminal.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace machine {

namespace {

constexpr const char* consoleTerm = "dospc-ansi";

// What the variables of the terminal serterm runs in are called: whole names, then the first
// part of names. Each would tell the command of a terminal it is not on (and a multiplexer's or
// an emulator's would let it talk to that program); the locale would make it write a character
// set the console does not show.
constexpr std::array<std::string_view, 17> hostNames = {
    "TERM",      "TERMINFO",   "TERMCAP", "LINES",  "COLUMNS",     "COLORTERM",
    "LS_COLORS", "WINDOWID",   "STY",     "WINDOW", "VTE_VERSION", "TERM_SESSION_ID",
    "TILIX_ID",  "WT_SESSION", "ZELLIJ",  "LANG",   "LANGUAGE"};
constexpr std::array<std::string_view, 13> hostPrefixes = {
    "TMUX",       "TERM_PROGRAM", "KITTY_",   "WEZTERM_", "ITERM_",  "KONSOLE_", "GNOME_TERMINAL_",
    "ALACRITTY_", "TERMINATOR_",  "GHOSTTY_", "XTERM_",   "ZELLIJ_", "LC_"};

bool hasEntry(const std::filesystem::path& dir) {
    std::error_code ec;
    // tic files an entry under its first letter (or that letter's code in hex on some systems).
    return std::filesystem::exists(dir / "d" / consoleTerm, ec) ||
           std::filesystem::exists(dir / "64" / consoleTerm, ec);
}

}  // namespace

ExecTerminal execTerminalBeside(const std::filesystem::path& programDir) {
    // Installed: the install rules put the entry at this path from the programs' folder. In a
    // build tree it is compiled into the folder terminfo beside the programs.
    for (const std::filesystem::path& dir :
         {programDir / DOSPC_TERMINFO_FROM_PROGRAMS, programDir / "terminfo"}) {
        if (hasEntry(dir)) return {consoleTerm, dir.lexically_normal().string()};
    }
    return {"dumb", ""};
}

ExecTerminal execTerminal() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {"dumb", ""};
    return execTerminalBeside(self.parent_path());
}

bool describesHostTerminal(std::string_view name) {
    for (std::string_view n : hostNames) {
        if (name == n) return true;
    }
    for (std::string_view p : hostPrefixes) {
        if (name.substr(0, p.size()) == p) return true;
    }
    return false;
}

std::vector<std::string> execEnvironment(char** parent, const ExecTerminal& terminal, bool utf8) {
    std::vector<std::string> env;
    for (char** e = parent; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr || describesHostTerminal(std::string_view(*e, eq - *e))) continue;
        env.emplace_back(*e);
    }
    env.push_back("TERM=" + terminal.term);
    if (!terminal.terminfoDir.empty()) env.push_back("TERMINFO=" + terminal.terminfoDir);
    env.emplace_back("LINES=25");
    env.emplace_back("COLUMNS=80");
    // The usual word that a terminal has colours (dircolors and ls, S-Lang, mc take it), naming
    // the console rather than claiming direct colour.
    if (terminal.term == consoleTerm) env.push_back(std::string("COLORTERM=") + consoleTerm);
    const char* locale = utf8 ? "C.UTF-8" : "C";
    env.push_back(std::string("LANG=") + locale);
    env.push_back(std::string("LC_ALL=") + locale);
    return env;
}

std::vector<std::string> execEnvironment(char** parent) {
    return execEnvironment(parent, execTerminal());
}

}  // namespace machine
