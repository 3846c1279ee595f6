#include "machine/pc/run_session.h"

#include <atomic>
#include <utility>

namespace machine {

namespace {
std::atomic<StopRequest*> signalStop{nullptr};
static_assert(std::atomic<StopRequest*>::is_always_lock_free);

extern "C" void onStopSignal(int sig) {
    if (StopRequest* stop = signalStop.load()) stop->request(128 + sig);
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
