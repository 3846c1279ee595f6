// The host's command row behind Ctrl-\: one row beside the page (below it where the terminal
// has a row to spare, else over its last row) listing the commands; the next key runs one, any
// other closes the row, and nothing of it reaches the program. It also shows what lies over the
// page for a while: the list of the commands, and the scrollback. It acts on the program's
// thread, at the machine's looks at the host.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/boundary/display.h"
#include "machine/boundary/line_commands.h"
#include "machine/boundary/text_page.h"
#include "machine/pc/scrollback.h"

namespace machine {

class Machine;

class HostCommands {
  public:
    // The key the script offers for the command key (Ctrl-\ on the PC's keyboard: its scan code,
    // character 1Ch), and the one page-up code the PC gives with or without Shift.
    static constexpr std::uint16_t commandKeyCode = 0x2B1C;
    static constexpr std::uint16_t pageUpCode = 0x4900;
    // How long a word of the row's (a picture's name) stays once the row has closed.
    static constexpr std::int64_t messageNs = 5'000'000'000;

    HostCommands(Machine& machine, Scrollback& scrollback)
        : machine_(machine), scrollback_(scrollback) {}

    // An input from the display: answers true when it was the host's, which the program then
    // never sees.
    bool hostInput(const HostInput& in);
    // A key the script offers: the command key opens the row as the user's does, and while the
    // row (or what it opened) is up the keys are its. Answers true when it took the key.
    bool scriptKey(std::uint16_t code);
    // At every look at the host: the view over the page brought up to date with the live page,
    // a word's time ended, a lasting command's status asked again.
    void tick(std::int64_t steadyNs);
    // What lies over the program's page now (the list, the scrollback), or null: what the
    // display shows and the script's snapshots take.
    const std::uint8_t* overlay() const { return overlayShown_ ? overlay_.data() : nullptr; }
    bool active() const { return mode_ != Mode::closed; }

    void setLineCommands(LineCommands* commands) { lines_ = commands; }
    bool hasLineCommands() const { return lines_ != nullptr; }
    // Whether the machine has serial lines, whose keys the row lists.
    void setLineKeys(bool on) { lineKeys_ = on; }

    // The scrollback view's first row, counted as Scrollback counts rows, the live page's rows
    // following its last (for the tests and the status row).
    std::uint64_t viewTop() const { return viewTop_; }

  private:
    enum class Mode { closed, menu, help, scrollback, search, fileName, lasting };

    bool key(std::uint16_t code, bool commandKey, bool shiftedPageUp);
    bool menuKey(std::uint16_t code);
    bool scrollbackKey(std::uint16_t code);
    bool lineEdit(std::uint16_t code, std::string& text);
    void close();
    void quit();
    void picture();
    void openHelp();
    bool openScrollback();
    void search();
    void lineCommand(LineCommands::Command command);
    void composeScrollback();
    void say(std::string text);
    void showRow();
    std::string rowText() const;

    Machine& machine_;
    Scrollback& scrollback_;
    LineCommands* lines_ = nullptr;
    bool lineKeys_ = false;

    Mode mode_ = Mode::closed;
    std::string message_;  // a word shown after the row closed, until messageUntil_
    std::int64_t messageUntil_ = 0;
    std::int64_t now_ = 0;
    std::string shownRow_;  // what the display was told last
    std::string edit_;      // the file name or the search text being typed
    std::string query_;     // the last search
    std::string found_;     // what the last search said
    LineCommands::Command pending_ = LineCommands::Command::sendFile;
    std::string lasting_;  // a lasting command's status
    std::uint64_t viewTop_ = 0;
    bool overlayShown_ = false;
    std::array<std::uint8_t, text::pageBytes> overlay_{};
};

// The next free name in folder for files made at unixSeconds: "STEM-YYYYMMDD-HHMMSS" of the
// local time, "-2", "-3" … after it where a file of that name with one of suffixes is there.
std::string timedName(const std::filesystem::path& folder, std::string_view stem,
                      std::int64_t unixSeconds, std::span<const char* const> suffixes);
// The same for a picture of the page ("picture-…", with a snapshot's files).
std::string pictureName(const std::filesystem::path& folder, std::int64_t unixSeconds);

}  // namespace machine
