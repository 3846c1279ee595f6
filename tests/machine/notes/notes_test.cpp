// The host's notes on their way from other threads to the display on the program's thread: a post
// raises the host's news as a far end's bytes do (machine_clock.h), so the look at the host that
// follows hands the notes over, a sleeping wait included; the suite runs this under
// ThreadSanitizer with the other tests of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

namespace {

using testing_support::TempDir;

// Keeps every note it is given, and which thread gave it.
class NoteDisplay final : public machine::Display {
  public:
    void present(const machine::ScreenView&) override {}
    void note(std::string_view text) override {
        notes.emplace_back(text);
        if (std::this_thread::get_id() != programThread) offThread = true;
    }
    std::vector<std::string> notes;
    std::thread::id programThread;
    bool offThread = false;
};

// Four threads post while the program waits for keys in the BIOS (a wait that sleeps between
// looks): the display hears the last note of each, on the program's thread, within a second.
TEST(HostNotes, FromFourThreadsReachTheDisplayOnTheProgramsThread) {
    TempDir dir;
    machine::MachineConfig cfg = testing_support::headlessConfig(dir);
    cfg.virtualClock = false;
    auto display = std::make_unique<NoteDisplay>();
    NoteDisplay* shown = display.get();
    machine::Machine m(cfg, machine::linuxHost(), std::move(display));
    std::atomic<bool> allShown{false};
    const int code = m.run([&] {
        shown->programThread = std::this_thread::get_id();
        std::vector<std::thread> posters;
        for (int p = 0; p < 4; ++p) {
            posters.emplace_back([&m, p] {
                for (int i = 1; i <= 200; ++i) {
                    m.notes().post("p" + std::to_string(p),
                                   std::to_string(p) + ":" + std::to_string(i));
                }
            });
        }
        for (std::thread& t : posters) t.join();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            pc::keyAvailable();
            // In the order the posters first came, which is theirs to race for.
            const std::string last = shown->notes.empty() ? "" : shown->notes.back();
            bool all = last.size() == std::string("0:200 · 1:200 · 2:200 · 3:200").size();
            for (int p = 0; p < 4; ++p) {
                all = all && last.find(std::to_string(p) + ":200") != std::string::npos;
            }
            if (all) {
                allShown = true;
                return;
            }
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(allShown) << (shown->notes.empty() ? "no note" : shown->notes.back());
    EXPECT_FALSE(shown->offThread);
}

}  // namespace
