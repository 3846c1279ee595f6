#include "machine/pc/run_session.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace machine {

namespace {
// The stop of the run that has the signals, and the handlers in flight, which putting the
// handlers back waits out.
std::atomic<StopRequest*> signalStop{nullptr};
std::atomic<int> handlersRunning{0};
static_assert(std::atomic<StopRequest*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int sig) {
    const int savedErrno = errno;
    handlersRunning.fetch_add(1);
    if (StopRequest* stop = signalStop.load()) stop->request(128 + sig);
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
}
}  // namespace

RunSession::CaughtSignals::CaughtSignals(StopRequest& stop)
    : previous_(signalStop.exchange(&stop)) {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    sigaction(SIGHUP, &sa, &oldHup_);
}

RunSession::CaughtSignals::~CaughtSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    signalStop.store(previous_);
    // A handler that began before on another thread ends within a system call.
    while (handlersRunning.load() != 0) sched_yield();
}

RunSession::RunSession(StopRequest& stop, Display& display, std::function<void()> shutdown)
    : signals_(stop), shutdown_(std::move(shutdown)) {
    try {
        display.start();
    } catch (...) {
        shutdown_();
        throw;
    }
}

RunSession::~RunSession() {
    shutdown_();
}

}  // namespace machine
