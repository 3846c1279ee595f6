#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/run.h"
#include "tests/tazvel/shell/tazvel_run.h"

using namespace testing_support;
using namespace tazvel_test;

namespace {

const std::string welcomeLine =
    "WELCOME used AD/DA DEMO PROGRAM. THE PROGRAM FOR 12bit,14bit,16bit AD/DA CARD  ";

const char* const bannerRows[12] = {
    "                                                                                ",
    "                                                                                ",
    "                                                                                ",
    "         ██▒░          █░    ██████▒░            ██████▒░      █░      ██▒░     ",
    "       █▒░ █▒░        █░    █      █▒░          █      █▒░    █░     █▒░ █▒░    ",
    "      █▒░  █▒░       █░    █       █▒░         █       █▒░   █░     █▒░  █▒░    ",
    "     ████████▒░     █░    █       █▒░    &    █       █▒░   █░     ████████▒░   ",
    "    █▒░     █▒░    █░    █       █▒░         █       █▒░   █░     █▒░     █▒░   ",
    " █████▒░  █████▒░ █░    ████████▒░          ████████▒░    █░   █████▒░  █████▒░ ",
    "                                                                                ",
    "                                                                                ",
    "                                                                                ",
};

// Machine time of the welcome loop, in milliseconds at the default speed of 1,000 delay-loop
// iterations a millisecond: 7,000 iterations after each of the 80 characters of a pass, then
// 65,535 iterations for each count of the pause; the keyboard poll after the pause that finds
// no key lets 1 ms of virtual time pass.
constexpr double characterMs = 7.0;
constexpr double pauseStepMs = 65.535;
constexpr double emptyPollMs = 1.0;

// The first time the welcome loop asks the keyboard, where a key script's tokens start: after the
// first pass and its pause.
double firstAskMs(unsigned firstCount) {
    return 80 * characterMs + pauseStepMs * firstCount;
}

// A script token that waits from the first ask to machine time t (ms since power-on).
std::string waitUntilMs(double t, unsigned firstCount) {
    char wait[64];
    std::snprintf(wait, sizeof wait, "wait %.7f", (t - firstAskMs(firstCount)) / 1000);
    return wait;
}

struct Typed {
    int pass = 0;   // the pass being typed (or just finished)
    int count = 0;  // characters of it on the screen
};

// Where the welcome line stands at machine time t, given the first pause count (every later
// pause counts 10). A character is visible once its write time lies before t.
Typed typedAt(double t, unsigned firstCount) {
    double start = 0;
    for (int pass = 0;; ++pass) {
        double sinceStart = t - start;
        if (sinceStart < 80 * characterMs) {
            double steps = sinceStart / characterMs;
            // Keep the chosen moments off a character's write time.
            EXPECT_GT(std::abs(steps - std::round(steps)), 0.1)
                << "moment too close to a write: " << t;
            return {pass, static_cast<int>(std::ceil(steps))};
        }
        double pause = pauseStepMs * (pass == 0 ? firstCount : 10u);
        if (t < start + 80 * characterMs + pause + emptyPollMs) return {pass, 80};
        start += 80 * characterMs + pause + emptyPollMs;
    }
}

// Row 12 while pass k has typed n characters: pass k starts with character k mod 79 and each
// pass overwrites the previous one from column 0 on.
std::string bandRow(Typed at) {
    std::string row;
    for (int c = 0; c < 80; ++c) {
        if (c < at.count) {
            row += welcomeLine[(at.pass + c) % 79];
        } else if (at.pass > 0) {
            row += welcomeLine[(at.pass - 1 + c) % 79];
        } else {
            row += ' ';
        }
    }
    return row;
}

void writePauseCount(const TempDir& dir, std::uint16_t count) {
    tazvel::SettingsBlock b = tazvel::defaultSettings();
    b.welcomePauseCount = count;
    writeFile(configFile(dir), imageOf(b));
}

TEST(WelcomeScreen, BannerTwiceAroundTheGreenBandWithHiddenCursor) {
    TempDir dir;
    // 43 characters into the second pass.
    const double t = firstAskMs(7) + emptyPollMs + 42.5 * characterMs;
    EndState e = runTazvelToEnd(waitUntilMs(t, 7), headlessConfig(dir));
    for (int r = 0; r < 12; ++r) {
        EXPECT_EQ(e.cells(r, 0, 80), bannerRows[r]) << "row " << r;
        EXPECT_EQ(e.cells(r + 13, 0, 80), bannerRows[r]) << "row " << r + 13;
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(e.attrAt(r, c), 0x1Eu) << r << "," << c;
            ASSERT_EQ(e.attrAt(r + 13, c), 0x1Eu) << r + 13 << "," << c;
        }
    }
    for (int c = 0; c < 80; ++c) ASSERT_EQ(e.attrAt(12, c), 0x2Fu) << "column " << c;
    EXPECT_EQ(e.cells(12, 0, 80), bandRow(typedAt(t, 7)));
    EXPECT_EQ(e.cells(12, 0, 43), welcomeLine.substr(1, 43));
    EXPECT_EQ(e.cursorShape, 0x2000);
    // The teletype leaves the cursor behind the last character typed.
    EXPECT_EQ(e.cursorRow, 12);
    EXPECT_EQ(e.cursorColumn, 43);
}

TEST(WelcomeScreen, FirstPassEndsWithWAgainAndTheSecondStartsWithE) {
    TempDir dir;
    // The first snap comes when the program first asks the keyboard, after the first pass.
    RunResult r =
        runProgram(tazvel::tazvelMain, "snap first wait 0.1 snap second", headlessConfig(dir));
    EXPECT_EQ(r.cells("first", 12, 0, 79), welcomeLine);
    EXPECT_EQ(r.cells("first", 12, 79, 1), "W");
    EXPECT_EQ(r.cells("second", 12, 0, 1), "E");
    EXPECT_EQ(r.cells("second", 12, 0, 5), "ELCOM");
}

// The long pause after a pass: the count loaded from the file sets the first one, every later
// one counts 10. Each case snaps at chosen moments and checks which pass is typed how far.
struct PauseCase {
    const char* name;
    int fileCount;  // -1: no configuration file
    unsigned firstCount;
    std::vector<double> momentsMs;
};

class WelcomePause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(WelcomePause, PassesFollowTheCountedPauses) {
    const PauseCase& pc = GetParam();
    for (double t : pc.momentsMs) {
        TempDir dir;
        if (pc.fileCount >= 0) writePauseCount(dir, static_cast<std::uint16_t>(pc.fileCount));
        ASSERT_GE(t, firstAskMs(pc.firstCount)) << "a script cannot snap before the first ask";
        machine::MachineConfig cfg = headlessConfig(dir);
        // The largest first pause keeps the program from the keyboard for 71 minutes.
        cfg.scriptTimeoutNs = 10'000'000'000'000;
        RunResult r =
            runProgram(tazvel::tazvelMain, waitUntilMs(t, pc.firstCount) + " snap w", cfg);
        Typed at = typedAt(t, pc.firstCount);
        EXPECT_EQ(r.cells("w", 12, 0, 80), bandRow(at))
            << pc.name << " at " << t << " ms: pass " << at.pass << ", " << at.count << " typed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WelcomePause,
    ::testing::Values(
        // 7 × 65,535 iterations end at 1,018.7 ms: at 1,050 ms the second pass is under
        // way, which a pause of 10 would not allow; the second pause counts 10.
        PauseCase{"no file", -1, 7, {1050, 1700, 2230, 2260}},
        // A file written by the program holds 10: the second pass starts at 1,216 ms.
        PauseCase{"file with 10", 10, 10, {1250, 1710, 2400}},
        // A count of 0 repeats the step no times: the second pass follows at once.
        PauseCase{"file with 0", 0, 0, {563.5, 600, 1200}},
        // The largest count is 71 minutes of machine time, and no more.
        PauseCase{"file with 65535", 65535, 65535, {4295420, 4295900}}),
    [](const auto& param) {
        std::string n = param.param.name;
        for (char& c : n) {
            if (c == ' ') c = '_';
        }
        return n;
    });

TEST(WelcomeScreen, TheKeyThatEndsItDoesNotActInTheMenu) {
    TempDir dir;
    // Down ends the welcome screen; were it passed on, the bar would stand on item 2.
    RunResult r = runProgram(tazvel::tazvelMain, "Down snap m", headlessConfig(dir));
    EXPECT_EQ(r.cells("m", 2, 28, 24), "A/D & D/A SYSTEM PROGRAM");
    for (int c = 3; c <= 26; ++c) {
        EXPECT_EQ(r.attrAt("m", 7, c), 0x70u) << "column " << c;
        EXPECT_EQ(r.attrAt("m", 9, c), 0x5Fu) << "column " << c;
    }
}

TEST(WelcomeScreen, OnlyAKeyEndsTheLoop) {
    TempDir dir;
    // Several passes with no key: still the welcome screen, still typing.
    RunResult r =
        runProgram(tazvel::tazvelMain, waitUntilMs(6000, 7) + " snap w", headlessConfig(dir));
    EXPECT_EQ(r.cells("w", 12, 0, 80), bandRow(typedAt(6000, 7)));
    EXPECT_EQ(r.cells("w", 3, 0, 80), bannerRows[3]);
    EXPECT_EQ(r.attrAt("w", 12, 0), 0x2Fu);
}

}  // namespace
