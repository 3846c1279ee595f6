/*
 * Drives a private tmux server through shell commands and turns what it prints into text or
 * coloured cells. Each TmuxPane method builds tmux arguments, which go through tmux() to runShell
 * and popen, so whatever is passed on must be quoted for that shell. The constructor starts the
 * server and returns only when the prompt shows; the destructor kills it. Keys are sent without
 * waiting for their effect, so callers follow them with waitForText or waitUntil, which poll fresh
 * captures.
 */
#include "tests/machine/terminal/tmux_pane.h"

#include "tests/machine/terminal/test_programs.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace terminal_test {

// Inside single quotes the shell leaves every character alone except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty string becomes '',
// still one argument.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

namespace {

// Returns standard output and drops standard error. The status is the raw one from pclose, 0 for
// success; a failing command does not throw, only a failing popen does.
std::string runShell(const std::string& command, int* status) {
    std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        throw std::runtime_error("popen failed");
    }
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(p);
    if (status != nullptr) {
        *status = st;
    }
    return out;
}

// Applies one SGR sequence to the running state, number by number from left to right. Codes not
// listed change nothing.
void applySgr(const std::string& params, PaneCell& s) {
    std::vector<int> p;
    std::stringstream in(params);
    std::string item;
    while (std::getline(in, item, ';')) {
        // A colon form (4:3 underline style) counts by its first number.
        p.push_back(item.empty() ? 0 : std::stoi(item.substr(0, item.find(':'))));
    }
    // An empty parameter list, as in ESC [ m, means a reset.
    if (p.empty()) {
        p.push_back(0);
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0) {
            s = PaneCell{};
        } else if (v == 1) {
            s.bold = true;
        } else if (v == 2) {
            // SGR has one code, 22, to end both bold and dim, so it clears the two together.
            s.dim = true;
        } else if (v == 22) {
            s.bold = false;
            s.dim = false;
        } else if (v == 4) {
            s.underline = true;
        } else if (v == 24) {
            s.underline = false;
        } else if (v == 5) {
            s.blink = true;
        } else if (v == 25) {
            s.blink = false;
        } else if (v == 7) {
            s.reverse = true;
        } else if (v == 27) {
            s.reverse = false;
        } else if (v >= 30 && v <= 37) {
            s.fg = v - 30;
        } else if (v == 39) {
            s.fg = -1;
        } else if (v >= 40 && v <= 47) {
            s.bg = v - 40;
        } else if (v == 49) {
            s.bg = -1;
        } else if (v >= 90 && v <= 97) {
            // The bright colours continue the numbering at 8, so 94 gives 12, the same value that
            // 38;5;12 gives.
            s.fg = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            s.bg = v - 100 + 8;
        } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (v == 38 ? s.fg : s.bg) = p[i + 2];
            // Steps over the mode and the index, which would otherwise be read as attributes: in
            // 38;5;1 the 5 would set blink and the 1 bold.
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            (v == 38 ? s.fg : s.bg) = 1000;  // direct colour: not one this display uses
            i += 4;
        }
    }
}

}  // namespace

PaneCells parseCapture(const std::string& capture) {
    PaneCells rows(1);
    PaneCell state;
    for (std::size_t i = 0; i < capture.size();) {
        unsigned char c = static_cast<unsigned char>(capture[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            std::size_t end = i + 2;
            // A control sequence ends at its first byte from 40h to 7Eh. Only those ending in m
            // touch the state; others are dropped, and one cut off by the end of the capture ends
            // the loop.
            while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7E)) {
                ++end;
            }
            if (end < capture.size() && capture[end] == 'm') {
                applySgr(capture.substr(i + 2, end - i - 2), state);
            }
            i = end + 1;
        } else if (c == 0x1B) {
            // Other escapes (an OSC, a charset choice): skipped to their end.
            std::size_t end = capture.find_first_of("\x07\\", i + 1);
            i = end == std::string::npos ? capture.size() : end + 1;
        } else {
            // The first byte of a UTF-8 character tells its length: E2h, which starts the
            // box-drawing characters, gives 3. Each character makes one cell, so an index equals a
            // column only while the characters are one column wide.
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            PaneCell cell = state;
            cell.glyph = capture.substr(i, len);
            rows.back().push_back(cell);
            i += len;
        }
    }
    // The newline after the last row has opened one row too many. An empty capture gives no rows
    // at all, so check the size before indexing.
    if (rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

bool tmuxAvailable() {
    int status = 0;
    // Asking for the version starts no server; when tmux is missing, the shell's own failure
    // status makes this false.
    runShell("tmux -V", &status);
    return status == 0;
}

TmuxPane::TmuxPane(const testing_support::TempDir& dir, const std::string& term, int width,
                   int height) {
    // Process number and counter together keep sockets apart, both between test processes and
    // between panes of one process: process 812 gets dospc-term-812-0, then dospc-term-812-1.
    static std::atomic<int> serial{0};
    std::string socket = "dospc-term-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    // The empty configuration file keeps the user's own tmux settings out.
    base_ = "tmux -L " + socket + " -f /dev/null";
    const std::string home = dir.path().string();
    driveC_ = (dir.path() / "c").string();
    std::filesystem::create_directories(driveC_);
    // The fixed PS1 is the prompt awaited below, and the empty ENV keeps sh from reading a
    // start-up file. An empty LC_ALL counts as unset, so LANG decides. The terminal type goes in
    // unquoted and must be a plain word.
    std::string env = "env -u TMUX TERM=" + term +
                      " LANG=C.UTF-8 LC_ALL= HOME=" + shellQuote(home) +
                      " XDG_DATA_HOME=" + shellQuote(home + "/data") +
                      " XDG_STATE_HOME=" + shellQuote(home + "/state") +
                      " XDG_CONFIG_HOME=" + shellQuote(home + "/config") + " PS1='$ ' ENV= sh";
    int status = 0;
    tmux("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) + " " +
             shellQuote(env),
         &status);
    if (status != 0) {
        throw std::runtime_error("tmux new-session failed");
    }
    // The server leaves its socket behind when it is killed; the destructor removes it.
    socketPath_ = tmux("display-message -p -t t '#{socket_path}'");
    while (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
    // Keys are sent only once the shell is there to read them.
    if (!waitForText("$")) {
        throw std::runtime_error("the pane's shell shows no prompt");
    }
}

TmuxPane::~TmuxPane() {
    try {
        // The server is reached through its socket, so the file goes only after this. runShell can
        // throw, and nothing may escape a destructor.
        tmux("kill-server");
        std::error_code ec;
        if (!socketPath_.empty()) std::filesystem::remove(socketPath_, ec);
    } catch (...) {  // nothing more to do for a server that cannot be reached
    }
}

std::string TmuxPane::tmux(const std::string& args, int* status) const {
    return runShell(base_ + " " + args, status);
}

void TmuxPane::typeLine(const std::string& line) {
    // With -l the text is typed literally, so a line reading "Up" is two letters and not the arrow
    // key; Enter therefore needs a call of its own.
    tmux("send-keys -t t -l " + shellQuote(line));
    tmux("send-keys -t t Enter");
}

void TmuxPane::press(const std::string& key) {
    // The quoted name is a single argument, so one call presses one key.
    tmux("send-keys -t t " + shellQuote(key));
}

void TmuxPane::leave() {
    // The single quotes keep the shell from taking the backslashes as escapes.
    tmux("send-keys -t t 'C-\\' 'C-\\'");
}

void TmuxPane::resize(int width, int height) {
    tmux("resize-window -t t -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void TmuxPane::pipeOutput(const std::filesystem::path& file) {
    // Quoted twice: the path for the shell that tmux starts, then the whole command for the shell
    // that starts tmux.
    tmux("pipe-pane -O -t t " + shellQuote("cat > " + shellQuote(file.string())));
}

int TmuxPane::serverPid() {
    // Gives 0 when tmux prints nothing; check before signalling it, since kill with 0 reaches the
    // caller's own process group.
    return std::atoi(tmux("display-message -p -t t '#{pid}'").c_str());
}

std::string TmuxPane::title() {
    std::string t = tmux("display-message -p -t t '#{pane_title}'");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

std::vector<std::string> TmuxPane::rows() {
    std::vector<std::string> out;
    // Without -J, a line that wrapped stays split, so the index here is the row on the screen.
    std::stringstream in(tmux("capture-pane -p -N -t t"));
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

std::string TmuxPane::text() {
    // -J joins wrapped lines, so a search also finds text broken at the pane's edge.
    return tmux("capture-pane -p -J -t t");
}

PaneCells TmuxPane::cells() {
    return parseCapture(tmux("capture-pane -p -e -N -t t"));
}

bool TmuxPane::waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    return testing_support::waitFor(ready, limit);
}

bool TmuxPane::waitForText(const std::string& needle, std::chrono::milliseconds limit) {
    // The echoed command line is searched too, so a needle that occurs in it matches before the
    // program has drawn anything.
    return waitUntil([&] { return text().find(needle) != std::string::npos; }, limit);
}

std::string TmuxPane::programCommand(const std::string& program, const std::string& options) const {
    // The options stay unquoted so that the shell splits them into separate arguments.
    return shellQuote(testing_support::binaryPath(program).string()) +
           " --drive-c=" + shellQuote(driveC_) + (options.empty() ? "" : " " + options);
}

std::string testProgramCommand(const TmuxPane& pane, const std::string& name,
                               const std::string& options) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string line = pane.programCommand("tazvel", options);
    // Same options and drive C, this test binary in place of tazvel.
    std::string tazvel = shellQuote(testing_support::binaryPath("tazvel").string());
    // Relies on programCommand putting the quoted program path first, spelled exactly as here; a
    // prefix added there would make this overwrite the wrong characters.
    line.replace(0, tazvel.size(), shellQuote(self));
    return "env " + std::string(programVariable) + "=" + name + " " + line;
}

}  // namespace terminal_test
