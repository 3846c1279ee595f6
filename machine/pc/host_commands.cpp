/*
 * Takes the host's own keys out of the key stream and runs a small modal command row with them.
 * Live and scripted keys meet in one dispatcher, which acts by the current mode, redraws the row
 * and answers whether the key was taken or is left for the program. Help and scrollback are
 * composed as a page of text cells in an overlay, leaving the program's page untouched. A periodic
 * tick expires messages, refreshes lasting status and recomposes the scrollback while the program
 * runs on. The dispatcher and the tick both set the current time first, because message deadlines
 * are reckoned from it.
 */
#include "machine/pc/host_commands.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/common/cp437.h"
#include "machine/common/host_clock.h"
#include "machine/pc/machine.h"

namespace machine {

namespace {

// BIOS key codes: the scan code in the high byte, the character in the low one. Esc carries 1Bh
// there; the cursor keys carry 0, so they match no letter.
constexpr std::uint16_t escKey = 0x011B, pageDown = 0x5100, upKey = 0x4800, downKey = 0x5000,
                        homeKey = 0x4700, endKey = 0x4F00;
constexpr int pageRows = text::rowCount;
// A page up or down keeps one row of the page before in sight.
constexpr int pageStep = pageRows - 1;

char keyChar(std::uint16_t code) {
    return static_cast<char>(code & 0xFF);
}

// The host's commands, one line each: the list `?` shows and the row's words come from here.
struct CommandLine {
    // At most 8 characters, since the help list cuts or pads this to an 8-column field.
    const char* keys;
    const char* says;
    // Such an entry is left out of the help when the line keys are off.
    bool line;  // a command on the serial line
};
constexpr CommandLine commandList[] = {
    {"q", "end the run (so does Ctrl-\\ again)", false},
    {"p", "a picture of the page, PNG and text, into the snapshot folder", false},
    {"PgUp", "the rows scrolled off the page (Shift-PgUp opens them at once)", false},
    {"\\", "send the byte 1Ch to the far end", true},
    {"b", "a break of 250 ms", true},
    {"d  r", "DTR, RTS off for 250 ms", true},
    {"m", "the modem lines", true},
    {"c", "start or stop a capture of the bytes received", true},
    {"s  v", "send a file, receive one", true},
    {"?", "this list", false},
    {"Esc", "close the row (so does any other key)", false},
};

// Clips at the right edge only; the caller must give a row on the page and a column that is not
// negative.
void putText(std::uint8_t* page, int row, int column, std::string_view s, std::uint8_t attr) {
    for (std::size_t i = 0; i < s.size() && column + static_cast<int>(i) < text::columnCount; ++i) {
        std::uint8_t* cell = page + text::cellAt(row, column + static_cast<int>(i));
        cell[0] = static_cast<std::uint8_t>(s[i]);
        cell[1] = attr;
    }
}

// The row's text as CP437 bytes turned into UTF-8, for the display.
std::string utf8(std::string_view cp437) {
    std::string out;
    for (char c : cp437) {
        // The cast matters where char is signed: bytes from 80h up would otherwise index before
        // the table.
        const char32_t u = pc::cp437Table[static_cast<unsigned char>(c)];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Three bytes reach U+FFFF, enough for code page 437. C4h, the horizontal line U+2500,
            // becomes E2 94 80.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

}  // namespace

// Finds a stem that is free with all the suffixes at once, so files written together share one
// name. A second call within the same second, after the first name was used, gets the ending -2,
// then -3 and so on.
std::string timedName(const std::filesystem::path& folder, std::string_view stem,
                      std::int64_t unixSeconds, std::span<const char* const> suffixes) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &tm);
    for (int n = 1;; ++n) {
        std::string name = std::string(stem) + stamp;
        if (n > 1) name += "-" + std::to_string(n);
        const bool taken = std::any_of(suffixes.begin(), suffixes.end(), [&](const char* suffix) {
            std::error_code ec;
            // The error_code form does not throw; a path that cannot be examined counts as free,
            // which also ends the loop.
            return std::filesystem::exists(folder / (name + suffix), ec);
        });
        if (!taken) return name;
    }
}

std::string pictureName(const std::filesystem::path& folder, std::int64_t unixSeconds) {
    return timedName(folder, "picture", unixSeconds, snapshotSuffixes);
}

bool HostCommands::hostInput(const HostInput& in) {
    switch (in.kind) {
        case HostInput::Kind::command:
            return key(0, true, false);
        case HostInput::Kind::scrollBack:
            return key(pageUpCode, false, true);
        default:
            return key(in.code, false, false);
    }
}

// A script has no Shift-PgUp shortcut: it reaches the scrollback through the menu.
bool HostCommands::scriptKey(std::uint16_t code) {
    return key(code, code == commandKeyCode, false);
}

bool HostCommands::key(std::uint16_t code, bool commandKey, bool shiftedPageUp) {
    // The common case, a key for the program with the row closed, costs one compare.
    if (mode_ == Mode::closed && !commandKey && !shiftedPageUp) return false;
    // Set before any branch, since say() counts a message's lifetime from it.
    now_ = coarseSteadyNs();
    bool taken = true;
    if (commandKey) {
        // The command key pressed twice ends the run; from any other mode it goes back to the menu
        // and drops the overlay.
        if (mode_ == Mode::menu) {
            quit();
        } else {
            mode_ = Mode::menu;
            overlayShown_ = false;
            message_.clear();
        }
    } else {
        switch (mode_) {
            case Mode::closed:
                // With nothing held the key is not taken, and the && keeps the scrollback from
                // opening.
                taken = shiftedPageUp && scrollback_.held() > 0 && openScrollback();
                break;
            case Mode::menu:
                taken = menuKey(code);
                break;
            case Mode::help:
            case Mode::lasting:
                close();
                break;
            case Mode::scrollback:
                taken = scrollbackKey(code);
                break;
            case Mode::search:
                // Esc leaves query_ alone, so n afterwards still looks for the earlier text.
                if (code == escKey) {
                    mode_ = Mode::scrollback;
                } else if (!lineEdit(code, edit_)) {
                    query_ = edit_;
                    mode_ = Mode::scrollback;
                    search();
                }
                break;
            case Mode::fileName:
                if (code == escKey) {
                    close();
                } else if (!lineEdit(code, edit_)) {
                    // lines_ is not null here: this mode is entered only from lineCommand(), after
                    // its own check.
                    const LineCommands::Answer a = lines_->run(pending_, edit_);
                    if (a.done) {
                        // A transfer lasts: its progress is shown on the row until it ends.
                        mode_ = Mode::lasting;
                        lasting_ = a.text;
                    } else {
                        say(a.text);
                    }
                }
                break;
        }
    }
    showRow();
    return taken;
}

bool HostCommands::menuKey(std::uint16_t code) {
    switch (keyChar(code)) {
        case 'q':
        case 'Q':
            quit();
            return true;
        case 'p':
        case 'P':
            picture();
            return true;
        case '?':
            openHelp();
            return true;
        default:
            break;
    }
    if (code == pageUpCode) {
        // Tells a scrollback switched off (capacity 0) from one that is merely still empty.
        if (scrollback_.held() == 0) {
            say(scrollback_.capacity() == 0 ? "no scrollback: --scrollback=0"
                                            : "nothing has scrolled off the page yet");
        } else {
            openScrollback();
        }
        return true;
    }
    if (lineKeys_) {
        using C = LineCommands::Command;
        static constexpr std::pair<char, C> lineKeys[] = {
            {'\\', C::sendCommandByte}, {'b', C::sendBreak},   {'d', C::pulseDtr},
            {'r', C::pulseRts},         {'m', C::modemLines},  {'c', C::capture},
            {'s', C::sendFile},         {'v', C::receiveFile},
        };
        for (const auto& [k, command] : lineKeys) {
            // Line commands match in lower case only, unlike q and p above.
            if (keyChar(code) == k) {
                lineCommand(command);
                return true;
            }
        }
    }
    // Esc, or a key that is no command: the row closes and the key goes nowhere.
    close();
    // Even an unknown key counts as taken, so a mistyped command never reaches the program.
    return true;
}

bool HostCommands::scrollbackKey(std::uint16_t code) {
    // Rows carry running numbers: first is the oldest kept, last is one past the newest. A view
    // top equal to last therefore shows just the live page.
    const std::uint64_t first = scrollback_.first(), last = scrollback_.total();
    // The step is cut to the distance left, as the unsigned number would wrap if it went below
    // zero: with 10 rows above the view, a longer step moves 10.
    auto up = [&](std::uint64_t n) { viewTop_ -= std::min(n, viewTop_ - first); };
    auto down = [&](std::uint64_t n) { viewTop_ = std::min(last, viewTop_ + n); };
    // Any key here removes the last search result from the row; a new search sets it again.
    found_.clear();
    switch (code) {
        case pageUpCode:
            up(pageStep);
            break;
        case pageDown:
            down(pageStep);
            break;
        case upKey:
            up(1);
            break;
        case downKey:
            down(1);
            break;
        case homeKey:
            viewTop_ = first;
            break;
        case endKey:
            viewTop_ = last;
            break;
        case escKey:
            close();
            // Returns before the composing below, which would turn the overlay on again.
            return true;
        default:
            if (keyChar(code) == '/') {
                mode_ = Mode::search;
                edit_.clear();
            } else if (keyChar(code) == 'n') {
                search();
            }
            break;
    }
    composeScrollback();
    return true;
}

// Printable characters and Backspace edit text; answers false for Enter, which ends it.
bool HostCommands::lineEdit(std::uint16_t code, std::string& text) {
    const char c = keyChar(code);
    if (c == '\r') return false;
    if (c == 0x08) {
        if (!text.empty()) text.pop_back();
    } else if (c >= 0x20 && c < 0x7F && text.size() < 200) {
        text += c;
    }
    // Other keys, and characters past the limit of 200, are swallowed and editing goes on. Esc
    // does not get here because key() tests for it first.
    return true;
}

// Leaves message_ as it is, so say() can close the row and then put its text there.
void HostCommands::close() {
    mode_ = Mode::closed;
    overlayShown_ = false;
}

void HostCommands::quit() {
    close();
    machine_.requestStop(0);
}

void HostCommands::picture() {
    SnapshotWriter* writer = machine_.host().snapshots;
    if (writer == nullptr) {
        say("no picture: this machine keeps no snapshots");
        return;
    }
    const std::filesystem::path& folder = machine_.config().snapDir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A stem without a suffix; the same stem serves the picture and the text.
    const std::string name = pictureName(folder, std::time(nullptr));
    try {
        writer->write(folder / name, machine_.programView(), machine_.textPage());
        say("picture: " + (folder / name).string() + ".png and .txt");
    } catch (const StartupError& e) {
        say("no picture: " + e.message);
    }
}

void HostCommands::openHelp() {
    mode_ = Mode::help;
    // Over the page as it stands (a graphics page: a blank one), a box of one line a command.
    const ScreenView under = machine_.programView();
    // The page is copied once, when the list opens: tick() does not recompose it, so later program
    // output does not show behind the box.
    if (under.kind == ScreenView::Kind::text && under.cells != nullptr) {
        std::memcpy(overlay_.data(), under.cells, text::pageBytes);
    } else {
        for (std::size_t i = 0; i < text::pageBytes; i += 2) {
            overlay_[i] = ' ';
            overlay_[i + 1] = 0x07;
        }
    }
    std::vector<std::string> lines{"Ctrl-\\ and then:", ""};
    for (const CommandLine& c : commandList) {
        if (c.line && !lineKeys_) continue;
        std::string l = c.keys;
        l.resize(8, ' ');
        lines.push_back(l + c.says);
    }
    std::size_t width = 0;
    for (const std::string& l : lines) width = std::max(width, l.size());
    // Four more columns for a border and a blank on each side, two more rows for the edges. With
    // the line commands in the list, 13 lines of up to 70 characters give a box of 74 by 15.
    const int boxWidth = static_cast<int>(width) + 4,
              boxHeight = static_cast<int>(lines.size()) + 2;
    const int left = (text::columnCount - boxWidth) / 2, top = (pageRows - boxHeight) / 2;
    constexpr std::uint8_t attr = 0x1F;
    for (int r = 0; r < boxHeight; ++r) {
        std::string row(static_cast<std::size_t>(boxWidth), ' ');
        const bool edge = r == 0 || r == boxHeight - 1;
        // Code page 437 line-drawing bytes, as the overlay holds text cells; the corners then
        // replace both ends of the edge.
        if (edge) std::fill(row.begin() + 1, row.end() - 1, '\xC4');
        row.front() = r == 0 ? '\xDA' : edge ? '\xC0' : '\xB3';
        row.back() = r == 0 ? '\xBF' : edge ? '\xD9' : '\xB3';
        if (!edge)
            row.replace(2, lines[static_cast<std::size_t>(r - 1)].size(),
                        lines[static_cast<std::size_t>(r - 1)]);
        putText(overlay_.data(), top + r, left, row, attr);
    }
    overlayShown_ = true;
}

// Opens one page step above the live page, so its top row stays in sight at the bottom, or at the
// oldest row if fewer are kept: with first 40 and last 50 the view starts at 40. Returns true so
// that key() can use it as its answer.
bool HostCommands::openScrollback() {
    mode_ = Mode::scrollback;
    found_.clear();
    const std::uint64_t first = scrollback_.first(), last = scrollback_.total();
    viewTop_ = last - std::min<std::uint64_t>(pageStep, last - first);
    composeScrollback();
    return true;
}

// The rows from the view's top: the scrollback's, then the live page's.
void HostCommands::composeScrollback() {
    const std::uint64_t first = scrollback_.first(), last = scrollback_.total();
    // The bounds are read anew each time because the program may scroll more rows in while the
    // view is open.
    viewTop_ = std::clamp(viewTop_, first, last);
    const std::uint8_t* page = machine_.textPage();
    for (int r = 0; r < pageRows; ++r) {
        // With last 50 and the view's top at 48, rows 48 and 49 come from the scrollback and the
        // third is row 0 of the live page. The clamp above keeps n - last within the page.
        const std::uint64_t n = viewTop_ + static_cast<std::uint64_t>(r);
        const std::uint8_t* from =
            n < last ? scrollback_.row(n) : page + text::cellAt(static_cast<int>(n - last), 0);
        std::memcpy(overlay_.data() + text::cellAt(r, 0), from, text::bytesPerRow);
    }
    overlayShown_ = true;
}

// Backwards from the row above the view's top, round to the newest row, for the query among the
// characters of every row kept and of the live page; the row found goes to the view's top.
void HostCommands::search() {
    if (query_.empty()) return;
    const std::uint64_t first = scrollback_.first(), last = scrollback_.total();
    const std::uint64_t end = last + pageRows;  // one past the live page's last row
    const std::uint8_t* page = machine_.textPage();
    // Starting above the top makes a repeated search move on instead of finding the same row
    // again.
    std::uint64_t n = viewTop_ > first ? viewTop_ - 1 : end - 1;
    char chars[text::columnCount];
    // i only counts, so each row is tried once while n walks down and wraps. With first 10 and the
    // top at 12 the order is 11, 10, then end - 1 back down to 12.
    for (std::uint64_t i = first; i < end; ++i, n = n == first ? end - 1 : n - 1) {
        const std::uint8_t* row =
            n < last ? scrollback_.row(n) : page + text::cellAt(static_cast<int>(n - last), 0);
        // Takes the character bytes and skips the attributes. The match is case-sensitive and
        // cannot run from one row into the next.
        for (int c = 0; c < text::columnCount; ++c) chars[c] = static_cast<char>(row[2 * c]);
        if (std::string_view(chars, sizeof chars).find(query_) != std::string_view::npos) {
            // The view cannot start below last, so a hit inside the live page shows that whole
            // page instead of putting the row at the top.
            viewTop_ = std::min(n, last);
            found_ = "\"" + query_ + "\" in row " + std::to_string(n - first + 1) + " · n next";
            composeScrollback();
            return;
        }
    }
    // The view stays where it was.
    found_ = "\"" + query_ + "\" is not there";
}

void HostCommands::lineCommand(LineCommands::Command command) {
    if (lines_ == nullptr) {
        say("not available on this line");
        return;
    }
    if (lines_->wantsFileName(command)) {
        mode_ = Mode::fileName;
        // Kept until Enter runs it; the row's prompt and the later status calls depend on it too.
        pending_ = command;
        edit_.clear();
        return;
    }
    const LineCommands::Answer a = lines_->run(command, "");
    // The modem lines stay on the row and tick() refreshes them; the other answers pass as a timed
    // message.
    if (a.done && command == LineCommands::Command::modemLines) {
        mode_ = Mode::lasting;
        pending_ = command;
        lasting_ = a.text;
        return;
    }
    say(a.text);
}

void HostCommands::say(std::string text) {
    // Closing first matters: the message is shown only in the closed mode.
    close();
    message_ = std::move(text);
    messageUntil_ = now_ + messageNs;
}

void HostCommands::tick(std::int64_t steadyNs) {
    // Idle ticks end here. A row still on display needs one more pass, so that showRow() can blank
    // it.
    if (mode_ == Mode::closed && message_.empty() && shownRow_.empty()) return;
    now_ = steadyNs;
    if (!message_.empty() && mode_ == Mode::closed && now_ >= messageUntil_) message_.clear();
    if (mode_ == Mode::lasting && lines_ != nullptr) {
        lasting_ = lines_->status(pending_);
        // An empty status means the command has ended, and the row closes by itself.
        if (lasting_.empty()) close();
    }
    if (mode_ == Mode::scrollback || mode_ == Mode::search) composeScrollback();
    showRow();
}

void HostCommands::showRow() {
    std::string row = rowText();
    // Unchanged text is not sent again, so tick() can call this freely.
    if (row == shownRow_) return;
    shownRow_ = std::move(row);
    machine_.display().commandRow(shownRow_);
}

std::string HostCommands::rowText() const {
    switch (mode_) {
        case Mode::closed:
            return message_;
        case Mode::menu:
            return lineKeys_
                       ? "Ctrl-\\ q quit · p picture · PgUp scrollback · \\ b d r m c s v line · "
                         "? all"
                       : "Ctrl-\\ q quit · p picture · PgUp scrollback · ? all · Esc close";
        case Mode::help:
            return "the host's commands · any key closes the list";
        case Mode::scrollback: {
            const std::uint64_t first = scrollback_.first();
            // Counts the live page's rows as well, as the view and the search run through both.
            const std::uint64_t rows = scrollback_.total() - first + pageRows;
            std::string s = "scrollback · row " + std::to_string(viewTop_ - first + 1) + " of " +
                            std::to_string(rows);
            // A search result takes the place of the key hints until the next key. The arrows are
            // code page 437 bytes and need converting, unlike the rest of the text.
            s += found_.empty() ? " · PgUp PgDn " + utf8("\x18\x19") + " Home End · / search · Esc"
                                : " · " + found_;
            return s;
        }
        case Mode::search:
            return "search: " + edit_;
        case Mode::fileName:
            return (pending_ == LineCommands::Command::sendFile ? "send the file: "
                                                                : "receive into: ") +
                   edit_;
        case Mode::lasting:
            return lasting_ + " · any key closes";
    }
    return {};
}

}  // namespace machine
