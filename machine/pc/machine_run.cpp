// The run session: the program on this thread, ended by itself, by a stop or by a signal, and
// the machine shut down the same way on every way out.
#include "machine/pc/machine.h"

#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "machine/pc/console.h"

namespace machine {

namespace {

// What the stop handler reaches: the run's stop code and its idle wait's eventfd, published
// while a StopSignals lives, and the handlers in flight, which its destructor waits out.
std::atomic<std::atomic<int>*> stopTarget{nullptr};
std::atomic<int> stopNone{0}, stopWakeFd{-1}, stopHandlersRunning{0};
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int sig) {
    const int savedErrno = errno;
    stopHandlersRunning.fetch_add(1);
    if (std::atomic<int>* code = stopTarget.load()) {
        int expected = stopNone.load();
        code->compare_exchange_strong(expected, 128 + sig);
        const int fd = stopWakeFd.load();
        if (fd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
        }
    }
    stopHandlersRunning.fetch_sub(1);
    errno = savedErrno;
}

// SIGINT, SIGTERM and SIGHUP end the run with status 128 + N while an object of this class
// lives; its destructor puts the handlers that were there back, on every way out of the run,
// and returns only once no handler can touch the machine any more.
class StopSignals {
  public:
    StopSignals(std::atomic<int>& stopCode, int none, int wakeFd) {
        stopNone.store(none);
        stopWakeFd.store(wakeFd);
        stopTarget.store(&stopCode);
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &sa, &old_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &old_[i], nullptr);
        stopTarget.store(nullptr);
        stopWakeFd.store(-1);
        // A handler that began before on another thread ends within a system call.
        while (stopHandlersRunning.load() != 0) sched_yield();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 3> signals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> old_{};
};

}  // namespace

void Machine::exitProgram(ProgramExit e) {
    exiting_ = true;
    throw e;
}

void Machine::requestStop(int exitCode) {
    int expected = noStop;
    stopCode_.compare_exchange_strong(expected, exitCode);
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
}

int Machine::run(void (*entry)()) {
    bind(this);
    const StopSignals signals(stopCode_, noStop, wakeFd_);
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
    failures.push_back(snapFailure_);
    for (const std::string& f : failures) {
        if (f.empty()) continue;
        endMessages_.push_back(f);
        if (code == 0) code = 4;
    }
    for (auto& d : devices_) {
        for (std::string& n : d->endNotes()) endMessages_.push_back(std::move(n));
    }
    if (byProgram && last.kind == ScreenView::Kind::text) display_->leaveText(last);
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
