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

namespace machine {

// A terminfo string the terminal has: tigetstr answers null for an absent one and (char*)−1
// for a name that is no string capability.
bool hasCapability(const char* capability);

// Writes all of bytes to fd (the terminal), past interruptions; gives up on an error.
void writeAll(int fd, const std::string& bytes);

// The terminal's title: the program and the key that leaves (plain ASCII, which every terminal
// shows in a title).
std::string leaveTitle(const MachineConfig& cfg);

// The row below a centred page says the same and, for the serial cards, where the lines' pty
// links are published.
std::string leaveHint(const MachineConfig& cfg);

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
    // Takes up what the signal handlers noted: stops the program on Ctrl-Z until it is
    // continued. True when the terminal's contents are unknown afterwards.
    bool takeUpSignals();

  private:
    void suspend();

    std::string title_;
    std::string titleOn_, titleOff_;  // what sets the terminal's title and what puts it back
    SCREEN* screen_ = nullptr;
    bool active_ = false;
    struct sigaction oldTstp_ {
    }, oldCont_{};
};

}  // namespace machine
