#include "machine/pc/machine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>

#include "machine/boundary/display.h"
#include "machine/boundary/host_clock.h"
#include "machine/boundary/paths.h"
#include "machine/boundary/text_page.h"
#include "machine/pc/console.h"
#include "machine/pc/install.h"

namespace machine {

namespace {

Machine* bound = nullptr;
std::thread::id programThread;

// The steady clock as the kernel last ticked it: a few milliseconds coarse, but it costs no
// clock read, so every boundary can look at it.
std::int64_t coarseSteadyNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Host local time as seconds since the epoch, counted as if local time were UTC.
std::int64_t hostLocalSeconds() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return localSeconds(tm);
}

class NullDisplay : public Display {
  public:
    void present(const ScreenView&) override {}
};

constexpr std::int64_t ms = 1'000'000;

}  // namespace

void blankTextPage(std::uint8_t* page) {
    for (int i = 0; i < text::memoryCells; ++i) {
        page[text::bytesPerCell * i] = 0x20;
        page[text::bytesPerCell * i + 1] = 0x07;
    }
}

void scrollTextPageUp(std::uint8_t* page, std::uint8_t attribute) {
    std::copy(page + text::bytesPerRow, page + text::pageBytes, page);
    for (int c = 0; c < text::columnCount; ++c) {
        page[text::cellAt(text::rowCount - 1, c)] = 0x20;
        page[text::cellAt(text::rowCount - 1, c) + 1] = attribute;
    }
}

Machine& current() {
    return *bound;
}
void bind(Machine* m) {
    bound = m;
    programThread = std::this_thread::get_id();
    if (m != nullptr) m->programThread_ = pthread_self();
}

bool Machine::onProgramThread() const {
    return std::this_thread::get_id() == programThread;
}

Machine::Machine(const MachineConfig& cfg, std::unique_ptr<Display> display)
    : cfg_(cfg),
      memory_(new std::uint8_t[memorySize]()),
      equipment_(cfg.adapter == Adapter::mono ? 0x0030 : 0x0020),
      display_(display ? std::move(display) : std::make_unique<NullDisplay>()) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw StartupError{std::string("machine: eventfd: ") + std::strerror(errno)};
    hostStart_ = steadyNs();
    video_.vgaPixels.assign(VideoState::vgaWidth * VideoState::vgaHeight, 0);
    // The screen as DOS leaves it: blank, light grey on black, cursor at the top left.
    for (std::uint16_t seg : {pc::monoSegment, pc::colourSegment}) blankTextPage(segment(seg));
    video_.mode = monoAdapter() ? 0x07 : 0x03;
    video_.cursorShape = monoAdapter() ? 0x0B0C : 0x0607;

    if (cfg_.virtualClock) {
        const std::int64_t start = localSeconds(cfg_.virtualStart);
        rtc_ = std::make_unique<Rtc>([this, start] { return start + now() / 1'000'000'000; },
                                     std::nullopt);
    } else {
        rtc_ = std::make_unique<Rtc>(hostLocalSeconds, rtcStateFile());
    }

    std::filesystem::path drive = cfg_.driveC.empty() ? defaultDriveC() : cfg_.driveC;
    std::error_code ec;
    if (cfg_.driveC.empty()) std::filesystem::create_directories(drive, ec);
    if (!std::filesystem::is_directory(drive, ec)) {
        throw StartupError{"drive C: " + drive.string() + " is not a folder"};
    }
    files_ = std::make_unique<DosFiles>(drive);

    if (cfg_.tracePorts) {
        trace_ = std::fopen(cfg_.tracePorts->c_str(), "we");
        if (trace_ == nullptr) {
            throw StartupError{"--trace-ports: cannot write " + cfg_.tracePorts->string() + ": " +
                               std::strerror(errno)};
        }
        ports_.setTrace(trace_);
    }

    if (cfg_.keys || !cfg_.keysText.empty()) {
        std::string text = cfg_.keysText;
        std::string source = "keys";
        if (cfg_.keys) {
            std::ifstream in(*cfg_.keys, std::ios::binary);
            if (!in) throw StartupError{"--keys: cannot read " + cfg_.keys->string()};
            text.assign(std::istreambuf_iterator<char>(in), {});
            source = cfg_.keys->string();
        }
        script_ = std::make_unique<ScriptPlayer>(*this, KeyScript::parse(text, source),
                                                 cfg_.scriptTimeoutNs);
        std::filesystem::create_directories(cfg_.snapDir, ec);
        if (!std::filesystem::is_directory(cfg_.snapDir, ec)) {
            throw StartupError{"--snap-dir: cannot make " + cfg_.snapDir.string()};
        }
    }

    // The 8259 is on the board, with the mask the BIOS leaves.
    ports_.attach(&pic_, Pic8259::commandPort, 2);
    installGraphics(*this);
    if (cfg_.adcCard) installAdcCard(*this);
    if (cfg_.serialCards) installSerialCards(*this);
}

Machine::~Machine() {
    shutdown();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (bound == this) bound = nullptr;
}

std::int64_t Machine::now() const {
    return cfg_.virtualClock ? virtualNow_.load(std::memory_order_relaxed)
                             : steadyNs() - hostStart_;
}

std::int64_t Machine::coarseNow() const {
    return cfg_.virtualClock ? virtualNow_.load(std::memory_order_relaxed)
                             : coarseSteadyNs() - hostStart_;
}

void Machine::spend(std::int64_t nanoseconds) {
    if (nanoseconds <= 0) return;
    if (cfg_.virtualClock) {
        // Time moves to the end of the delay in steps that stop at each device event, so a frame
        // that ends in the middle of a delay raises its interrupt there.
        const std::int64_t target = virtualNow_.load(std::memory_order_relaxed) + nanoseconds;
        while (true) {
            std::int64_t t = virtualNow_.load(std::memory_order_relaxed);
            std::int64_t step = target;
            if (nextEvent_ > t && nextEvent_ < step) step = nextEvent_;
            const std::int64_t wait = scriptWaitUntil();
            if (wait > t && wait < step) step = wait;
            // While an until waits for a far end, the virtual clock runs at the host's pace.
            const bool until = script_ && script_->untilActive();
            if (until) waitHost(steadyNs() + std::min<std::int64_t>(step - t, 20 * ms));
            if (until && step - t > 20 * ms) step = t + 20 * ms;
            virtualNow_.store(step, std::memory_order_relaxed);
            boundary();
            if (step >= target) return;
        }
    }
    std::int64_t t = steadyNs();
    hostOwedUntil_ = std::max(hostOwedUntil_, t) + nanoseconds;
    // Sleep in slices, so that Ctrl-\, the display and the devices stay alive during a long
    // pause; a device event or news from the host ends a slice early.
    while (hostOwedUntil_ - t > ms) {
        std::int64_t until = std::min(hostOwedUntil_, t + 20 * ms);
        if (nextEvent_ != never) until = std::min(until, std::max(machineToHost(nextEvent_), t));
        waitHost(until);
        boundary();
        t = steadyNs();
    }
}

void Machine::settle() {
    if (cfg_.virtualClock) return;
    for (std::int64_t t = steadyNs(); hostOwedUntil_ > t; t = steadyNs()) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(hostOwedUntil_ - t));
    }
}

void Machine::spendIterations(std::uint32_t iterations) {
    spend(static_cast<std::int64_t>(iterations) * 1'000'000 /
          std::max<std::uint32_t>(cfg_.speed, 1));
}

void Machine::exitProgram(ProgramExit e) {
    exiting_ = true;
    throw e;
}

void Machine::serviceHost() {
    int code = stopCode_.load(std::memory_order_relaxed);
    if (code != noStop) exitProgram(ProgramExit{code});
    // The host is looked at every 64 boundaries, and at the first after a sleep: a clock read at
    // every boundary would cost a stream of bytes more than the bytes themselves.
    bool hostDue = hostCheckDue_ || (boundaries_ & 63) == 0;
    std::int64_t t = 0;
    if (hostDue) {
        hostCheckDue_ = false;
        t = coarseSteadyNs();
        hostDue = t - lastHostService_ >= 5 * ms;
    }
    if (script_) script_->atBoundary(t);
    if (hostDue) {
        lastHostService_ = t;
        // A bounded batch: a terminal that has hung up answers "quit" for ever.
        for (int n = 0; n < 256; ++n) {
            auto in = display_->pollInput();
            if (!in) break;
            if (in->kind == HostInput::Kind::quit) {
                requestStop(0);
                break;
            }
            // A paste of any length waits here, not in the BIOS buffer's 15 slots.
            hostKeys_.push_back(in->code);
        }
        if (t - lastPresent_ >= 30 * ms) presentNow();
        if (noteSource_ != nullptr) {
            std::string note = noteSource_();
            if (!note.empty()) logNote(note);
        }
    }
    code = stopCode_.load(std::memory_order_relaxed);
    if (code != noStop) exitProgram(ProgramExit{code});
}

bool Machine::boundarySlow() {
    if (!onProgramThread()) return false;
    // While the program unwinds, its clean-up (vectors, ports) must still reach the machine, and
    // no handler runs in the middle of it.
    const bool unwinding = exiting_ && std::uncaught_exceptions() > 0;
    if (!unwinding) serviceHost();
    bool moved = false;
    if (activity_.load(std::memory_order_relaxed) || nextEvent_ != never) {
        std::int64_t t = now();
        if (t >= nextEvent_ || activity_.load(std::memory_order_relaxed)) {
            // Down before the devices look at the lines (an exchange orders the looks after it):
            // news that comes meanwhile raises it again for the next boundary.
            activity_.exchange(false);
            updateDevices(t);
            moved = true;
        }
    }
    if (!unwinding && interruptsEnabled_ && pic_.requestPending()) moved = takeInterrupt() || moved;
    return moved;
}

void Machine::updateDevices(std::int64_t t) {
    nextEvent_ = never;
    for (TimedDevice* d : timed_) d->advanceTo(t);
    for (TimedDevice* d : timed_) {
        std::int64_t e = d->nextEventAt(t);
        if (e >= 0) scheduleAt(e);
    }
}

void Machine::addTimedDevice(TimedDevice* d) {
    timed_.push_back(d);
    scheduleAt(0);
}

void Machine::removeTimedDevice(TimedDevice* d) {
    timed_.erase(std::remove(timed_.begin(), timed_.end(), d), timed_.end());
}

namespace {
// The processor's side of taking an interrupt: the flag off and the line marked busy while the
// handler runs, both put back however it ends.
struct HandlerFrame {
    bool& flag;
    std::uint8_t& running;
    bool wasEnabled;
    std::uint8_t bit;
    HandlerFrame(bool& f, std::uint8_t& r, std::uint8_t b)
        : flag(f), running(r), wasEnabled(f), bit(b) {
        flag = false;
        running |= bit;
    }
    ~HandlerFrame() {
        flag = wasEnabled;
        running = static_cast<std::uint8_t>(running & ~bit);
    }
    HandlerFrame(const HandlerFrame&) = delete;
    HandlerFrame& operator=(const HandlerFrame&) = delete;
};
}  // namespace

bool Machine::takeInterrupt() {
    auto line = pic_.deliverable();
    if (!line) return false;
    const auto bit = static_cast<std::uint8_t>(1u << *line);
    // A handler that ended its interrupt and goes on is not entered again on top of itself: the
    // next request waits until it has returned.
    if ((handlersRunning_ & bit) != 0) return false;
    auto taken = pic_.acknowledge();
    pc::InterruptHandler h = vectors_[taken->vector];
    if (h == nullptr) {
        pic_.maskAndEnd(taken->line);
        return true;
    }
    HandlerFrame frame(interruptsEnabled_, handlersRunning_, bit);
    h();
    return true;
}

bool Machine::deliverInterrupt(std::uint8_t n) {
    if (!interruptsEnabled_) return false;
    pc::InterruptHandler h = vectors_[n];
    if (h == nullptr) return false;
    HandlerFrame frame(interruptsEnabled_, handlersRunning_, 0);
    h();
    return true;
}

void Machine::waitHost(std::int64_t deadline) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {display_->inputFd(), POLLIN, 0}};
    // Either hostNews() sees this flag up and writes the eventfd, or the check after it sees the
    // news it raised (both sequentially consistent).
    sleeping_.store(true);
    if (activity_.load() || stopCode_.load() != noStop) {
        sleeping_.store(false);
        return;
    }
    std::int64_t wait = std::max<std::int64_t>(deadline - steadyNs(), 0);
    timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    int n = ::ppoll(fds, fds[1].fd >= 0 ? 2 : 1, &ts, nullptr);
    sleeping_.store(false);
    if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "%s: ppoll: %s\n", cfg_.programName.c_str(), std::strerror(errno));
        requestStop(1);
        return;
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t v;
        [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof v);
    }
    hostCheckDue_ = true;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) lastHostService_ = 0;  // take the input at once
}

void Machine::idle(IdleKind kind) {
    // The first step of the wait is a boundary: what came meanwhile is taken before sleeping.
    if (boundary()) return;
    const bool scripted = script_ && !script_->done();
    const std::int64_t wait = scriptWaitUntil();
    std::int64_t t = now();
    if (cfg_.virtualClock && scripted && !script_->untilActive()) {
        // Nothing outside waits on a scripted run: time moves on to the next event, at most a
        // millisecond.
        std::int64_t step = t + ms;
        if (nextEvent_ > t && nextEvent_ < step) step = nextEvent_;
        if (wait > t && wait < step) step = wait;
        virtualNow_.store(step, std::memory_order_relaxed);
        boundary();
        return;
    }
    presentNow();
    std::int64_t timeout = kind == IdleKind::keyboard ? 50 * ms : 10 * ms;
    if (nextEvent_ != never) timeout = std::min(timeout, std::max<std::int64_t>(nextEvent_ - t, 0));
    if (scripted && wait >= 0) timeout = std::min(timeout, std::max<std::int64_t>(wait - t, 0));
    std::int64_t before = steadyNs();
    waitHost(before + timeout);
    if (cfg_.virtualClock) {
        std::int64_t step = std::max<std::int64_t>(steadyNs() - before, ms);
        if (nextEvent_ > t && nextEvent_ < t + step) step = nextEvent_ - t;
        virtualNow_.store(t + step, std::memory_order_relaxed);
    }
    boundary();
}

void Machine::hostNews() {
    // While the flag is up the next boundary brings the devices up to date; the eventfd is
    // written only for an idle wait that may already be asleep.
    if (activity_.exchange(true)) return;
    if (!sleeping_.load()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void Machine::logNote(std::string_view text) {
    for (auto& d : devices_) d->logNote(text);
}

void Machine::requestStop(int exitCode) {
    int expected = noStop;
    stopCode_.compare_exchange_strong(expected, exitCode);
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void Machine::keyboardAsk() {
    while (!hostKeys_.empty() && keyboard_.push(hostKeys_.front())) hostKeys_.pop_front();
    if (script_) script_->ask(keyboard_);
}

AnsiConsole& Machine::console() {
    if (!console_) console_ = std::make_unique<AnsiConsole>(*this);
    return *console_;
}

ScreenView Machine::currentView() {
    ScreenView v;
    v.cursorRow = video_.cursorRow;
    v.cursorColumn = video_.cursorColumn;
    v.cursorVisible = (video_.cursorShape & 0x2000) == 0;
    v.cursorStart = static_cast<std::uint8_t>((video_.cursorShape >> 8) & 0x1F);
    v.cursorEnd = static_cast<std::uint8_t>(video_.cursorShape & 0x1F);
    if (monoAdapter()) {
        if (monoSource_ != nullptr && monoSource_->currentView(v)) return v;
        v.kind = ScreenView::Kind::text;
        v.cells = segment(pc::monoSegment);
        v.mono = true;
        return v;
    }
    if (video_.mode == 0x12) {
        v.kind = ScreenView::Kind::graphics;
        v.width = VideoState::vgaWidth;
        v.height = VideoState::vgaHeight;
        v.pixels = video_.vgaPixels.data();
        v.palette = textPalette();
        v.generation = video_.vgaGeneration;
        v.glyphs = video_.vgaGlyphs.data();
        v.glyphColumns = VideoState::vgaTextColumns;
        v.glyphRows = VideoState::vgaTextRows;
        v.cursorVisible = false;
        return v;
    }
    v.kind = ScreenView::Kind::text;
    v.cells = segment(pc::colourSegment);
    return v;
}

void Machine::presentNow() {
    display_->present(currentView());
    lastPresent_ = coarseSteadyNs();
}

void Machine::snap(const std::string& name) {
    writeSnapshot(cfg_.snapDir / name, currentView(), textPage(), monoAdapter());
}

namespace {
Machine* signalMachine = nullptr;
extern "C" void onStopSignal(int sig) {
    if (signalMachine != nullptr) signalMachine->requestStop(128 + sig);
}
}  // namespace

int Machine::run(void (*entry)()) {
    bind(this);
    signalMachine = this;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{}, oldHup{};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGHUP, &sa, &oldHup);
    auto restoreSignals = [&] {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
        signalMachine = nullptr;
    };
    int code = 0;
    bool byProgram = false;
    try {
        display_->start();
        presentNow();
        entry();
    } catch (const ProgramExit& e) {
        code = e.code;
        byProgram = e.byProgram;
    } catch (...) {
        shutdown();
        restoreSignals();
        throw;
    }
    // A scripted run leaves its last snapshot however it ends.
    if (byProgram && script_) script_->programEnded();
    ScreenView last = currentView();
    shutdown();
    // A log that lost rows is named once the run is over; the run then ends with status 4.
    std::vector<std::string> failures;
    for (auto& d : devices_) failures.push_back(d->logFailure());
    if (cfg_.tracePorts)
        failures.push_back(traceHealth_.report("port trace", *cfg_.tracePorts, "lines"));
    for (const std::string& f : failures) {
        if (f.empty()) continue;
        endMessages_.push_back(f);
        if (code == 0) code = 4;
    }
    if (byProgram && last.kind == ScreenView::Kind::text) display_->leaveText(last);
    restoreSignals();
    return code;
}

void Machine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) (*it)->shutdown();
    if (files_) files_->closeAll();
    display_->stop();
    if (trace_ != nullptr) {
        traceHealth_.wrote(ports_.takeTraceLines());
        traceHealth_.flush(trace_);
        ports_.setTrace(nullptr);
        traceHealth_.close(trace_);
        trace_ = nullptr;
    }
}

}  // namespace machine
