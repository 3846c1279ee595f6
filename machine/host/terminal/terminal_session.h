// The terminal session of the terminal display: the user's terminal taken for ncurses and
// given back (on every exit path), Ctrl-Z and SIGCONT, and the terminal's title.
//
// The terminal is in raw mode, so Ctrl-C, Ctrl-Z and Ctrl-S reach the program as keys (a
// serial terminal must be able to send them on).
#pragma once

#include <curses.h>

#include <csignal>
#include <string>
#include <utility>

#include "machine/boundary/config.h"
#include "machine/common/write_all.h"

namespace machine {

// A terminfo string the terminal has: tigetstr answers null for an absent one and (char*)−1
// for a name that is no string capability.
bool hasCapability(const char* capability);

// Where this machine's serial lines publish their pty links ("…/serterm/uart-*"), once they have
// taken their folder; empty for a machine that publishes none (ptyLinks false: no line is a pty).
std::string linksPattern(const MachineConfig& cfg, bool ptyLinks);

// The terminal's title: the program, the key that leaves (in ASCII, which every terminal shows in
// a title) and where the pty links are, which a page that fills the terminal leaves no row for.
std::string leaveTitle(const MachineConfig& cfg, bool ptyLinks);

// The row below a centred page says the same, with the links' path apart: a row too narrow for
// all of it shortens the path from its start rather than cutting its end off.
struct LeaveHint {
    std::string words;  // the program and the key that leaves, and what the path is
    std::string links;  // the links' path, or empty
};
LeaveHint leaveHint(const MachineConfig& cfg, bool ptyLinks);
// The hint in room columns: whole; else the path without its first folders, shown by "…"
// ("…/serterm/uart-*"); else cut at room.
std::string fitHint(const LeaveHint& hint, std::size_t room);

class TerminalSession {
  public:
    explicit TerminalSession(std::string title) : title_(std::move(title)) {}
    ~TerminalSession() { stop(); }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool active() const { return active_; }
    // Takes the terminal for ncurses in raw mode, or throws StartupError.
    void start();
    // Gives the terminal back as it was.
    void stop();
    // Sets the terminal's title (on) or puts the old one back.
    void setTitle(bool on);
    // What the title says from the next setTitle on.
    void retitle(std::string title) { title_ = std::move(title); }
    // The title changed while the terminal is taken: written over the one set (not pushed again).
    void showTitle(std::string title);
    // Takes up what the signal handlers noted: stops the program on Ctrl-Z until it is
    // continued. True when the terminal's contents are unknown afterwards.
    bool takeUpSignals();

  private:
    void suspend();

    std::string title_;
    // What goes before and after a title to set it, what keeps the old one first, what puts it
    // back.
    std::string titleStart_, titleEnd_, titlePush_, titleOff_;
    SCREEN* screen_ = nullptr;
    bool active_ = false;
    struct sigaction oldTstp_ {
    }, oldCont_{};
};

}  // namespace machine
