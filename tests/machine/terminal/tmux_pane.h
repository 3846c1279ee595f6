// A tmux server of its own with one pane running a shell, for driving the real programs on a
// terminal: type into it, read back its characters and their colours.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace terminal_test {

// One cell of the pane as tmux holds it; colours are terminal colour numbers, −1 the default.
struct PaneCell {
    std::string glyph;
    int fg = -1, bg = -1;
    bool bold = false, dim = false, underline = false, blink = false, reverse = false;
};
using PaneCells = std::vector<std::vector<PaneCell>>;

// Reads `capture-pane -p -e -N` output: the characters of each row with the SGR state that
// tmux writes before them (the state carries over from one row to the next).
PaneCells parseCapture(const std::string& capture);

bool tmuxAvailable();

class TmuxPane {
  public:
    // A shell in a pane of width × height whose terminal type is term, with the XDG folders and
    // drive C inside dir.
    TmuxPane(const testing_support::TempDir& dir, const std::string& term, int width = 80,
             int height = 25);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Types a line into the shell and presses Enter.
    void typeLine(const std::string& line);
    // Presses tmux-named keys (Down, C-\\, …).
    void press(const std::string& key);
    // Ends the program's run as a user does: Ctrl-\\ twice.
    void leave();
    void resize(int width, int height);
    // From now on, every byte the pane's programs write goes into file as well.
    void pipeOutput(const std::filesystem::path& file);

    std::vector<std::string> rows();  // the pane's rows as text, trailing blanks kept
    std::string text();               // all rows, one line each
    PaneCells cells();
    std::string title();  // what the program in the pane set as the terminal's title
    int serverPid();      // the tmux server's process, which draws the pane

    // Polls the pane until ready answers true; false after the time is up.
    bool waitUntil(const std::function<bool()>& ready,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    bool waitForText(const std::string& needle,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // The shell command line that starts a built program with its drive C in the test folder.
    std::string programCommand(const std::string& program, const std::string& options = "") const;

  private:
    std::string tmux(const std::string& args, int* status = nullptr) const;

    std::string base_;
    std::string driveC_;
    std::string socketPath_;
};

std::string shellQuote(const std::string& s);

// The command line that runs one of the test programs (test_programs.h) on the pane's terminal,
// with the machine options given.
std::string testProgramCommand(const TmuxPane& pane, const std::string& name,
                               const std::string& options);

}  // namespace terminal_test
