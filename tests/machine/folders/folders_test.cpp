// Where the machine keeps its things on the host when the user has no home, and how its state
// file is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/devices/rtc.h"
#include "machine/host/folders/paths.h"
#include "machine/host/folders/xdg_folders.h"
#include "tests/support/run.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// HOME and the XDG folders unset, the temporary folder one of the test's own.
class NoHome : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
            const char* v = std::getenv(name);
            // The value is copied before unsetenv can invalidate the pointer. An empty optional
            // means the variable was unset, which is not the same as set to nothing.
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        // Comes after the loop, which unsets TMPDIR too. dir itself was made before SetUp, under
        // the user's own setting.
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit these
    // changes.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    std::filesystem::path mine() const { return dir / ("dospc-" + std::to_string(getuid())); }

    TempDir dir;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Not a shared folder such as /tmp/.local, where anyone may have put a link before us.
TEST_F(NoHome, TheMachinesFilesGoToAFolderOfThisUsersOwn) {
    // Asking for the path also creates the folder, which the checks below rely on.
    EXPECT_EQ(machine::rtcStateFile(), mine() / "rtc-offset");
    EXPECT_EQ(machine::defaultDriveC(), mine() / "drive-c");
    struct stat st {};
    // lstat looks at the entry itself, so a link to a good folder would not pass for one.
    ASSERT_EQ(::lstat(mine().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NoHome, AFolderThatIsNotThisUsersAloneIsRefused) {
    TempDir elsewhere;
    struct Case {
        const char* what;
        // The cases share one path, so each is built only when its turn comes, after the one
        // before has been removed.
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link to a private folder",
         [&] {
             // The target is itself owner only, so the link is the one thing left to refuse.
             std::filesystem::permissions(elsewhere.path(), std::filesystem::perms::owner_all);
             std::filesystem::create_directory_symlink(elsewhere.path(), mine());
         }},
        {"a folder others may enter",
         [&] {
             std::filesystem::create_directory(mine());
             std::filesystem::permissions(mine(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
         }},
        {"a file", [&] { writeFile(mine(), ""); }},
    };
    for (const Case& c : cases) {
        c.make();
        // Stays as it is if nothing is thrown, so a folder that was accepted shows up as a wrong
        // message.
        std::string message = "(used)";
        try {
            machine::rtcStateFile();
        } catch (const machine::StartupError& e) {
            message = e.message;
        }
        EXPECT_EQ(message,
                  mine().string() + " is not a folder private to this user (owner only, mode 700)")
            << c.what;
        // Removes the link and not the folder it points to, and frees the path for the next case.
        std::filesystem::remove(mine());
    }
}

// The offset is written whole under a fresh name and renamed over the state file: a link that
// someone left where a writer might put its temporary file is never written through.
TEST(RtcState, IsWrittenWholeAndNeverThroughALink) {
    TempDir dir;
    const auto folder = dir / "state";
    std::filesystem::create_directories(folder);
    const auto state = folder / "rtc-offset";
    const auto victim = dir / "victim";
    writeFile(victim, "precious\n");
    std::filesystem::create_symlink(victim, folder / "rtc-offset.new");
    // A clock that stands still makes the offset exact.
    auto localNow = [] { return std::int64_t{10 * 3600}; };  // 1970-01-01 10:00:00

    machine::Rtc rtc(localNow, std::make_unique<machine::FileBattery>(state));
    // Hours and minutes are BCD, so 0x12 and 0x30 mean 12:30. Against a host clock at 10:00 that
    // is 2 h 30 min ahead, and the file holds 9000 and a newline.
    ASSERT_TRUE(rtc.setTime(0x12, 0x30, 0x00, 0));
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(readFile(state), std::to_string(2 * 3600 + 30 * 60) + "\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // A directory is listed in no set order, so the names are sorted before comparing. The planted
    // link is expected to be still there.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rtc-offset", "rtc-offset.new"}))
        << "no temporary file left behind";

    // A second clock on the same file has only the stored offset to go by: 36000 + 9000 = 45000
    // seconds, which is 12:30 again.
    const machine::Rtc again(localNow, std::make_unique<machine::FileBattery>(state));
    EXPECT_EQ(again.time().hours, 0x12);
    EXPECT_EQ(again.time().minutes, 0x30);
}

}  // namespace
