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
    bool hostInputWhole() const override { return true; }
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

// News while the clock's wait sleeps, told from another thread once it is asleep in the kernel.
void tellOnceAsleep(machine::MachineClock& clock, const std::atomic<pid_t>& sleeper,
                    std::atomic<std::int64_t>& toldAt) {
    testing_support::waitFor(
        [&] { return sleeper != 0 && clock.sleeping() && threadState(sleeper) == 'S'; }, 5s);
    toldAt = machine::steadyNs();
    clock.hostNews();
}

TEST(MachineClock, NewsSoonAfterAWakeUpIsHeldToTheFramesEndAndNotLost) {
    using machine::MachineClock;
    StillMachine still;
    MachineClock clock(still, false, 1000, "clock_test");
    const std::atomic<pid_t> self{gettid()};
    // An idle wait that news ends: a display frame begins where it ends.
    std::atomic<std::int64_t> firstNews{-1};
    const std::int64_t idleStart = machine::steadyNs();
    std::thread first([&] { tellOnceAsleep(clock, self, firstNews); });
    clock.idle(MachineClock::IdleKind::keyboard);
    first.join();
    clock.updateDevicesIfDue();  // the boundary takes the news
    // The frame began no sooner than the news came (or than the idle wait's own end).
    const std::int64_t frameEnd =
        std::min(firstNews.load(), idleStart + MachineClock::longestSleep) +
        MachineClock::displayFrame;
    // News for the next wait: it wakes at the frame's end, not before it and not at its own
    // deadline far after.
    std::atomic<std::int64_t> secondNews{-1};
    std::thread second([&] { tellOnceAsleep(clock, self, secondNews); });
    const std::int64_t start = machine::steadyNs();
    clock.waitHost(start + std::chrono::nanoseconds(10s).count());
    const std::int64_t end = machine::steadyNs();
    second.join();
    EXPECT_GE(end, frameEnd);
    EXPECT_LT(end - start, std::chrono::nanoseconds(5s).count());
    EXPECT_TRUE(clock.newsPending());
    EXPECT_FALSE(still.failed);
}

}  // namespace
