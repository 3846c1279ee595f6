#include "machine/host/serial_host.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include "machine/pc/machine.h"

namespace machine {

namespace {

constexpr std::int64_t msNs = 1'000'000;

// Interrupts one pass of the device thread delivers before it looks at the endpoints again.
constexpr int deliveriesPerPass = 512;
// Interrupts delivered with no service called by the program in between before the device
// thread waits for one, and how long it waits at most (a program computing without services
// still gets its interrupts, at this pace). A reader that empties its buffer once a service
// takes these in stride.
constexpr int runAhead = 256;
constexpr std::int64_t runAheadWaitNs = 10 * msNs;

thread_local bool onDeviceThread = false;

std::mutex hostsMutex;
std::map<Machine*, SerialHost*> hosts;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text) {
    std::string option = "--uart=" + text;
    auto eq = text.find('=');
    if (eq == std::string::npos) throw StartupError{option + ": expected ADDR=ENDPOINT"};
    std::string_view a(text.data(), eq);
    if (a.size() > 2 && (a.substr(0, 2) == "0x" || a.substr(0, 2) == "0X")) a.remove_prefix(2);
    if (!a.empty() && (a.back() == 'h' || a.back() == 'H')) a.remove_suffix(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v, 16);
    auto all = uartAddresses();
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
        if (chosen.count(base) != 0) {
            char b[8];
            std::snprintf(b, sizeof b, "%x", base);
            throw StartupError{"--uart=" + u + ": the UART at " + b + " is given twice"};
        }
        chosen[base] = choice;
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

    cards_ = std::make_unique<SerialCards>(
        m, pic_, cfg.serialIrq, cfg.paceBaud,
        [this](std::uint16_t base) -> SerialLine* { return endpoints_.at(base).get(); },
        log_.get());
    kickFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pic_.onRequest([this] { kick(); });
    cards_->onAccess([this] { kick(); });
    m.ports().attach(&pic_, Pic8259::commandPort, 2);
    cards_->attach(m.ports());
    thread_ = std::thread([this] { run(); });
    std::lock_guard lock(hostsMutex);
    hosts[&m] = this;
}

SerialHost* findSerialHost(Machine& m) {
    std::lock_guard lock(hostsMutex);
    auto it = hosts.find(&m);
    return it == hosts.end() ? nullptr : it->second;
}

SerialHost::~SerialHost() {
    {
        std::lock_guard lock(hostsMutex);
        hosts.erase(&m_);
    }
    shutdown();
    if (kickFd_ >= 0) ::close(kickFd_);
}

LineEndpoint* SerialHost::endpoint(std::uint16_t base) {
    auto it = endpoints_.find(base);
    return it == endpoints_.end() ? nullptr : it->second.get();
}

void SerialHost::kick() {
    // The device thread looks at every UART and the 8259 again before it next waits.
    if (onDeviceThread) return;
    if (kickPending_.exchange(true)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(kickFd_, &one, sizeof one);
}

void SerialHost::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    stop_.store(true);
    kickPending_.store(false);
    kick();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(cards_->mutex());
    for (auto& [base, e] : endpoints_) e->close();
    if (log_) log_->close();
}

bool SerialHost::paceToProgram() {
    if (sinceProgress_ < runAhead) return true;
    std::uint64_t p = m_.progress();
    if (p == seenProgress_) {
        // The program may be asleep waiting for news: it must run to take what it was given.
        m_.wake();
        m_.awaitProgress(p, runAheadWaitNs);
        if (stop_.load()) return false;
        p = m_.progress();
    }
    seenProgress_ = p;
    sinceProgress_ = 0;
    return true;
}

bool SerialHost::deliver() {
    int delivered = 0;
    bool waiting = false;
    // A bounded number per pass, so a line that never stops asking cannot starve the endpoints.
    int n = 0;
    for (; n < deliveriesPerPass; ++n) {
        if (!m_.interruptsEnabled()) {
            waiting = pic_.requestPending();
            break;
        }
        if (sinceProgress_ >= runAhead && (!pic_.requestPending() || !paceToProgram())) break;
        auto taken = pic_.acknowledge();
        if (!taken) break;
        if (m_.vector(taken->vector) == nullptr) {
            pic_.maskAndEnd(taken->line);
            continue;
        }
        if (!m_.deliverInterrupt(taken->vector)) {
            pic_.withdraw(taken->line);  // interrupts went off in between
            waiting = true;
            break;
        }
        ++delivered;
        ++sinceProgress_;
        // Half way to the limit the program is woken, so that it is running, not just waking,
        // by the time the limit comes.
        if (sinceProgress_ == runAhead / 2) m_.wake();
        // The handler has emptied the RBR: the next waiting byte moves in and raises the line
        // again, without a round through poll().
        std::lock_guard lock(cards_->mutex());
        cards_->advanceTouched(m_.now());
    }
    if (n == deliveriesPerPass) waiting = pic_.requestPending();
    // Once a pass rather than once a byte: the program looks at what the handlers left.
    if (delivered > 0) m_.wake();
    return waiting;
}

void SerialHost::run() {
    // Signals are the program thread's business.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    onDeviceThread = true;

    std::vector<pollfd> fds;
    std::int64_t lastLogTick = steadyNs();
    bool waitingForIf = false;
    bool storm = false;
    while (!stop_.load()) {
        fds.clear();
        fds.push_back({kickFd_, POLLIN, 0});
        std::int64_t hostNow = steadyNs();
        std::int64_t timeout = 500 * msNs;
        {
            std::lock_guard lock(cards_->mutex());
            for (auto& [base, e] : endpoints_) e->prepare(fds, hostNow, timeout);
            std::int64_t now = m_.now();
            std::int64_t next = cards_->nextEventAt(now);
            if (next >= 0) {
                // On the virtual clock machine time moves only when the program lets it: look at
                // it often while a frame is under way.
                std::int64_t wait = m_.config().virtualClock ? msNs / 2 : next - now;
                timeout = std::min(timeout, std::max<std::int64_t>(wait, 0));
            }
        }
        if (waitingForIf) timeout = std::min(timeout, 5 * msNs);
        if (storm) timeout = 0;
        timespec ts{static_cast<time_t>(timeout / 1'000'000'000),
                    static_cast<long>(timeout % 1'000'000'000)};
        int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (fds[0].revents & POLLIN) != 0) {
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(kickFd_, &v, sizeof v);
            // Down after the read, so a kick from now on writes again and none is left with
            // the flag up and the eventfd empty; what a kicker changed meanwhile without
            // writing is seen under the cards' lock below.
            kickPending_.store(false);
        }
        bool changed = false;
        {
            std::lock_guard lock(cards_->mutex());
            hostNow = steadyNs();
            std::int64_t now = m_.now();
            if (n > 0) {
                for (auto& [base, e] : endpoints_) e->handle(fds, hostNow, now);
            }
            changed = cards_->advanceAll(now);
        }
        if (changed) m_.wake();
        waitingForIf = deliver();
        storm = waitingForIf && m_.interruptsEnabled();
        if (log_ && hostNow - lastLogTick >= 500 * msNs) {
            lastLogTick = hostNow;
            log_->tick();
        }
    }
}

}  // namespace machine
