// The machine clock on its own, pacing a stand-in for the machine: how a sleeping wait ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "machine/common/host_clock.h"
#include "machine/pc/machine_clock.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;

// A machine with nothing to do at its boundaries, no host input and no script.
class StillMachine final : public machine::MachineClock::Paced {
  public:
    bool runBoundary() override { return false; }
    void showScreen() override {}
    int hostInputFd() override { return -1; }
    void sleepEnded(bool) override { ++wakes; }
    void waitFailed() override { failed = true; }
    bool stopPending() const override { return false; }
    Script script() const override { return {}; }

    std::atomic<int> wakes{0};
    std::atomic<bool> failed{false};
};

// The state of one thread of this process as the kernel shows it: 'S' while it sleeps.
char threadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    const std::size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

TEST(MachineClock, AWaitOnTheHostEndsAtOnceForNewsOrAStop) {
    struct Case {
        const char* name;
        bool beforeSleep;  // the news comes before the wait begins, else once it sleeps
        bool stop;         // a stop's wake instead of news for a device
    };
    const Case cases[] = {
        {"news while it sleeps", false, false},
        {"news before it sleeps", true, false},
        {"a stop while it sleeps", false, true},
    };
    // Far longer than a wake on a loaded machine can take, far shorter than the wait.
    constexpr auto bound = 5s;
    constexpr auto wait = 10s;
    for (const Case& c : cases) {
        StillMachine still;
        machine::MachineClock clock(still, false, 1000, "clock_test");
        auto tell = [&] { c.stop ? clock.wake() : clock.hostNews(); };
        if (c.beforeSleep) tell();
        std::atomic<pid_t> sleeper{0};
        std::atomic<std::int64_t> slept{-1};
        std::thread waiter([&] {
            sleeper = gettid();
            const std::int64_t start = machine::steadyNs();
            clock.waitHost(start + std::chrono::nanoseconds(wait).count());
            slept = machine::steadyNs() - start;
        });
        if (!c.beforeSleep) {
            // Only once the wait is asleep in the kernel, past its own look for news.
            EXPECT_TRUE(testing_support::waitFor(
                [&] {
                    return slept >= 0 ||
                           (sleeper != 0 && clock.sleeping() && threadState(sleeper) == 'S');
                },
                bound))
                << c.name;
            EXPECT_LT(slept, 0) << c.name << ": the wait ended before anything came";
            tell();
        }
        waiter.join();
        EXPECT_LT(slept, std::chrono::nanoseconds(bound).count()) << c.name;
        EXPECT_FALSE(clock.sleeping()) << c.name;
        EXPECT_FALSE(still.failed) << c.name;
        // News stays up for the next boundary, whether or not the wait slept.
        EXPECT_EQ(clock.newsPending(), !c.stop) << c.name;
    }
}

}  // namespace
