// The configuration file or drive C goes wrong while tazvel runs, between the start (which
// loaded the file) and a save: the save says "file not found", touches nothing, and the settings
// in memory survive, so a save after the fault is mended writes them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "machine/devices/port_device.h"
#include "machine/pc/machine.h"
#include "tazvel/settings/settings_fields.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"
#include "tests/tazvel/shell/tazvel_run.h"

using namespace testing_support;
using namespace tazvel_test;
namespace fs = std::filesystem;
using tazvel::SettingsBlock;

namespace {

// Stands in the A/D card's slot and does one thing to the host at the first port access of
// each visit of the numeric screen (a visit: accesses with less than two seconds between them).
// That is how a test reaches into the middle of a run on the virtual clock.
class HostEvents : public machine::PortDevice, public machine::Device {
  public:
    explicit HostEvents(std::vector<std::function<void()>> events) : events_(std::move(events)) {}
    std::uint8_t in(std::uint16_t) override {
        happen();
        return 0xFF;
    }
    void out(std::uint16_t, std::uint8_t) override { happen(); }

  private:
    void happen() {
        const std::int64_t t = machine::current().now();
        if (last_ < 0 || t - last_ > 2'000'000'000) {
            if (next_ < events_.size()) events_[next_]();
            ++next_;
        }
        last_ = t;
    }
    std::vector<std::function<void()>> events_;
    std::size_t next_ = 0;
    std::int64_t last_ = -1;
};

constexpr std::uint16_t cardBase = 0x278;  // the port the delivered settings name

// Permissions bind no one who runs as root: a run whose faults are permissions goes to a child
// that gives root up (the folder is handed to nobody first).
void dropRootFor(const fs::path& dir) {
    if (geteuid() != 0) return;
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) _exit(3);
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) _exit(3);
    if (lchown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) _exit(3);
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
}

// Runs tazvel in a child process with the events on the bus; answers its exit status.
int runWithEvents(const TempDir& dir, const std::string& keys,
                  std::vector<std::function<void()>> events) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dropRootFor(dir.path());
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.keysText = keys;
        int code = 4;
        try {
            machine::Machine m(cfg, machine::linuxHost());
            auto& d = m.addDevice<HostEvents>(std::move(events));
            m.ports().replace(&d, cardBase, 6);
            code = m.run(tazvel::tazvelMain);
        } catch (...) {
            code = 5;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Settings changed in memory first (test count 42, chart channel 7), then: the numeric screen
// (the fault happens), a save, the numeric screen again after a pause (the fault is mended),
// another save.
const std::string faultScript =
    "Esc Enter Down Down Enter \"42\" Enter \"x\" \"y\" Esc "  // test count, in memory
    "Down Down Enter \"7\" Enter \"x\" "                       // chart channel; afresh
    "Down Down Down Enter wait 0.2 \"x\" "                     // numeric screen: the fault
    "Down Down Enter \"y\" snap failed Enter snap menu "       // save; afresh
    "wait 3 Down Down Down Enter wait 0.2 \"x\" "              // numeric screen: mended
    "Down Down Enter \"y\" snap saved Enter";

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string n = fs::relative(e.path(), dir).string();
        if (e.is_directory()) n += "/";
        names.insert(n);
    }
    return names;
}

struct FaultCase {
    const char* name;
    std::function<void(const fs::path&c, const fs::path&file)> fault, mend;
    // What drive C holds while the fault stands (the first save must leave it so).
    std::set<std::string> driveDuringFault;
};

std::vector<FaultCase> faultCases() {
    using P = const fs::path&;
    const std::string delivered = imageOf(tazvel::defaultSettings());
    return {
        {"file deleted",
         [](P, P file) { fs::remove(file); },
         [delivered](P, P file) { writeFile(file, delivered); },
         {}},
        {"file made read-only",
         [](P, P file) { fs::permissions(file, fs::perms::owner_read | fs::perms::group_read); },
         [](P, P file) { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); },
         {"TAZVEL.CFG"}},
        {"file replaced by a folder",
         [](P, P file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         [delivered](P, P file) {
             fs::remove(file);
             writeFile(file, delivered);
         },
         {"TAZVEL.CFG/"}},
        {"drive C read-only",
         [](P c, P file) {
             fs::permissions(file, fs::perms::owner_read);
             fs::permissions(c, fs::perms::owner_read | fs::perms::owner_exec);
         },
         [](P c, P file) {
             fs::permissions(c, fs::perms::owner_all);
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         },
         {"TAZVEL.CFG"}},
    };
}

TEST(SaveFaults, FileNotFoundNothingTouchedNothingLost) {
    for (const FaultCase& fc : faultCases()) {
        SCOPED_TRACE(fc.name);
        TempDir dir;
        const fs::path file = configFile(dir);
        const fs::path c = dir / "c";
        const std::string delivered = imageOf(tazvel::defaultSettings());
        writeFile(file, delivered);
        writeFile(dir / "beside", "keep");
        // The second event sees what the failed save left before it mends the fault; it runs in
        // the child, so it writes what it saw beside drive C for this process to read.
        const int code = runWithEvents(
            dir, faultScript,
            {[&] { fc.fault(c, file); },
             [&] {
                 std::string seen;
                 for (const std::string& n : listing(c)) seen += n + "\n";
                 writeFile(dir / "seen", seen);
                 writeFile(
                     dir / "unchanged",
                     !fs::is_regular_file(file) || readFile(file) == delivered ? "yes" : "no");
                 fc.mend(c, file);
             }});
        ASSERT_EQ(code, 0);
        RunResult r;
        r.snapDir = dir.path();
        // The events ran in the child; what they saw is read back from the file system and
        // the snapshots, which the child left.
        EXPECT_EQ(r.cells("failed", 15, 35, 16), "file not found  ");
        EXPECT_EQ(r.cells("saved", 15, 35, 16), "Config save ok !");
        EXPECT_EQ(readFile(dir / "beside"), "keep");
        std::string want;
        for (const std::string& n : fc.driveDuringFault) want += n + "\n";
        EXPECT_EQ(readFile(dir / "seen"), want);
        EXPECT_EQ(readFile(dir / "unchanged"), "yes");

        const SettingsBlock saved = blockOf(readFile(file));
        EXPECT_EQ(readFile(file).size(), sizeof(SettingsBlock));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.testCount.text), 5), "   42");
        EXPECT_EQ(saved.chartChannel, 7);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.chartChannelText.text), 2), " 7");
        // Everything the user did not change is as delivered.
        const SettingsBlock defaults = tazvel::defaultSettings();
        for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
            if (f.kind != tazvel::FieldKind::setting && f.kind != tazvel::FieldKind::fixed)
                continue;
            const std::string name(f.name);
            if (name.rfind("testCount", 0) == 0 || name.rfind("chartChannel", 0) == 0) continue;
            EXPECT_EQ(
                std::memcmp(reinterpret_cast<const std::uint8_t*>(&saved) + f.offset,
                            reinterpret_cast<const std::uint8_t*>(&defaults) + f.offset, f.size),
                0)
                << f.name;
        }
    }
}

}  // namespace
