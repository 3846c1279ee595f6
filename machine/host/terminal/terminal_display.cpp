// The terminal display: the adapter's page drawn with ncurses in the user's terminal, and the
// terminal's keys read as PC key codes. It assembles the terminal session (taking the terminal
// and giving it back, signals, the title), the colours and the presenter.
//
// Ctrl-\ is the one key the machine keeps for itself: it ends the run at once.
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/common/host_clock.h"
#include "machine/common/write_all.h"
#include "machine/host/picture/snapshot.h"
#include "machine/host/terminal/graphics_painter.h"
#include "machine/host/terminal/terminal_colours.h"
#include "machine/host/terminal/terminal_display.h"
#include "machine/host/terminal/terminal_keys.h"
#include "machine/host/terminal/terminal_presenter.h"
#include "machine/host/terminal/terminal_probe.h"
#include "machine/host/terminal/terminal_session.h"

// term.h defines these as macros over the current terminal; the code below needs the names.
#undef lines
#undef columns

namespace machine {

namespace {

constexpr std::int64_t bellIntervalMs = 200;

class TerminalDisplay : public Display {
  public:
    TerminalDisplay(const MachineConfig& cfg, const GraphicsChoice& graphics, bool ptyLinks)
        : cfg_(cfg),
          ptyLinks_(ptyLinks),
          session_(leaveTitle(cfg, ptyLinks)),
          presenter_(colours_, cfg.programName, leaveHint(cfg, ptyLinks),
                     makeGraphicsPainter(graphics.output, graphics.limits)),
          graphicsWhy_(graphics.why) {
        presenter_.setNote(shownNote());
    }
    ~TerminalDisplay() override { stop(); }
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    void start() override;
    void stop() override;
    void present(const ScreenView& view) override {
        if (session_.active()) {
            colours_.setPalette(view.textColours);
            presenter_.present(view);
            if (std::string why = presenter_.painterNote(); why != painterWhy_) {
                painterWhy_ = std::move(why);
                presenter_.setNote(shownNote());
            }
            placeNote();
        }
    }
    void commandRow(std::string_view text) override { presenter_.setCommandRow(std::string(text)); }
    void note(std::string_view text) override {
        note_ = std::string(text);
        presenter_.setNote(shownNote());
    }
    std::optional<HostInput> pollInput() override;
    int inputFd() const override { return STDIN_FILENO; }
    void leaveText(const ScreenView& view) override;
    // However many BEL bytes arrive, the terminal rings at most once per bellIntervalMs.
    void beep() override {
        const std::int64_t now = steadyMs();
        if (session_.active() && (lastBellMs_ < 0 || now - lastBellMs_ >= bellIntervalMs)) {
            lastBellMs_ = now;
            ::beep();
        }
    }

  private:
    // The host's note after why the charts are in symbols where pixels were asked for.
    std::string shownNote() const {
        std::string why = painterWhy_.empty() ? graphicsWhy_ : painterWhy_;
        if (why.empty() || note_.empty()) return why + note_;
        return why + " \u00b7 " + note_;
    }
    // The note goes in the title while there is no row below the page for it.
    void placeNote() {
        std::string want = presenter_.hintRowShown() ? std::string() : shownNote();
        if (want == titleNote_) return;
        titleNote_ = std::move(want);
        std::string title = leaveTitle(cfg_, ptyLinks_);
        if (!titleNote_.empty()) title += " - " + titleNote_;
        session_.showTitle(std::move(title));
    }

    // The serial lines take their link folder after the display is made: the title and the
    // hint name it once the terminal is taken.
    MachineConfig cfg_;
    bool ptyLinks_;
    TerminalSession session_;
    TerminalColours colours_;
    TerminalPresenter presenter_;
    std::int64_t lastBellMs_ = -1;
    std::string note_;         // the host's note, empty for none
    std::string graphicsWhy_;  // why the terminal's answer left the charts in symbols
    std::string painterWhy_;   // why the painter drew the last page in symbols
    std::string titleNote_;    // the note the title shows now
};

void TerminalDisplay::start() {
    if (session_.active()) {
        return;
    }
    titleNote_.clear();
    session_.retitle(leaveTitle(cfg_, ptyLinks_));
    presenter_.setHint(leaveHint(cfg_, ptyLinks_));
    session_.start();
    colours_.setUp();
    session_.setTitle(true);
    presenter_.start();
}

void TerminalDisplay::stop() {
    if (!session_.active()) {
        return;
    }
    presenter_.showCursor();
    session_.stop();
}

void TerminalDisplay::leaveText(const ScreenView& view) {
    writeAll(STDOUT_FILENO, lastWords(view));
}

std::optional<HostInput> TerminalDisplay::pollInput() {
    if (!session_.active()) {
        return std::nullopt;
    }
    if (session_.takeUpSignals()) {
        presenter_.forgetTerminal();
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
            presenter_.redrawAll();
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

// The largest terminal drawn on: ncurses keeps three copies of the screen, some 90 bytes a
// cell, so 10000 × 10000 cells would take gigabytes before the first frame.
constexpr long maxColumns = 2000, maxRows = 1000;

// A size ncurses is told by the environment, as it reads it: a positive whole number, or 0.
long environmentSize(const char* name) {
    const char* v = std::getenv(name);
    long n = 0;
    if (v == nullptr) return 0;
    auto [p, ec] = std::from_chars(v, v + std::strlen(v), n);
    return ec == std::errc() && n > 0 ? n : 0;
}

// The size ncurses would take: COLUMNS and LINES where they are set, the terminal's otherwise.
void checkTerminalSize() {
    winsize ws{};
    long columns = 0, rows = 0;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
    const long envColumns = environmentSize("COLUMNS"), envRows = environmentSize("LINES");
    if (envColumns > 0) columns = envColumns;
    if (envRows > 0) rows = envRows;
    if (columns <= maxColumns && rows <= maxRows) return;
    const bool fromEnvironment = envColumns > maxColumns || envRows > maxRows;
    throw StartupError{"--display=terminal: a terminal of " + std::to_string(columns) + " × " +
                       std::to_string(rows) + " cells" +
                       (fromEnvironment ? " (COLUMNS and LINES say so)" : "") +
                       " is larger than the " + std::to_string(maxColumns) + " × " +
                       std::to_string(maxRows) + " this program draws on; use --display=headless" +
                       (fromEnvironment ? " or unset COLUMNS and LINES" : "")};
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
    checkTerminalSize();
}

std::unique_ptr<Display> makeTerminalDisplay(const MachineConfig& cfg, bool ptyLinks) {
    // Pixel graphics: a terminal that does not say it shows them would show a blank page, so
    // the charts are drawn with symbols instead; one chosen by hand is warned of as well.
    const GraphicsChoice graphics = chooseGraphics(cfg.graphics, STDIN_FILENO, STDOUT_FILENO, 1000);
    if ((cfg.graphics == GraphicsOutput::sixel || cfg.graphics == GraphicsOutput::kitty) &&
        graphics.output == GraphicsOutput::symbols) {
        const char* name = cfg.graphics == GraphicsOutput::sixel ? "sixel" : "kitty";
        std::fprintf(stderr,
                     "%s: warning: --graphics=%s: this terminal does not answer that it shows %s "
                     "graphics; charts are drawn with symbols\n",
                     cfg.programName.c_str(), name, name);
    }
    return std::make_unique<TerminalDisplay>(cfg, graphics, ptyLinks);
}

}  // namespace machine
