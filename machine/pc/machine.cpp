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

#include "machine/devices/install.h"
#include "machine/host/paths.h"
#include "machine/host/snapshot.h"
#include "machine/pc/console.h"

namespace machine {

namespace {

Machine* bound = nullptr;
std::thread::id programThread;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Host local time as seconds since the epoch, counted as if local time were UTC.
std::int64_t hostLocalSeconds() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 +
           tm.tm_min * 60 + tm.tm_sec;
}

class NullDisplay : public Display {
  public:
    void present(const ScreenView&) override {}
};

constexpr std::int64_t ms = 1'000'000;

}  // namespace

Machine& current() {
    return *bound;
}
void bind(Machine* m) {
    bound = m;
    programThread = std::this_thread::get_id();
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
    hostStart_ = steadyNs();
    video_.vgaPixels.assign(VideoState::vgaWidth * VideoState::vgaHeight, 0);
    // The screen as DOS leaves it: blank, light grey on black, cursor at the top left.
    for (std::uint16_t seg : {pc::monoSegment, pc::colourSegment}) {
        std::uint8_t* page = segment(seg);
        for (int i = 0; i < 2048; ++i) {
            page[2 * i] = 0x20;
            page[2 * i + 1] = 0x07;
        }
    }
    video_.mode = monoAdapter() ? 0x07 : 0x03;
    video_.cursorShape = monoAdapter() ? 0x0B0C : 0x0607;

    if (cfg_.virtualClock) {
        const LocalDateTime& s = cfg_.virtualStart;
        std::int64_t start = daysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 +
                             s.minute * 60 + s.second;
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
        trace_ = std::fopen(cfg_.tracePorts->c_str(), "w");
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
        script_ = std::make_unique<KeyScript>(KeyScript::parse(text, source));
        std::filesystem::create_directories(cfg_.snapDir, ec);
        if (!std::filesystem::is_directory(cfg_.snapDir, ec)) {
            throw StartupError{"--snap-dir: cannot make " + cfg_.snapDir.string()};
        }
    }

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
    return cfg_.virtualClock ? virtualNow_.load() : steadyNs() - hostStart_;
}

void Machine::spend(std::int64_t nanoseconds) {
    if (nanoseconds <= 0) return;
    if (cfg_.virtualClock) {
        virtualNow_ += nanoseconds;
        return;
    }
    std::int64_t t = steadyNs();
    hostOwedUntil_ = std::max(hostOwedUntil_, t) + nanoseconds;
    // Sleep in slices, so that Ctrl-\ and the display stay alive during a long pause.
    while (hostOwedUntil_ - t > ms) {
        std::int64_t slice = std::min<std::int64_t>(hostOwedUntil_ - t, 20 * ms);
        std::this_thread::sleep_for(std::chrono::nanoseconds(slice));
        tick();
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

void Machine::tick() {
    if (!onProgramThread()) return;
    noteProgress();
    // While the program unwinds, its clean-up (vectors, ports) must still reach the machine.
    if (std::uncaught_exceptions() > 0) return;
    int code = stopCode_.load();
    if (code != noStop) throw ProgramExit{code};
    if (script_ && !scriptDone_) runScript();
    std::int64_t t = steadyNs();
    if (t - lastHostService_ >= 5 * ms) {
        lastHostService_ = t;
        // A bounded batch: a terminal that has hung up answers "quit" for ever.
        for (int n = 0; n < 64; ++n) {
            auto in = display_->pollInput();
            if (!in) break;
            if (in->kind == HostInput::Kind::quit) {
                requestStop(0);
                break;
            }
            keyboard_.push(in->code);
        }
        if (t - lastPresent_ >= 30 * ms) presentNow();
    }
    code = stopCode_.load();
    if (code != noStop) throw ProgramExit{code};
}

void Machine::idle(IdleKind kind) {
    if (onProgramThread()) noteProgress();
    if (activity_.exchange(false)) return;
    bool scripted = script_ && !scriptDone_;
    if (cfg_.virtualClock && scripted) {
        virtualNow_ += ms;
        return;
    }
    presentNow();
    std::int64_t timeout = kind == IdleKind::keyboard ? 50 * ms : 10 * ms;
    if (scripted && waitUntil_ >= 0)
        timeout = std::min(timeout, std::max<std::int64_t>(waitUntil_ - now(), 0));
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {display_->inputFd(), POLLIN, 0}};
    // Either wake() sees this flag up and writes the eventfd, or the check after it sees the
    // activity wake() raised (both sequentially consistent).
    sleeping_.store(true);
    if (activity_.exchange(false)) {
        sleeping_.store(false);
        return;
    }
    std::int64_t before = steadyNs();
    int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(timeout / ms));
    sleeping_.store(false);
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t v;
        [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof v);
    }
    if (cfg_.virtualClock) virtualNow_ += std::max<std::int64_t>(steadyNs() - before, ms);
    lastHostService_ = 0;  // let the next tick take the host input at once
    // The flag is left as it is: raised by a wake() during the poll, it keeps the next idle()
    // from sleeping too, so a wake that came just as the poll returned is not lost.
}

void Machine::wake() {
    // While the flag is up the next idle() returns at once; the eventfd is written only for an
    // idle() that may already be asleep.
    if (activity_.exchange(true)) return;
    if (!sleeping_.load()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void Machine::noteProgress() {
    progress_.fetch_add(1);
    // Both sides use sequentially consistent operations: either the waiter sees the new count
    // before it sleeps, or this side sees the waiter and wakes it.
    if (progressWaiter_.load()) {
        std::lock_guard lock(progressMutex_);
        progressMoved_.notify_all();
    }
}

bool Machine::awaitProgress(std::uint64_t seen, std::int64_t timeoutNs) {
    std::unique_lock lock(progressMutex_);
    progressWaiter_.store(true);
    bool moved = progressMoved_.wait_for(lock, std::chrono::nanoseconds(timeoutNs),
                                         [&] { return progress_.load() != seen; });
    progressWaiter_.store(false);
    return moved;
}

void Machine::requestStop(int exitCode) {
    int expected = noStop;
    stopCode_.compare_exchange_strong(expected, exitCode);
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

void Machine::runScript() {
    const auto& steps = script_->steps;
    while (scriptPos_ < steps.size()) {
        const ScriptStep& s = steps[scriptPos_];
        if (s.kind == ScriptStep::Kind::snap) {
            ++scriptPos_;
            snap(s.name);
        } else if (s.kind == ScriptStep::Kind::wait) {
            if (waitUntil_ < 0) waitUntil_ = now() + s.waitNs;
            if (now() < waitUntil_) return;
            waitUntil_ = -1;
            ++scriptPos_;
        } else {
            return;  // a key waits for the program to ask the keyboard
        }
    }
    scriptDone_ = true;
    snap("final");
    requestStop(0);
}

void Machine::keyboardAsk() {
    if (!script_ || scriptDone_ || !keyboard_.empty()) return;
    if (keyOffered_) {
        // The program took the key and asks again: the script goes on.
        keyOffered_ = false;
        ++scriptPos_;
        runScript();
        if (scriptDone_) return;
    }
    const auto& steps = script_->steps;
    if (scriptPos_ < steps.size() && steps[scriptPos_].kind == ScriptStep::Kind::key) {
        keyboard_.push(steps[scriptPos_].key);
        keyOffered_ = true;
    }
}

bool Machine::deliverInterrupt(std::uint8_t n) {
    if (!interruptsEnabled_.load()) return false;
    pc::InterruptHandler h = vectors_[n].load();
    if (h == nullptr) return false;
    h();
    return true;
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
    lastPresent_ = steadyNs();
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
    ScreenView last = currentView();
    shutdown();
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
        std::fclose(trace_);
        trace_ = nullptr;
        ports_.setTrace(nullptr);
    }
}

}  // namespace machine
