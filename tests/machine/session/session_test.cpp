// The run session: the stop signals are the run's while it lasts, and the handlers that were
// there before are back however it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

namespace {

using testing_support::TempDir;

// Does nothing when called; the test only compares its address, to tell whether its own handler is
// the one in place.
extern "C" void markerHandler(int) {}

// A display that fails where asked: when the run takes it, or when the run leaves the
// program's last page on it.
class FailingDisplay final : public machine::Display {
  public:
    enum class Fault { none, start, leaveText };
    explicit FailingDisplay(Fault fault) : fault_(fault) {}
    void start() override {
        if (fault_ == Fault::start) throw std::runtime_error("cannot take the terminal");
    }
    void present(const machine::ScreenView&) override {}
    void leaveText(const machine::ScreenView&) override {
        if (fault_ == Fault::leaveText) throw std::runtime_error("cannot leave the page");
    }

  private:
    Fault fault_;
};

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Passing a null new action makes sigaction report the current handler without changing it.
void (*handlerOf(int sig))(int) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(RunSession, TheStopSignalsAreTheRunsAndTheOldHandlersComeBackOnEveryWayOut) {
    // The checks treat returns and status alike, comparing the result with Case::status; only
    // throws changes what is expected.
    enum class End { returns, status, throws };
    using Fault = FailingDisplay::Fault;
    struct Case {
        const char* name;
        std::function<void()> program;
        Fault fault;
        End end;
        int status;
    };
    const Case cases[] = {
        {"the program returns", [] {}, Fault::none, End::returns, 0},
        {"the program exits", [] { pc::dosExit(7); }, Fault::none, End::status, 7},
        {"a stop from outside",
         [] {
             machine::current().requestStop(5);
             pc::keyAvailable();
         },
         Fault::none, End::status, 5},
        {"a signal",
         [] {
             // raise returns only after the handler has run, so the signal has already been
             // handled when keyAvailable is called. With SIGTERM being 15, the expected status is
             // 143.
             std::raise(SIGTERM);
             pc::keyAvailable();
         },
         Fault::none, End::status, 128 + SIGTERM},
        {"the program throws", [] { throw std::runtime_error("program fault"); }, Fault::none,
         End::throws, 0},
        {"the display cannot be taken", [] {}, Fault::start, End::throws, 0},
        // After the program has ended, outside anything the program's own code could catch.
        {"the last page cannot be left", [] { pc::dosExit(0); }, Fault::leaveText, End::throws, 0},
    };
    for (const Case& c : cases) {
        struct sigaction marker {};
        marker.sa_handler = markerHandler;
        sigemptyset(&marker.sa_mask);
        struct sigaction before[3]{};
        // Every case starts from the marker, and before[i] keeps what stopSignals[i] had, for the
        // restore at the end of the loop. The literal 3 here and in before must match the length
        // of stopSignals.
        for (int i = 0; i < 3; ++i) sigaction(stopSignals[i], &marker, &before[i]);
        TempDir dir;
        machine::MachineConfig cfg = testing_support::headlessConfig(dir);
        // No case expects -1, so a status that was never assigned cannot pass for a real one.
        int status = -1;
        bool threw = false;
        // caughtDuring can only go from true to false, so it stays true if the program never
        // starts; ran covers that case.
        bool caughtDuring = true, ran = false;
        {
            // The enclosing block destroys the machine before the checks, so the handlers are read
            // after both run and the destructor have finished.
            machine::Machine m(cfg, machine::linuxHost(),
                               std::make_unique<FailingDisplay>(c.fault));
            auto program = [&] {
                ran = true;
                for (int sig : stopSignals)
                    caughtDuring = caughtDuring && handlerOf(sig) != markerHandler;
                c.program();
            };
            try {
                status = m.run(program);
            } catch (...) {
                threw = true;
            }
        }
        EXPECT_EQ(ran, c.fault != Fault::start) << c.name;
        EXPECT_TRUE(caughtDuring) << c.name;
        EXPECT_EQ(threw, c.end == End::throws) << c.name;
        // After a throw status is still -1, and the 0 in those table rows is only a filler.
        if (c.end != End::throws) {
            EXPECT_EQ(status, c.status) << c.name;
        }
        for (int sig : stopSignals) {
            EXPECT_EQ(handlerOf(sig), markerHandler) << c.name << ": signal " << sig;
        }
        // The checks above are EXPECT, which carry on after a failure; an ASSERT would return
        // early and leave the marker installed for later tests.
        for (int i = 0; i < 3; ++i) sigaction(stopSignals[i], &before[i], nullptr);
    }
}

}  // namespace
