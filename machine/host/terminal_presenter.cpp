// The terminal display: the adapter's page drawn with ncurses in the user's terminal, and the
// terminal's keys read as PC key codes.
//
// The terminal is in raw mode, so Ctrl-C, Ctrl-Z and Ctrl-S reach the program as keys (a
// serial terminal must be able to send them on). Ctrl-\ is the one key the machine keeps for
// itself: it ends the run at once. Bit 7 of a colour attribute is blink, as on the VGA after
// the BIOS set-up, and the background takes bits 4–6 only.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>

#include "machine/boundary/host_clock.h"
#include "machine/boundary/paths.h"
#include "machine/boundary/text_page.h"
#include "machine/host/cp437.h"
#include "machine/host/displays.h"
#include "machine/host/graphics_painter.h"
#include "machine/host/mono_attributes.h"
#include "machine/host/snapshot.h"
#include "machine/host/terminal_keys.h"
#include "machine/host/terminal_probe.h"

// term.h defines these as macros over the current terminal; the code below needs the names.
#undef lines
#undef columns

namespace machine {

namespace {

constexpr int pageRows = text::rowCount, pageColumns = text::columnCount;
using text::pageBytes;
constexpr std::int64_t bellIntervalMs = 200;

// Set by the signal handlers, taken up on the next poll for input.
volatile std::sig_atomic_t suspendRequested = 0;
volatile std::sig_atomic_t continued = 0;
extern "C" void onSuspendSignal(int) {
    suspendRequested = 1;
}
extern "C" void onContinueSignal(int) {
    continued = 1;
}

// Whether ncurses holds the terminal; the last-resort guards give it back when set.
std::atomic<bool> terminalTaken{false};
std::terminate_handler previousTerminate = nullptr;

void giveBackTerminal() {
    if (terminalTaken.exchange(false)) {
        endwin();
    }
}

extern "C" void giveBackAtExit() {
    giveBackTerminal();
}

[[noreturn]] void giveBackOnTerminate() {
    giveBackTerminal();
    if (previousTerminate != nullptr) {
        previousTerminate();
    }
    std::abort();
}

// The colours of one text cell as PC colour numbers, and what the terminal adds to them.
struct CellLook {
    int fg = 7, bg = 0;  // fg 0–15, bg 0–7
    bool blink = false, underline = false;
};

CellLook cellLook(std::uint8_t attr, bool mono) {
    CellLook look;
    if (!mono) {
        look.fg = attr & 0x0F;
        look.bg = (attr >> 4) & 0x07;
        look.blink = (attr & 0x80) != 0;
        return look;
    }
    const MonoLook m = monoLook(attr);
    look.blink = m.blink;
    look.underline = m.underline;
    if (m.invisible) {
        look.fg = look.bg = 0;
    } else if (m.reverse) {
        look.fg = 0;
        look.bg = 7;
    } else {
        look.fg = m.bright ? 15 : 7;
    }
    return look;
}

// PC colour order (blue, green, cyan, red…) against the terminal's (red, green, yellow, blue…).
constexpr std::array<short, 8> cursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

int luminance(int pcColour) {
    const Rgb& c = textPalette()[pcColour & 15];
    return 299 * c.r + 587 * c.g + 114 * c.b;
}

// The nearest of the first count text colours.
int nearestColour(const Rgb& rgb, int count) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        const Rgb& c = textPalette()[i];
        long dr = rgb.r - c.r, dg = rgb.g - c.g, db = rgb.b - c.b;
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// A terminfo string the terminal has: tigetstr answers null for an absent one and (char*)−1
// for a name that is no string capability.
bool hasCapability(const char* capability) {
    return capability != nullptr && reinterpret_cast<std::intptr_t>(capability) != -1;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The terminal's title: the program and the key that leaves (plain ASCII, which every terminal
// shows in a title).
std::string leaveTitle(const MachineConfig& cfg) {
    return cfg.programName + " - Ctrl-\\ leaves";
}

// The row below a centred page says the same and, for the serial cards, where the lines' pty
// links are published.
std::string leaveHint(const MachineConfig& cfg) {
    std::string hint = cfg.programName + " · Ctrl-\\ leaves";
    if (!cfg.serialCards) return hint;
    // Every UART not bound to something else is a pty.
    std::set<std::string> elsewhere;
    for (const std::string& binding : cfg.uarts) {
        const auto eq = binding.find('=');
        if (eq != std::string::npos && binding.substr(eq + 1) != "pty") {
            elsewhere.insert(binding.substr(0, eq));
        }
    }
    constexpr std::size_t uarts = 14;
    if (elsewhere.size() < uarts) {
        hint += " · serial lines: " + (runtimeDir() / "uart-*").string();
    }
    return hint;
}

class TerminalDisplay : public Display {
  public:
    TerminalDisplay(const MachineConfig& cfg, GraphicsOutput graphics)
        : programName_(cfg.programName),
          title_(leaveTitle(cfg)),
          hint_(leaveHint(cfg)),
          painter_(makeGraphicsPainter(graphics)) {}
    ~TerminalDisplay() override { stop(); }
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    void start() override;
    void stop() override;
    void present(const ScreenView& view) override;
    std::optional<HostInput> pollInput() override;
    int inputFd() const override { return STDIN_FILENO; }
    void leaveText(const ScreenView& view) override;
    // However many BEL bytes arrive, the terminal rings at most once per bellIntervalMs.
    void beep() override {
        const std::int64_t now = steadyMs();
        if (active_ && (lastBellMs_ < 0 || now - lastBellMs_ >= bellIntervalMs)) {
            lastBellMs_ = now;
            ::beep();
        }
    }

  private:
    enum class Shown { nothing, text, graphics, blank, tooSmall };
    enum class Colours { none, eight, sixteen };

    void setUpColours();
    // The pair of a foreground 0–15 (0–7 on eight colours) on a background.
    short pairOf(int fg, int bg) const {
        return static_cast<short>(colours_ == Colours::sixteen ? bg * 16 + fg : bg * 8 + (fg & 7));
    }
    void setCursor(bool visible, int row, int column);
    void drawCell(int row, int column, std::uint8_t ch, std::uint8_t attr, bool mono);
    void presentText(const ScreenView& view, bool full);
    void presentGraphics(const ScreenView& view, bool full);
    void drawSymbol(int row, int column, const SymbolCell& s);
    void presentBlank(bool full);
    void presentTooSmall();
    void drawHint();
    void setTitle(bool on);
    void suspend();
    void flush() {
        wnoutrefresh(stdscr);
        doupdate();
    }

    std::string programName_;
    std::string title_, hint_;
    std::string titleOn_, titleOff_;  // what sets the terminal's title and what puts it back
    std::unique_ptr<GraphicsPainter> painter_;
    SCREEN* screen_ = nullptr;
    bool active_ = false;
    struct sigaction oldTstp_ {
    }, oldCont_{};

    Colours colours_ = Colours::none;
    int backgrounds_ = 8;  // backgrounds with colour pairs (16 lets graphics use bright ones)

    Shown shown_ = Shown::nothing;
    bool redrawAll_ = true;  // the terminal's contents are unknown: clear and draw in full
    int drawnLines_ = 0, drawnColumns_ = 0;
    int top_ = 0, left_ = 0;  // where the page stands in a larger terminal
    std::array<std::uint8_t, pageBytes> shadow_{};
    bool shadowMono_ = false;
    int cursor_ = -1;  // curs_set state last set
    int cursorRow_ = -1, cursorColumn_ = -1;
    std::uint64_t graphicsGeneration_ = 0;
    std::uint64_t graphicsSeenGeneration_ = 0;
    std::int64_t graphicsChangingSince_ = -1;  // the first present of an unshown change
    bool pixelsShown_ = false;
    std::int64_t lastBellMs_ = -1;
};

void TerminalDisplay::start() {
    if (active_) {
        return;
    }
    // ncursesw draws the glyphs in the locale's character set; a terminal today speaks UTF-8,
    // so a locale of another set (or none) is taken as C.UTF-8. Only LC_CTYPE changes: the
    // programs' number formatting stays that of the C locale.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }

    // Our own SIGTSTP handler, installed before ncurses looks, so ncurses leaves it to us and
    // nothing but a flag is touched inside the handler.
    struct sigaction sa {};
    sa.sa_handler = onSuspendSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, &oldTstp_);
    sa.sa_handler = onContinueSignal;
    sigaction(SIGCONT, &sa, &oldCont_);
    suspendRequested = 0;
    continued = 0;

    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        sigaction(SIGTSTP, &oldTstp_, nullptr);
        sigaction(SIGCONT, &oldCont_, nullptr);
        throw StartupError{"--display=terminal cannot open the terminal (TERM=" +
                           std::string(std::getenv("TERM") != nullptr ? std::getenv("TERM") : "") +
                           "); use --display=headless"};
    }
    set_term(screen_);
    active_ = true;
    static bool guardsInstalled = false;
    if (!guardsInstalled) {
        guardsInstalled = true;
        std::atexit(giveBackAtExit);
        previousTerminate = std::set_terminate(giveBackOnTerminate);
    }
    terminalTaken = true;

    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // A page that scrolled is moved with the terminal's own scrolling, not repainted cell by cell.
    idlok(stdscr, TRUE);
    setUpColours();
    setTitle(true);
    shown_ = Shown::nothing;
    redrawAll_ = true;
    cursor_ = -1;
}

void TerminalDisplay::setTitle(bool on) {
    if (on) {
        // A terminal with a status line (tmux) says how to write to it; an xterm-like one takes
        // the title sequence and keeps the old title on its stack.
        const char* tsl = tigetstr(const_cast<char*>("tsl"));
        const char* fsl = tigetstr(const_cast<char*>("fsl"));
        const char* dsl = tigetstr(const_cast<char*>("dsl"));
        const char* term = std::getenv("TERM");
        titleOn_.clear();
        titleOff_.clear();
        if (hasCapability(tsl) && hasCapability(fsl)) {
            titleOn_ = std::string(tsl) + title_ + fsl;
            if (hasCapability(dsl)) titleOff_ = dsl;
        } else if (term != nullptr && std::strncmp(term, "xterm", 5) == 0) {
            titleOn_ = "\x1b[22;2t\x1b]2;" + title_ + "\x07";
            titleOff_ = "\x1b[23;2t";
        }
        writeAll(STDOUT_FILENO, titleOn_);
    } else {
        writeAll(STDOUT_FILENO, titleOff_);
    }
}

// The hint in the spare row below the centred page, dim, starting under the page's left edge.
void TerminalDisplay::drawHint() {
    const int row = top_ + pageRows;
    if (row >= LINES) return;
    std::wstring w(hint_.size() + 1, L'\0');
    std::size_t n = std::mbstowcs(w.data(), hint_.c_str(), w.size());
    if (n == static_cast<std::size_t>(-1)) return;
    const int room = COLS - left_;
    wattr_set(stdscr, A_DIM, colours_ == Colours::none ? 0 : pairOf(7, 0), nullptr);
    mvwaddnwstr(stdscr, row, left_, w.c_str(), std::min(static_cast<int>(n), room));
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
}

void TerminalDisplay::stop() {
    if (!active_) {
        return;
    }
    active_ = false;
    terminalTaken = false;
    if (cursor_ != 1) {
        curs_set(1);
    }
    endwin();
    setTitle(false);
    delscreen(screen_);
    screen_ = nullptr;
    sigaction(SIGTSTP, &oldTstp_, nullptr);
    sigaction(SIGCONT, &oldCont_, nullptr);
}

void TerminalDisplay::leaveText(const ScreenView& view) {
    const std::string out = lastWords(view);
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, out.data(), out.size());
}

void TerminalDisplay::setUpColours() {
    colours_ = Colours::none;
    if (!has_colors() || start_color() == ERR) {
        return;
    }
    // Pair 0 cannot be set; as black on black it is the pair of colour 0 on colour 0, so the
    // 8 × 8 pairs fit the 64 that many terminals (screen, linux) have.
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) {
        colours_ = Colours::sixteen;
        backgrounds_ = COLOR_PAIRS >= 16 * 16 ? 16 : 8;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
        colours_ = Colours::eight;
        backgrounds_ = 8;
    } else {
        return;
    }
    const int foregrounds = colours_ == Colours::sixteen ? 16 : 8;
    for (int bg = 0; bg < backgrounds_; ++bg) {
        for (int fg = 0; fg < foregrounds; ++fg) {
            if (fg == 0 && bg == 0) {
                continue;
            }
            init_pair(pairOf(fg, bg), static_cast<short>(cursesColour[fg & 7] + (fg & 8)),
                      static_cast<short>(cursesColour[bg & 7] + (bg & 8)));
        }
    }
}

void TerminalDisplay::setCursor(bool visible, int row, int column) {
    int want = visible ? 1 : 0;
    if (want != cursor_) {
        curs_set(want);
        cursor_ = want;
    }
    if (visible) {
        wmove(stdscr, top_ + row, left_ + column);
        cursorRow_ = row;
        cursorColumn_ = column;
    }
}

void TerminalDisplay::drawCell(int row, int column, std::uint8_t ch, std::uint8_t attr, bool mono) {
    const CellLook look = cellLook(attr, mono);
    attr_t attrs = A_NORMAL;
    short pair = 0;
    wchar_t glyph[2] = {static_cast<wchar_t>(cp437ToUnicode(ch)), 0};
    switch (colours_) {
        case Colours::sixteen:
            pair = pairOf(look.fg, look.bg);
            break;
        case Colours::eight:
            pair = pairOf(look.fg, look.bg);
            if ((look.fg & 8) != 0) {
                attrs |= A_BOLD;
            }
            break;
        case Colours::none:
            if ((look.fg & 8) != 0) {
                attrs |= A_BOLD;
            }
            if (luminance(look.bg) > luminance(look.fg)) {
                attrs |= A_REVERSE;
            }
            if ((look.fg & 7) == look.bg && (look.fg & 8) == 0) {
                glyph[0] = L' ';
            }
            break;
    }
    if (look.blink) {
        attrs |= A_BLINK;
    }
    if (look.underline) {
        attrs |= A_UNDERLINE;
    }
    cchar_t cell;
    setcchar(&cell, glyph, attrs, pair, nullptr);
    mvwadd_wchnstr(stdscr, top_ + row, left_ + column, &cell, 1);
}

void TerminalDisplay::present(const ScreenView& view) {
    if (!active_) {
        return;
    }
    if (LINES < pageRows || COLS < pageColumns) {
        if (shown_ != Shown::tooSmall || LINES != drawnLines_ || COLS != drawnColumns_) {
            presentTooSmall();
        }
        return;
    }
    bool full =
        redrawAll_ || LINES != drawnLines_ || COLS != drawnColumns_ || shown_ == Shown::tooSmall;
    if (full) {
        top_ = (LINES - pageRows) / 2;
        left_ = (COLS - pageColumns) / 2;
    }
    switch (view.kind) {
        case ScreenView::Kind::text:
            presentText(view, full);
            break;
        case ScreenView::Kind::graphics:
            presentGraphics(view, full);
            break;
        case ScreenView::Kind::blank:
            presentBlank(full);
            break;
    }
}

void TerminalDisplay::presentText(const ScreenView& view, bool full) {
    // Back from pixel graphics, whose image ncurses knows nothing of: clear and draw it all.
    if (pixelsShown_) {
        full = true;
        redrawAll_ = true;
        pixelsShown_ = false;
    }
    bool drawAll = full || shown_ != Shown::text || shadowMono_ != view.mono;
    bool changed = drawAll;
    if (drawAll) {
        werase(stdscr);
        if (redrawAll_) {
            clearok(curscr, TRUE);
        }
        drawHint();
    }
    for (int r = 0; r < pageRows; ++r) {
        for (int c = 0; c < pageColumns; ++c) {
            std::size_t at = static_cast<std::size_t>(r) * pageColumns * 2 + c * 2;
            std::uint8_t ch = view.cells[at], attr = view.cells[at + 1];
            if (!drawAll && shadow_[at] == ch && shadow_[at + 1] == attr) {
                continue;
            }
            shadow_[at] = ch;
            shadow_[at + 1] = attr;
            drawCell(r, c, ch, attr, view.mono);
            changed = true;
        }
    }
    int want = view.cursorVisible ? 1 : 0;
    if (want != cursor_ || (view.cursorVisible &&
                            (view.cursorRow != cursorRow_ || view.cursorColumn != cursorColumn_))) {
        changed = true;
    }
    shown_ = Shown::text;
    shadowMono_ = view.mono;
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
    redrawAll_ = false;
    if (!changed) {
        return;
    }
    // A cursor beyond the page (the BIOS allows any position) is not shown.
    bool onPage = view.cursorRow < pageRows && view.cursorColumn < pageColumns;
    setCursor(view.cursorVisible && onPage, view.cursorRow, view.cursorColumn);
    if (!view.cursorVisible || !onPage) {
        wmove(stdscr, top_, left_);
    }
    flush();
}

void TerminalDisplay::presentGraphics(const ScreenView& view, bool full) {
    if (view.pixels == nullptr || view.width <= 0 || view.height <= 0) {
        presentBlank(full);
        return;
    }
    bool newPage = full || shown_ != Shown::graphics;
    if (!newPage) {
        if (view.generation == graphicsGeneration_) {
            return;
        }
        // A burst of drawing (a chart's point, then its clock line) is shown once, when a
        // present finds the page as the last one left it; a page that changes all the time is
        // shown after 100 ms of changes.
        const auto t = steadyMs();
        const bool settled = view.generation == graphicsSeenGeneration_;
        graphicsSeenGeneration_ = view.generation;
        if (graphicsChangingSince_ < 0) graphicsChangingSince_ = t;
        if (!settled && t - graphicsChangingSince_ < 100) {
            return;
        }
    }
    graphicsChangingSince_ = -1;
    graphicsSeenGeneration_ = view.generation;
    graphicsGeneration_ = view.generation;
    PaintedPage page = painter_->paint(view, COLS, LINES);
    setCursor(false, 0, 0);
    if (newPage) {
        werase(stdscr);
        if (redrawAll_ || pixelsShown_) {
            clearok(curscr, TRUE);
        }
    }
    if (!page.pixels.empty()) {
        wmove(stdscr, 0, 0);
        flush();
        writeAll(STDOUT_FILENO, page.pixels);
        // Put the cursor back where ncurses believes it is.
        const char* home = tigetstr(const_cast<char*>("home"));
        if (hasCapability(home)) {
            writeAll(STDOUT_FILENO, home);
        } else {
            writeAll(STDOUT_FILENO, "\x1b[H");
        }
        pixelsShown_ = true;
    } else {
        const int rows = LINES, cols = COLS;
        if (page.cells.size() < static_cast<std::size_t>(rows) * cols) {
            page.changed.clear();
        } else if (newPage) {
            // A cleared screen needs every cell, changed or not.
            page.changed.assign(1, CellRect{0, 0, cols, rows});
        }
        for (const CellRect& rect : page.changed) {
            for (int r = rect.row; r < rect.row + rect.rows; ++r) {
                for (int c = rect.col; c < rect.col + rect.cols; ++c) {
                    drawSymbol(r, c, page.cells[static_cast<std::size_t>(r) * cols + c]);
                }
            }
        }
        if (newPage || !page.changed.empty()) {
            wmove(stdscr, 0, 0);
            flush();
        }
    }
    shown_ = Shown::graphics;
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
    redrawAll_ = false;
}

void TerminalDisplay::drawSymbol(int row, int column, const SymbolCell& s) {
    int fg = nearestColour(s.fg, colours_ == Colours::none ? 8 : 16);
    int bg = nearestColour(s.bg, backgrounds_);
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (colours_ == Colours::sixteen) {
        pair = pairOf(fg, bg);
    } else if (colours_ == Colours::eight) {
        pair = pairOf(fg, bg);
        if ((fg & 8) != 0) {
            attrs |= A_BOLD;
        }
    }
    char32_t g = s.glyph;
    wchar_t glyph[2] = {static_cast<wchar_t>(g < 0x20 || g == 0x7F ? U' ' : g), 0};
    cchar_t cell;
    setcchar(&cell, glyph, attrs, pair, nullptr);
    mvwadd_wchnstr(stdscr, row, column, &cell, 1);
}

void TerminalDisplay::presentBlank(bool full) {
    if (!full && shown_ == Shown::blank && !pixelsShown_) {
        return;
    }
    werase(stdscr);
    if (redrawAll_ || pixelsShown_) {
        clearok(curscr, TRUE);
    }
    pixelsShown_ = false;
    setCursor(false, 0, 0);
    wmove(stdscr, 0, 0);
    flush();
    shown_ = Shown::blank;
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
    redrawAll_ = false;
}

void TerminalDisplay::presentTooSmall() {
    const std::wstring text = [&] {
        std::string s = programName_ + " needs a terminal of 80 × 25; this one is " +
                        std::to_string(COLS) + " × " + std::to_string(LINES) +
                        ". Enlarge it, or press Ctrl-\\ to leave.";
        std::wstring w(s.size() + 1, L'\0');
        std::size_t n = std::mbstowcs(w.data(), s.c_str(), w.size());
        w.resize(n == static_cast<std::size_t>(-1) ? 0 : n);
        return w;
    }();
    werase(stdscr);
    clearok(curscr, TRUE);
    pixelsShown_ = false;
    setCursor(false, 0, 0);
    if (colours_ != Colours::none) {
        wattr_set(stdscr, A_NORMAL, pairOf(7, 0), nullptr);
    }
    // Word-wrapped to the terminal's width, from the top.
    const int width = std::max(COLS, 1);
    int row = 0;
    std::size_t at = 0;
    while (at < text.size() && row < LINES) {
        std::size_t len = std::min<std::size_t>(text.size() - at, static_cast<std::size_t>(width));
        if (at + len < text.size()) {
            std::size_t space = text.rfind(L' ', at + len);
            if (space != std::wstring::npos && space > at) {
                len = space - at;
            }
        }
        mvwaddnwstr(stdscr, row++, 0, text.c_str() + at, static_cast<int>(len));
        at += len;
        while (at < text.size() && text[at] == L' ') {
            ++at;
        }
    }
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    wmove(stdscr, 0, 0);
    flush();
    shown_ = Shown::tooSmall;
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
}

void TerminalDisplay::suspend() {
    suspendRequested = 0;
    endwin();
    setTitle(false);  // the shell gets its terminal back with its own title
    // Stop for real now, with the default action, and take the handler back on SIGCONT.
    struct sigaction dfl {
    }, mine{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t tstp, old;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    continued = 0;
    setTitle(true);
    // The next update takes the terminal back into program mode; draw everything again.
    redrawAll_ = true;
    cursor_ = -1;
}

std::optional<HostInput> TerminalDisplay::pollInput() {
    if (!active_) {
        return std::nullopt;
    }
    if (suspendRequested != 0) {
        suspend();
    }
    if (continued != 0) {
        // Continued after a stop we did not make (SIGSTOP): the terminal may hold anything.
        continued = 0;
        reset_prog_mode();
        redrawAll_ = true;
        cursor_ = -1;
    }
    for (;;) {
        wint_t ch = 0;
        int r = wget_wch(stdscr, &ch);
        if (r == ERR) {
            // A terminal that hung up stays readable for ever: the run ends rather than spin.
            pollfd fd{STDIN_FILENO, POLLIN, 0};
            if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return HostInput{HostInput::Kind::quit, 0};
            }
            return std::nullopt;
        }
        if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
            redrawAll_ = true;
            continue;
        }
        if (r == OK && ch == 0x1B) {
            // Alt with a key arrives as ESC and the key together; anything else after the ESC
            // is a key of its own, read next.
            wint_t next = 0;
            const int rn = wget_wch(stdscr, &next);
            if (rn == OK) {
                if (auto alt = translateAltKey(static_cast<std::uint32_t>(next))) {
                    return alt;
                }
                unget_wch(static_cast<wchar_t>(next));
            } else if (rn == KEY_CODE_YES) {
                ungetch(static_cast<int>(next));
            }
        }
        if (auto in = translateTerminalKey(r == KEY_CODE_YES, static_cast<std::uint32_t>(ch))) {
            return in;
        }
    }
}

}  // namespace

void checkTerminal() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        throw StartupError{
            "--display=terminal needs a terminal on standard input and output; use "
            "--display=headless"};
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        throw StartupError{
            "--display=terminal: TERM is not set; set it to your terminal's type "
            "(e.g. xterm-256color) or use --display=headless"};
    }
    int err = 0;
    if (setupterm(term, STDOUT_FILENO, &err) != OK) {
        throw StartupError{std::string("--display=terminal: ") +
                           (err == 0 ? "the terminal type TERM=" + std::string(term) +
                                           " is not in the terminfo database"
                                     : std::string("no terminfo database was found")) +
                           "; use --display=headless"};
    }
    const char* cup = tigetstr(const_cast<char*>("cup"));
    bool addressable = hasCapability(cup) && tigetflag(const_cast<char*>("hc")) <= 0;
    del_curterm(cur_term);
    if (!addressable) {
        throw StartupError{"--display=terminal: the terminal type TERM=" + std::string(term) +
                           " cannot place the cursor; use a full-screen terminal or "
                           "--display=headless"};
    }
}

std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg) {
    // Pixel graphics chosen by hand: a terminal that does not say it shows them would show a
    // blank page, so the charts are drawn with symbols instead.
    GraphicsOutput graphics = cfg.graphics;
    if ((graphics == GraphicsOutput::sixel || graphics == GraphicsOutput::kitty) &&
        !terminalAnswersGraphics(graphics, STDIN_FILENO, STDOUT_FILENO, 1000)) {
        const char* name = graphics == GraphicsOutput::sixel ? "sixel" : "kitty";
        std::fprintf(stderr,
                     "%s: warning: --graphics=%s: this terminal does not answer that it shows %s "
                     "graphics; charts are drawn with symbols\n",
                     cfg.programName.c_str(), name, name);
        graphics = GraphicsOutput::symbols;
    }
    return std::make_unique<TerminalDisplay>(cfg, graphics);
}

}  // namespace machine
