// The terminal session: taking the terminal and giving it back, signals, the title.
#include "machine/host/terminal/terminal_session.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "machine/host/folders/paths.h"

// term.h defines these as macros over the current terminal; the code below needs the names.
#undef lines
#undef columns

namespace machine {

namespace {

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

// While the page is on the terminal, what anything in the process writes to standard error (a
// library's complaint, say) waits in a memory file instead of landing on the page; it is
// written out once the terminal is given back. -1: standard error is as it was.
std::atomic<int> savedStderr{-1};
int heldStderr = -1;

void holdStderr() {
    if (savedStderr.load() >= 0 || isatty(STDERR_FILENO) == 0) {
        return;
    }
    const int held = memfd_create("stderr", MFD_CLOEXEC);
    const int saved = held >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (held < 0 || saved < 0 || dup2(held, STDERR_FILENO) < 0) {
        if (held >= 0) close(held);
        if (saved >= 0) close(saved);
        return;
    }
    heldStderr = held;
    savedStderr.store(saved);
}

// Puts standard error back and writes out what waited; safe from the last-resort guards.
void releaseStderr() {
    const int saved = savedStderr.exchange(-1);
    if (saved < 0) {
        return;
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(heldStderr, buf, sizeof buf, at)) > 0) {
        at += n;
        if (!writeAll(STDERR_FILENO, std::string_view(buf, static_cast<std::size_t>(n)))) break;
    }
    close(heldStderr);
    heldStderr = -1;
}

void giveBackTerminal() {
    if (terminalTaken.exchange(false)) {
        endwin();
    }
    releaseStderr();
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

}  // namespace

bool hasCapability(const char* capability) {
    return capability != nullptr && reinterpret_cast<std::intptr_t>(capability) != -1;
}

std::string linksPattern(const MachineConfig& cfg, bool ptyLinks) {
    if (!ptyLinks) return "";
    std::filesystem::path dir = linkDirInUse();
    if (dir.empty()) dir = cfg.linkDir.empty() ? runtimeDir() : cfg.linkDir;
    return (dir / "uart-*").string();
}

std::string leaveTitle(const MachineConfig& cfg, bool ptyLinks) {
    std::string title = cfg.programName + " - Ctrl-\\ q leaves";
    const std::string links = linksPattern(cfg, ptyLinks);
    if (!links.empty()) title += " - serial lines: " + links;
    return title;
}

LeaveHint leaveHint(const MachineConfig& cfg, bool ptyLinks) {
    LeaveHint hint{cfg.programName + " · Ctrl-\\ commands · Ctrl-\\ q leaves",
                   linksPattern(cfg, ptyLinks)};
    if (!hint.links.empty()) hint.words += " · serial lines: ";
    return hint;
}

std::string fitHint(const LeaveHint& hint, std::size_t room) {
    // Columns as characters: UTF-8 bytes that do not continue a character.
    const auto width = [](const std::string& s) {
        return static_cast<std::size_t>(
            std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::string whole = hint.words + hint.links;
    if (width(whole) <= room) return whole;
    // The longest end of the path, from a folder's start, that fits after the ellipsis.
    for (std::size_t at = hint.links.find('/', 1); at != std::string::npos;
         at = hint.links.find('/', at + 1)) {
        std::string shortened = hint.words + "…" + hint.links.substr(at);
        if (width(shortened) <= room) return shortened;
    }
    std::string cut;
    std::size_t columns = 0;
    for (char c : whole) {
        if ((c & 0xC0) != 0x80 && ++columns > room) break;
        cut += c;
    }
    return cut;
}

void TerminalSession::start() {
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
    holdStderr();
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
    // No look for typeahead during an update: ncurses would poll the keyboard several times a
    // frame (8 for one scrolled line) to cut the update short, and the display reads its keys
    // with its own poll between frames anyway.
    typeahead(-1);
    // Until the screen has once been left and taken back, ncurses writes its buffer out at every
    // cursor motion (a dozen writes for one scrolled line); left here, before anything is drawn,
    // and taken back by the first update, each frame goes out in one write.
    endwin();
}

void TerminalSession::setTitle(bool on) {
    if (on) {
        // A terminal with a status line (tmux) says how to write to it; an xterm-like one takes
        // the title sequence and keeps the old title on its stack.
        const char* tsl = tigetstr(const_cast<char*>("tsl"));
        const char* fsl = tigetstr(const_cast<char*>("fsl"));
        const char* dsl = tigetstr(const_cast<char*>("dsl"));
        const char* term = std::getenv("TERM");
        titleStart_.clear();
        titleEnd_.clear();
        titlePush_.clear();
        titleOff_.clear();
        if (hasCapability(tsl) && hasCapability(fsl)) {
            titleStart_ = tsl;
            titleEnd_ = fsl;
            if (hasCapability(dsl)) titleOff_ = dsl;
        } else if (term != nullptr && std::strncmp(term, "xterm", 5) == 0) {
            titlePush_ = "\x1b[22;2t";
            titleStart_ = "\x1b]2;";
            titleEnd_ = "\x07";
            titleOff_ = "\x1b[23;2t";
        }
        if (!titleStart_.empty())
            writeAll(STDOUT_FILENO, titlePush_ + titleStart_ + title_ + titleEnd_);
    } else {
        writeAll(STDOUT_FILENO, titleOff_);
    }
}

void TerminalSession::showTitle(std::string title) {
    title_ = std::move(title);
    if (active_ && !titleStart_.empty()) writeAll(STDOUT_FILENO, titleStart_ + title_ + titleEnd_);
}

void TerminalSession::stop() {
    if (!active_) {
        return;
    }
    active_ = false;
    terminalTaken = false;
    endwin();
    setTitle(false);
    delscreen(screen_);
    screen_ = nullptr;
    sigaction(SIGTSTP, &oldTstp_, nullptr);
    sigaction(SIGCONT, &oldCont_, nullptr);
    releaseStderr();
}

void TerminalSession::suspend() {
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
}

bool TerminalSession::takeUpSignals() {
    bool unknown = false;
    if (suspendRequested != 0) {
        suspend();
        // The next update takes the terminal back into program mode.
        unknown = true;
    }
    if (continued != 0) {
        // Continued after a stop we did not make (SIGSTOP): the terminal may hold anything.
        continued = 0;
        reset_prog_mode();
        unknown = true;
    }
    return unknown;
}

}  // namespace machine
