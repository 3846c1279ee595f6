/*
 * Opens the far ends of the UARTs' lines and runs one thread that serves them with ppoll. The
 * processor's side queues work on an endpoint, whose callback writes to an eventfd to end the
 * wait; the thread then lets the endpoints carry out commands and move bytes, and tells the device
 * clock when something visible has changed. The constructor opens everything, start gives the
 * thread its clock, and shutdown joins it before closing the endpoints and letting the link folder
 * go.
 */
#include "machine/host/serial/serial_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "machine/boundary/config.h"
#include "machine/common/host_clock.h"
#include "machine/host/folders/paths.h"

namespace machine {

namespace {

constexpr std::int64_t msNs = 1'000'000;

// What the processor's side can see of a line: when it changes, the machine hears of it.
struct LineSeen {
    // The transfer count gives away a turn in which bytes moved although the number waiting came
    // out the same as before.
    std::uint64_t transfers = 0;
    std::size_t waiting = 0;
    bool up = false, sending = false;
    ModemInputs modem;
    bool operator==(const LineSeen& o) const {
        return transfers == o.transfers && waiting == o.waiting && up == o.up &&
               sending == o.sending && modem.cts == o.modem.cts && modem.dsr == o.modem.dsr &&
               modem.ri == o.modem.ri && modem.dcd == o.modem.dcd;
    }
};

LineSeen seen(const LineEndpoint& e) {
    return {e.transfers(), e.waiting(), e.up(), e.sending(), e.modem()};
}

}  // namespace

HostSerialLines::HostSerialLines(const std::vector<LineChoice>& lines,
                                 const std::optional<std::filesystem::path>& log, bool lockFolder,
                                 const std::filesystem::path& linkDir) {
    // One machine at a time publishes its links in a folder.
    std::string notice;
    // Taken before any endpoint opens, because openEndpoint needs the folder finally chosen, which
    // may differ from the one asked for. Without lockFolder, linkDir is not used and linkDir_
    // stays empty.
    if (lockFolder) {
        TakenLinkFolder taken = takeLinkFolder(linkDir);
        folderLock_ = std::move(taken.lock);
        linkDir_ = taken.dir;
        notice = taken.notice;
    }
    for (const LineChoice& c : lines)
        endpoints_[c.base] = openEndpoint(c.endpoint, c.base, c.option, linkDir_);
    if (log) log_ = std::make_unique<SerialLog>(*log, lines);
    // Non-blocking, so neither the I/O thread's read nor a waker's write can stall on it.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw StartupError{std::string("serial cards: eventfd: ") + strerror(errno)};
    for (auto& [base, e] : endpoints_) e->onWork([this] { wakeIoThread(); });
    // Once every line is open, before any screen: a far end's user reads where to look.
    if (!linkDir_.empty()) setLinkDirInUse(linkDir_);
    if (!notice.empty()) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, notice.c_str());
    }
}

// The descriptor is closed after shutdown has joined the thread, which polls it until then.
HostSerialLines::~HostSerialLines() {
    shutdown();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// The line stays owned by endpoints_, so the pointer is good as long as this object lives. A base
// without a line throws std::out_of_range.
SerialLine* HostSerialLines::line(std::uint16_t base) {
    return endpoints_.at(base).get();
}

// The clock and the callback are set before the thread exists, since run reads both without a
// lock. The clock must outlive the thread, and failed is called on the I/O thread.
void HostSerialLines::start(DeviceClock& clock, std::function<void()> failed) {
    clock_ = &clock;
    failed_ = std::move(failed);
    // Signals are the processor's thread's business: the thread starts with all of them
    // blocked, so none is ever delivered to it, not even before its first instruction.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // The caller gets its own signal mask back even when the thread cannot be created.
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void HostSerialLines::wakeIoThread() {
    // The first caller to raise the flag does the write; three calls before the thread lowers it
    // again make one write, not three.
    if (wakePending_.exchange(true)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void HostSerialLines::shutdown() {
    // The destructor calls this again after an explicit shutdown; the second call does nothing.
    if (shutDown_) return;
    shutDown_ = true;
    stop_.store(true);
    // Lowered so that the wake-up below writes even if an earlier one left the flag up. stop_ is
    // already set by then, so the woken thread finds it; unwoken, it could sit in ppoll for up to
    // 10 s and hold up the join.
    wakePending_.store(false);
    if (wakeFd_ >= 0) wakeIoThread();
    if (thread_.joinable()) thread_.join();
    // The I/O thread is gone: what it owned is this thread's now.
    for (auto& [base, e] : endpoints_) e->close();
    if (log_) log_->close();
    // Let go after the endpoints are closed, so another machine cannot take the folder while this
    // one's lines are still open. The folder in use is cleared only if it is still this one.
    if (folderLock_) {
        folderLock_->release();
        if (linkDirInUse() == linkDir_) setLinkDirInUse({});
    }
}

// Checks what can be checked at once and queues the rest for the I/O thread, so a positive answer
// means the request was handed over, not that it has been carried out.
LineCommands::Answer HostSerialLines::command(std::uint16_t base, const CommandRequest& r) {
    using C = LineCommands::Command;
    LineEndpoint& e = *endpoints_.at(base);
    const std::string line = portText(base);
    // The I/O thread passes over an endpoint that is not served, so an action queued there would
    // never be taken up.
    if (!e.served()) return {false, "not possible on " + line + " (a loopback plug)"};
    switch (r.command) {
        case C::sendBreak:
        case C::pulseDtr:
        case C::pulseRts: {
            const bool brk = r.command == C::sendBreak;
            if (brk ? !e.breaks() : !e.drivesModemOutputs()) {
                return {false, std::string(brk ? "a break" : "a pulse") + " is not possible on " +
                                   line + " (tty: and rfc2217: lines only)"};
            }
            if (!e.up()) return {false, "no far end on " + line};
            using K = LineBuffer::Action::Kind;
            e.ask({brk ? K::breakPulse : r.command == C::pulseDtr ? K::dtrPulse : K::rtsPulse});
            return {true, brk ? "break sent on " + line + " (250 ms)"
                              : std::string(r.command == C::pulseDtr ? "DTR" : "RTS") +
                                    " off for 250 ms on " + line};
        }
        case C::capture: {
            // The same command begins and ends a capture, depending on whether one is running.
            if (e.capturing()) {
                e.ask({LineBuffer::Action::Kind::captureStop});
                return {true, "capture of " + line + " ended"};
            }
            // Opened here rather than on the I/O thread so that a failure can be told in the
            // answer. O_EXCL refuses a file that already exists, so a capture never overwrites
            // one.
            const int fd = ::open(r.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return {false, "cannot write " + r.file.string() + ": " + strerror(errno)};
            e.ask({LineBuffer::Action::Kind::captureStart, fd, {}, r.file});
            return {true, "capturing " + line + " into " + r.file.string()};
        }
        case C::sendFile:
        case C::receiveFile: {
            if (e.transferring()) return {false, "a transfer runs on " + line};
            if (!e.up()) return {false, "no far end on " + line};
            e.ask({LineBuffer::Action::Kind::transfer, -1, r.program, r.file});
            return {true, (r.command == C::sendFile ? "sending on " : "receiving on ") + line};
        }
        default:
            return {false, "not possible on " + line};
    }
}

std::string HostSerialLines::commandStatus(std::uint16_t base, LineCommands::Command c) {
    const LineEndpoint& e = *endpoints_.at(base);
    if (c == LineCommands::Command::sendFile || c == LineCommands::Command::receiveFile) {
        return e.transferring() ? e.transferProgress() : std::string();
    }
    return {};
}

void HostSerialLines::note(std::int64_t now, std::string_view text) {
    if (log_) log_->note(now, text);
}

std::unique_ptr<SerialLines> openSerialLines(const std::vector<LineChoice>& lines,
                                             const std::optional<std::filesystem::path>& log,
                                             bool lockFolder,
                                             const std::filesystem::path& linkDir) {
    return std::make_unique<HostSerialLines>(lines, log, lockFolder, linkDir);
}

void HostSerialLines::run() {
    std::vector<pollfd> fds;
    // Indexed by position among the served endpoints: both loops below walk the map in the same
    // order and skip the same ones, so the map must not change while the thread runs.
    std::vector<LineSeen> before(endpoints_.size());
    std::int64_t lastLogTick = steadyNs();
    while (!stop_.load()) {
        fds.clear();
        // The eventfd has to be first, as its result is read from fds[0] after the wait; the
        // endpoints add theirs behind it.
        fds.push_back({wakeFd_, POLLIN, 0});
        std::int64_t hostNow = steadyNs();
        // Each endpoint lowers this to what it must do of its own accord (a retry, a modem
        // poll); the log's tick wants a turn every half second, nothing else a turn at all.
        std::int64_t timeout = log_ ? 500 * msNs : 10'000 * msNs;
        {
            std::size_t i = 0;
            for (auto& [base, e] : endpoints_) {
                if (!e->served()) continue;
                // Noted before the commands and prepare run, so a change they make counts as well
                // as one made in handle.
                before[i++] = seen(*e);
                e->serveCommands(fds, hostNow, timeout);
                e->prepare(fds, hostNow, timeout);
            }
        }
        // Splits nanoseconds into seconds and a rest: the log's 500,000,000 becomes 0 s and
        // 500,000,000 ns, the idle 10,000,000,000 becomes 10 s and 0 ns.
        timespec ts{static_cast<time_t>(timeout / 1'000'000'000),
                    static_cast<long>(timeout % 1'000'000'000)};
        int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        // An interrupted wait goes on with n at -1, which skips the descriptors' results but still
        // does the rest of the turn. Any other error ends the thread after telling the machine;
        // closing the endpoints is left to shutdown.
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "serial lines: ppoll: %s\n", strerror(errno));
            failed_();
            break;
        }
        if (n > 0 && (fds[0].revents & POLLIN) != 0) {
            std::uint64_t v;
            // Reading sets the eventfd's count back to zero; otherwise the next ppoll would return
            // at once.
            [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof v);
            // Down after the read, so a wake-up from now on writes again and none is left with
            // the flag up and the eventfd empty.
            wakePending_.store(false);
        }
        bool changed = false;
        {
            // Read afresh, since the wait may have lasted seconds. hostNow is host time, now the
            // device clock's, which the log's entries carry.
            hostNow = steadyNs();
            std::int64_t now = clock_->now();
            std::size_t i = 0;
            for (auto& [base, e] : endpoints_) {
                if (!e->served()) continue;
                if (n > 0) {
                    e->commandsAfterWait(fds, hostNow);
                    e->handle(fds, hostNow, now);
                }
                // Compared after a timeout too, because prepare may have changed the line without
                // any descriptor becoming ready.
                changed = changed || !(seen(*e) == before[i]);
                ++i;
                // Losses and notes are taken from the endpoint whether or not there is a log to
                // write them to.
                if (std::uint32_t lost = e->takeLostInFlight(); lost > 0 && log_) {
                    log_->lineLost(now, base, lost);
                }
                for (const std::string& text : e->takeNotes()) {
                    if (log_) log_->note(now, text);
                }
            }
        }
        // The processor brings the UARTs up to date at its next boundary.
        if (changed) clock_->hostNews();
        // Busy lines can turn this loop far more often than twice a second, so the elapsed time is
        // checked before the log gets its tick.
        if (log_ && hostNow - lastLogTick >= 500 * msNs) {
            lastLogTick = hostNow;
            log_->tick();
        }
    }
}

}  // namespace machine
