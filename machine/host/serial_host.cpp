/*
 * Runs the host side of the emulated serial lines. The constructor checks the options, opens one
 * endpoint per UART, ties the cards to those endpoints and starts one I/O thread. That thread
 * loops: it waits on descriptors, lets the endpoints do their work and tells the machine when a
 * line looks different. The endpoints are shared with the processor's thread, so the loop touches
 * them under the cards' mutex and gives it up while it waits. A kick through an eventfd cuts the
 * wait short, and shutdown joins the thread before closing what it uses.
 */
#include "machine/host/serial_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "machine/pc/machine.h"

namespace machine {

namespace {

constexpr std::int64_t msNs = 1'000'000;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the processor's side can see of a line: when it changes, the machine hears of it.
struct LineSeen {
    std::uint64_t moves = 0;
    std::size_t waiting = 0;
    bool up = false, sending = false;
    ModemInputs modem;
    bool operator==(const LineSeen& o) const {
        return moves == o.moves && waiting == o.waiting && up == o.up && sending == o.sending &&
               modem.cts == o.modem.cts && modem.dsr == o.modem.dsr && modem.ri == o.modem.ri &&
               modem.dcd == o.modem.dcd;
    }
};

// Called with the cards' mutex held, so the values belong to one moment.
LineSeen seen(const LineEndpoint& e) {
    return {e.moves(), e.waiting(), e.up(), e.sending(), e.modem()};
}

}  // namespace

std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text) {
    std::string option = "--uart=" + text;
    auto eq = text.find('=');
    if (eq == std::string::npos) throw StartupError{option + ": expected ADDR=ENDPOINT"};
    std::string_view a(text.data(), eq);
    // from_chars takes no 0x prefix in base 16, so it is cut off here, as is a trailing h:
    // "0x2F8h=pty" is parsed as 2F8. A bare "0x" is left alone and refused below, because parsing
    // stops at the x.
    if (a.size() > 2 && (a.substr(0, 2) == "0x" || a.substr(0, 2) == "0X")) a.remove_prefix(2);
    if (!a.empty() && (a.back() == 'h' || a.back() == 'H')) a.remove_suffix(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v, 16);
    auto all = uartAddresses();
    // The whole text must be used up, and v is compared before it is narrowed to 16 bits: 103f8 is
    // refused instead of being cut down to 3f8.
    if (a.empty() || ec != std::errc() || p != a.data() + a.size() ||
        std::find(all.begin(), all.end(), v) == all.end()) {
        std::string list;
        for (std::uint16_t u : all) {
            char b[8];
            std::snprintf(b, sizeof b, "%s%x", list.empty() ? "" : " ", u);
            list += b;
        }
        throw StartupError{option + ": '" + std::string(text, 0, eq) +
                           "' is not the address of a UART on the cards (" + list + ")"};
    }
    return {static_cast<std::uint16_t>(v), text.substr(eq + 1)};
}

SerialHost::SerialHost(Machine& m, const MachineConfig& cfg) : m_(m) {
    if (cfg.serialIrq < 2 || cfg.serialIrq > 7) {
        throw StartupError{"--serial-irq: " + std::to_string(cfg.serialIrq) +
                           " is not a line of the bus (2 … 7)"};
    }
    std::map<std::uint16_t, std::string> chosen;
    for (const std::string& u : cfg.uarts) {
        auto [base, choice] = parseUartOption(u);
        // The key is the parsed number, so 2f8 and 0x2F8h count as the same UART.
        if (chosen.count(base) != 0) {
            char b[8];
            std::snprintf(b, sizeof b, "%x", base);
            throw StartupError{"--uart=" + u + ": the UART at " + b + " is given twice"};
        }
        chosen[base] = choice;
    }
    // One machine at a time publishes its links in the folder.
    if (chosen.size() < uartAddresses().size() ||
        std::any_of(chosen.begin(), chosen.end(),
                    [](const auto& c) { return c.second == "pty"; })) {
        // Each key is an address the cards have, so fewer choices than addresses means that some
        // UART falls back to pty below. The lock is taken before any endpoint is opened.
        folderLock_ = std::make_unique<LinkFolderLock>(serialLinkDir());
    }
    for (std::uint16_t base : uartAddresses()) {
        auto it = chosen.find(base);
        std::string choice = it != chosen.end() ? it->second : "pty";
        char b[8];
        std::snprintf(b, sizeof b, "%x", base);
        std::string option = it != chosen.end() ? "--uart=" + std::string(b) + "=" + choice
                                                : "the UART at " + std::string(b) + " (pty)";
        endpoints_[base] = openEndpoint(choice, base, option);
    }
    if (cfg.serialLog) log_ = std::make_unique<SerialLog>(*cfg.serialLog);

    // Non-blocking, so neither a kick nor the read in run() can stall its thread. It has to exist
    // before the endpoints are given a callback that writes to it.
    kickFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (kickFd_ < 0) throw StartupError{std::string("serial cards: eventfd: ") + strerror(errno)};
    for (auto& [base, e] : endpoints_) e->onWork([this] { kick(); });
    cards_ = std::make_unique<SerialCards>(
        m, m.pic(), cfg.serialIrq, cfg.paceBaud,
        [this](std::uint16_t base) -> SerialLine* { return endpoints_.at(base).get(); },
        log_.get());
    cards_->attach(m.ports());
    m.addTimedDevice(cards_.get());
    // Started last: run() uses the endpoints, the log, the eventfd and the cards' mutex from its
    // first pass on.
    thread_ = std::thread([this] { run(); });
}

SerialHost::~SerialHost() {
    // The thread polls the eventfd until it is joined, so the descriptor is closed only
    // afterwards.
    shutdown();
    if (kickFd_ >= 0) ::close(kickFd_);
}

LineEndpoint* SerialHost::endpoint(std::uint16_t base) {
    auto it = endpoints_.find(base);
    return it == endpoints_.end() ? nullptr : it->second.get();
}

void SerialHost::kick() {
    // exchange returns the old value, so of several kicks in a row only the first one writes. An
    // eventfd takes exactly eight bytes, hence the 64-bit one.
    if (kickPending_.exchange(true)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(kickFd_, &one, sizeof one);
}

void SerialHost::shutdown() {
    // Makes a second call harmless, as when the destructor follows an explicit shutdown.
    if (shutDown_) return;
    shutDown_ = true;
    m_.removeTimedDevice(cards_.get());
    stop_.store(true);
    // The flag may still be up from an earlier kick, and then kick() would write nothing. Lowering
    // it makes sure of a write after stop_ is set, so the thread wakes and sees it.
    kickPending_.store(false);
    kick();
    // Joined before the mutex is taken: the thread locks the same mutex, and waiting for it with
    // the lock held would deadlock.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(cards_->mutex());
    for (auto& [base, e] : endpoints_) e->close();
    if (log_) log_->close();
    if (folderLock_) folderLock_->release();
}

void SerialHost::logNote(std::string_view text) {
    if (log_) log_->note(m_.now(), text);
}

void SerialHost::run() {
    // Signals are the processor's thread's business.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::vector<pollfd> fds;
    // Filled and compared by position, which works because the map's order stays the same between
    // the two passes.
    std::vector<LineSeen> before(endpoints_.size());
    std::int64_t lastLogTick = steadyNs();
    while (!stop_.load()) {
        fds.clear();
        // The eventfd goes in first, so fds[0] below is the kick whatever the endpoints add.
        fds.push_back({kickFd_, POLLIN, 0});
        std::int64_t hostNow = steadyNs();
        std::int64_t timeout = 500 * msNs;
        {
            std::lock_guard lock(cards_->mutex());
            std::size_t i = 0;
            for (auto& [base, e] : endpoints_) {
                // Taken before prepare(), so a change made there or during the wait counts as
                // well.
                before[i++] = seen(*e);
                e->prepare(fds, hostNow, timeout);
            }
        }
        timespec ts{static_cast<time_t>(timeout / 1'000'000'000),
                    static_cast<long>(timeout % 1'000'000'000)};
        int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        // An interrupted wait is no failure: n stays negative, handle() is skipped and the loop
        // goes round again. Other errors stop the machine and end this thread.
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "serial lines: ppoll: %s\n", strerror(errno));
            m_.requestStop(1);
            break;
        }
        if (n > 0 && (fds[0].revents & POLLIN) != 0) {
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(kickFd_, &v, sizeof v);
            // Down after the read, so a kick from now on writes again and none is left with
            // the flag up and the eventfd empty.
            kickPending_.store(false);
        }
        bool changed = false;
        {
            std::lock_guard lock(cards_->mutex());
            // Read again, since the wait may have taken up much of the time since the last
            // reading.
            hostNow = steadyNs();
            std::int64_t now = m_.now();
            std::size_t i = 0;
            for (auto& [base, e] : endpoints_) {
                if (n > 0) e->handle(fds, hostNow, now);
                changed = changed || !(seen(*e) == before[i]);
                ++i;
                // Asked for on each pass, with or without a log; only the entry depends on one.
                if (std::uint32_t lost = e->takeLostInFlight(); lost > 0 && log_) {
                    log_->lineLost(now, base, lost);
                }
            }
        }
        // The processor brings the UARTs up to date at its next boundary.
        if (changed) m_.hostNews();
        if (log_ && hostNow - lastLogTick >= 500 * msNs) {
            lastLogTick = hostNow;
            log_->tick();
        }
    }
}

}  // namespace machine
