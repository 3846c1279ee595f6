#include "machine/host/serial/exec_terminal.h"

#include <cstring>
#include <filesystem>

namespace machine {

namespace {
constexpr const char* consoleTerm = "dospc-ansi";
}

ExecTerminal execTerminal() {
    const std::filesystem::path dir = DOSPC_TERMINFO_DIR;
    std::error_code ec;
    // tic files an entry under its first letter (or that letter's code in hex on some systems).
    if (std::filesystem::exists(dir / "d" / consoleTerm, ec) ||
        std::filesystem::exists(dir / "64" / consoleTerm, ec)) {
        return {consoleTerm, dir.string()};
    }
    return {"dumb", ""};
}

std::vector<std::string> execEnvironment(char** parent) {
    std::vector<std::string> env;
    for (char** e = parent; *e != nullptr; ++e) {
        bool other = false;
        for (const char* name : {"TERM=", "TERMINFO=", "LINES=", "COLUMNS="}) {
            other = other || std::strncmp(*e, name, std::strlen(name)) == 0;
        }
        if (!other) env.emplace_back(*e);
    }
    const ExecTerminal t = execTerminal();
    env.push_back("TERM=" + t.term);
    if (!t.terminfoDir.empty()) env.push_back("TERMINFO=" + t.terminfoDir);
    return env;
}

}  // namespace machine
