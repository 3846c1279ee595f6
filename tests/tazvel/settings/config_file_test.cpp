#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tazvel/settings/settings_fields.h"
#include "tests/support/run.h"
#include "tests/tazvel/shell/tazvel_run.h"

using namespace testing_support;
using namespace tazvel_test;
using tazvel::SettingsBlock;

namespace {

constexpr std::size_t blockSize = sizeof(SettingsBlock);

const char* const saveRows[5] = {
    "╔═════════════════════════════╗", "║ Do you want to save config  ║",
    "║                             ║", "║  Yes or No(y/n):______      ║",
    "╚═════════════════════════════╝"};

std::string firstDifference(const std::string& got, const std::string& want) {
    if (got.size() != want.size()) {
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            std::string where = "offset " + std::to_string(i);
            for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
                if (i >= f.offset && i < f.offset + f.size)
                    where += " (" + std::string(f.name) + ")";
            }
            return where;
        }
    }
    return "";
}

// Saves right after the start: the dialog, "y", the message, a key back to the menu.
RunResult startAndSave(const TempDir& dir, const std::string& answer = "\"y\"") {
    return runProgram(tazvel::tazvelMain,
                      toSaveDialog + " snap dialog " + answer + " snap message Enter snap menu",
                      headlessConfig(dir));
}

void expectMessage(const RunResult& r, const std::string& text) {
    EXPECT_EQ(r.cells("message", 15, 35, static_cast<int>(text.size())), text);
    // The dialog stays up behind the message; the menu's redraw removes both.
    EXPECT_EQ(r.cells("message", 8, 30, 31), saveRows[1]);
    EXPECT_EQ(r.cells("menu", 15, 35, static_cast<int>(text.size())),
              std::string(text.size(), ' '));
    EXPECT_EQ(r.cells("menu", 8, 30, 31).substr(0, 3), "   ");
    EXPECT_EQ(r.attrAt("menu", 7, 3), 0x70u);  // the bar is back on item 1
}

TEST(SaveConfig, DialogIsDrawnOverTheMenuInLightCyanOnGreen) {
    TempDir dir;
    RunResult r = startAndSave(dir);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.cells("dialog", 7 + i, 30, 31), saveRows[i]) << "row " << 7 + i;
        for (int c = 30; c <= 60; ++c)
            ASSERT_EQ(r.attrAt("dialog", 7 + i, c), 0x2Bu) << 7 + i << "," << c;
    }
    // Nothing else of the menu is touched: the bar still stands on item 6.
    EXPECT_EQ(r.attrAt("dialog", 17, 3), 0x70u);
    EXPECT_EQ(r.cells("dialog", 17, 3, 14), "6. Save config");
}

TEST(SaveConfig, WithoutAFileTheSaveFailsAndCreatesNothing) {
    TempDir dir;
    RunResult r = startAndSave(dir);
    expectMessage(r, "file not found");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "c"));
}

// A host file whose name DOS would only cut down to TAZVEL.CFG (a user's backup copy) is not the
// configuration: it is neither loaded nor overwritten by a save.
TEST(SaveConfig, AHostNameThatOnlyShortensToTheFileIsLeftAlone) {
    for (const char* name : {"tazvel.cfgold", "TAZVEL.CFGXYZ", "tazvelcfgfile.cfg"}) {
        TempDir dir;
        std::filesystem::create_directories(dir / "c");
        writeFile(dir / "c" / name, "a backup");
        RunResult r = startAndSave(dir);
        expectMessage(r, "file not found");
        EXPECT_EQ(readFile(dir / "c" / name), "a backup") << name;
    }
}

// A save right after the start writes the block as loaded, changed only where every save
// changes it.
struct LoadCase {
    const char* name;
    std::string file;      // the configuration file before the start
    std::string expected;  // the file after the save
};

std::vector<LoadCase> loadCases() {
    const std::string defaults = imageOf(tazvel::defaultSettings());
    std::vector<LoadCase> cases;
    cases.push_back({"empty file", "", imageOf(afterSave(tazvel::defaultSettings()))});

    std::string hundred(100, '\0');
    for (int i = 0; i < 100; ++i) hundred[i] = static_cast<char>(0x41 + i % 26);
    cases.push_back({"100 bytes", hundred, imageOf(afterSave(blockOf(hundred)))});

    SettingsBlock changed = tazvel::defaultSettings();
    changed.testMode = 1;
    changed.cardBasePort = 0x0300;
    std::memcpy(changed.portText.text, "300", 3);
    std::memcpy(changed.testCount.text, "12345", 5);
    changed.testUnit.chars[0] = '7';
    changed.chartChannel = 9;
    std::memcpy(changed.chartChannelText.text, "09", 2);
    std::string tail(700, '\0');
    for (int i = 0; i < 700; ++i) tail[i] = static_cast<char>(i * 7);
    cases.push_back(
        {"longer than the block", imageOf(changed) + tail, imageOf(afterSave(changed)) + tail});

    // Whatever the load brought in the copier and bar bytes, the save writes its own.
    SettingsBlock odd = tazvel::defaultSettings();
    odd.copierDirection = 9;
    odd.copierAttribute = 9;
    odd.barRow = 99;
    odd.barWidth = 200;
    odd.loadDirection = 5;  // looked at before the file is read: the file's value is kept
    cases.push_back({"odd working bytes", imageOf(odd), imageOf(afterSave(odd))});
    return cases;
}

TEST(SaveConfig, SaveAfterStartWritesTheLoadedBlock) {
    for (const LoadCase& c : loadCases()) {
        TempDir dir;
        writeFile(configFile(dir), c.file);
        RunResult r = startAndSave(dir);
        expectMessage(r, "Config save ok !");
        std::string saved = readFile(configFile(dir));
        EXPECT_EQ(firstDifference(saved, c.expected), "") << c.name;
    }
}

TEST(SaveConfig, AnswersOtherThanYesWriteNothing) {
    for (const char* answer : {"\"N\"", "\"n\"", "Esc", "Enter", "\"x\"", "Down"}) {
        TempDir dir;
        writeFile(configFile(dir), "");
        RunResult r = runProgram(tazvel::tazvelMain, toSaveDialog + " " + answer + " snap menu",
                                 headlessConfig(dir));
        EXPECT_EQ(readFile(configFile(dir)), "") << answer;
        EXPECT_EQ(r.attrAt("menu", 7, 3), 0x70u) << answer;
        EXPECT_EQ(r.attrAt("menu", 17, 3), 0x5Fu) << answer;
        EXPECT_EQ(r.cells("menu", 8, 30, 3), "   ") << answer;
    }
}

TEST(SaveConfig, ALoadedSaveDirectionOtherThanOneMakesEverySaveFail) {
    for (std::uint8_t direction : {0, 2, 0xFF}) {
        TempDir dir;
        SettingsBlock b = tazvel::defaultSettings();
        b.saveDirection = direction;
        const std::string image = imageOf(b);
        writeFile(configFile(dir), image);
        RunResult r =
            runProgram(tazvel::tazvelMain,
                       toSaveDialog +
                           " \"y\" snap message Enter snap menu Down Down Down Down Down Enter "
                           "\"y\" snap again",
                       headlessConfig(dir));
        expectMessage(r, "file not found");
        EXPECT_EQ(r.cells("again", 15, 35, 14), "file not found");
        EXPECT_EQ(readFile(configFile(dir)), image) << int{direction};
    }
}

// The save opens the path held in the loaded block, and only inside drive C.
struct PathCase {
    const char* path;
    bool saves;
};

TEST(SaveConfig, ThePathFieldIsResolvedOnlyInsideDriveC) {
    const PathCase cases[] = {
        {"c:\\other.cfg", true},   {"\\OTHER.CFG", true},
        {"c:\\..\\x", false},      {"d:\\x", false},
        {"c:\\con", false},        {"c:\\link", false},
        {"c:\\sub", false},        {"c:\\sub\\..\\x", false},
        {"c:x\\..\\..\\x", false}, {"", false},
    };
    for (const PathCase& pc : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir / "c" / "sub");
        const std::string untouched = "keep me";
        for (const char* name : {"x", "c/x", "c/con", "c/OTHER.CFG", "outside"})
            writeFile(dir / name, untouched);
        std::filesystem::create_symlink(dir / "outside", dir / "c" / "link");
        SettingsBlock b = tazvel::defaultSettings();
        std::memset(b.configPath, 0, sizeof b.configPath);
        std::memcpy(b.configPath, pc.path, std::strlen(pc.path));
        const std::string image = imageOf(b);
        writeFile(configFile(dir), image);

        RunResult r = startAndSave(dir);
        std::string other = readFile(dir / "c" / "OTHER.CFG");
        if (pc.saves) {
            expectMessage(r, "Config save ok !");
            EXPECT_EQ(firstDifference(other, imageOf(afterSave(b))), "") << pc.path;
        } else {
            expectMessage(r, "file not found");
            EXPECT_EQ(other, untouched) << pc.path;
        }
        for (const char* name : {"x", "c/x", "c/con", "outside"}) {
            EXPECT_EQ(readFile(dir / name), untouched) << pc.path << ": " << name;
        }
        EXPECT_EQ(readFile(configFile(dir)), image) << pc.path;
        EXPECT_FALSE(std::filesystem::exists(dir / "c" / "sub" / "x")) << pc.path;
    }
}

// A write the file system refuses halfway (here: past the file size limit) is a failed save.
// Runs in a child process, which alone carries the limit; it answers what row 15 shows.
[[noreturn]] void saveUnderFileSizeLimit(const machine::MachineConfig& cfg) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 1000;
    setrlimit(RLIMIT_FSIZE, &lim);
    machine::MachineConfig c = cfg;
    c.keysText = toSaveDialog + " \"y\"";
    machine::Machine m(c, machine::linuxHost());
    // The snapshot at the end of the script cannot be written under the limit either; the
    // page is read straight from the machine.
    try {
        m.run(tazvel::tazvelMain);
    } catch (const machine::StartupError&) {
    }
    EndState e;
    std::memcpy(e.page.data(), m.textPage(), e.page.size());
    std::fprintf(stderr, "[%s]\n", e.cells(15, 35, 16).c_str());
    _exit(0);
}

TEST(SaveConfig, AWriteThatFailsShowsFileNotFound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    writeFile(configFile(dir), "");
    machine::MachineConfig cfg = headlessConfig(dir);
    EXPECT_EXIT(saveUnderFileSizeLimit(cfg), ::testing::ExitedWithCode(0),
                "\\[file not found  \\]");
    // A control without the limit: the same save succeeds.
    RunResult r = startAndSave(dir);
    expectMessage(r, "Config save ok !");
}

TEST(SaveConfig, SavedSettingsComeBackAtTheNextStart) {
    TempDir dir;
    SettingsBlock b = tazvel::defaultSettings();
    b.testMode = 1;
    b.cardBasePort = 0x0220;
    std::memcpy(b.portText.text, "220", 3);
    std::memcpy(b.testCount.text, "  999", 5);
    b.testUnit.chars[0] = '5';
    b.chartChannel = 15;
    std::memcpy(b.chartChannelText.text, "15", 2);
    writeFile(configFile(dir), imageOf(b));
    startAndSave(dir);
    std::string first = readFile(configFile(dir));
    // A second run loads what the first saved and saves it again unchanged.
    RunResult r = startAndSave(dir);
    expectMessage(r, "Config save ok !");
    std::string second = readFile(configFile(dir));
    EXPECT_EQ(firstDifference(second, first), "");
    SettingsBlock back = blockOf(second);
    const auto* got = reinterpret_cast<const std::uint8_t*>(&back);
    const auto* want = reinterpret_cast<const std::uint8_t*>(&b);
    for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
        if (f.kind != tazvel::FieldKind::setting) continue;
        EXPECT_EQ(std::memcmp(got + f.offset, want + f.offset, f.size), 0) << f.name;
    }
    EXPECT_EQ(back.welcomePauseCount, 10);
}

}  // namespace
