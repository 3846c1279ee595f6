// One run of a program: the stop signals caught for it, the display taken, and on every way out
// (the program's end, a stop, an exception) the machine shut down and the signals' handlers put
// back as they were.
#pragma once

#include <csignal>
#include <functional>

#include "machine/boundary/display.h"
#include "machine/pc/stop_request.h"

namespace machine {

class RunSession {
  public:
    // SIGINT, SIGTERM and SIGHUP each stop the run with status 128 + N; then the display is
    // started. shutdown puts the machine down: the devices, the files, the display.
    RunSession(StopRequest& stop, Display& display, std::function<void()> shutdown);
    // Shuts the machine down (once; see shutdown) and puts the handlers back.
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

  private:
    // The handlers, put back by the destructor, which returns only once no handler can reach
    // the stop any more; the handler reads only the atomic that points at the stop of the run
    // that caught it, and asks for the stop (an atomic exchange and a write to an eventfd).
    class CaughtSignals {
      public:
        explicit CaughtSignals(StopRequest& stop);
        ~CaughtSignals();
        CaughtSignals(const CaughtSignals&) = delete;
        CaughtSignals& operator=(const CaughtSignals&) = delete;

      private:
        StopRequest* previous_;
        struct sigaction oldInt_ {
        }, oldTerm_{}, oldHup_{};
    };

    CaughtSignals signals_;
    std::function<void()> shutdown_;
};

}  // namespace machine
