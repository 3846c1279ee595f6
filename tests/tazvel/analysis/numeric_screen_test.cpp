// The numeric analysis screen, run through the whole program on the emulated PC.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tazvel/settings/config_file.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/main_menu.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// The program from its main menu on: the welcome screen runs for as long as its own pauses
// take, which would shift every second boundary of these scripts. Three Downs and Enter open
// item 4 a few milliseconds after power-on, so the waits below fall in mid-second.
void fromMainMenu() {
    tazvel::settings() = tazvel::defaultSettings();
    tazvel::loadSettings();
    tazvel::mainMenu();
}
const std::string openScreen = "Down Down Down snap menu Enter ";

const char* const windowRows[21] = {
    "╔══════════════════════════════════════════════╗",
    "║            A/D Numberic Analysis             ║",
    "║ Date:                                        ║",
    "║ Time:                Count:                  ║",
    "╠══════╦════════╤══════╦═══════╦═══════════════╣",
    "║ CH0. ║        │ Volt ║  CH8. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH1. ║        │ Volt ║  CH9. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH2. ║        │ Volt ║ CH10. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH3. ║        │ Volt ║ CH11. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH4. ║        │ Volt ║ CH12. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH5. ║        │ Volt ║ CH13. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH6. ║        │ Volt ║ CH14. ║        │ Volt ║",
    "║──────╫────────┼──────╫───────╫────────┼──────║",
    "║ CH7. ║        │ Volt ║  H15. ║        │ Volt ║",
    "╚══════╩════════╧══════╩═══════╩════════╧══════╝",
};

struct Reading {
    int row, column;
};
Reading readingAt(int channel) {
    return {7 + 2 * (channel % 8), channel < 8 ? 38 : 63};
}

// Splits UTF-8 text into one string per character cell.
std::vector<std::string> cellsOf(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

// The window as it must stand: the template with date, time, count and readings put in.
std::vector<std::string> expectedWindow(const std::string& date, const std::string& time,
                                        const std::string& count,
                                        const std::vector<std::string>& readings) {
    std::vector<std::vector<std::string>> rows;
    for (const char* r : windowRows) rows.push_back(cellsOf(r));
    auto put = [&rows](int row, int column, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            rows[static_cast<std::size_t>(row - 2)][static_cast<std::size_t>(column - 29) + i] =
                std::string(1, text[i]);
        }
    };
    put(4, 36, date);
    put(5, 36, time);
    put(5, 58, count);
    for (std::size_t ch = 0; ch < readings.size(); ++ch) {
        const Reading at = readingAt(static_cast<int>(ch));
        put(at.row, at.column, readings[ch]);
    }
    std::vector<std::string> out;
    for (const auto& r : rows) {
        std::string s;
        for (const auto& c : r) s += c;
        out.push_back(s);
    }
    return out;
}

void expectWindow(const RunResult& r, const std::string& snap, const std::vector<std::string>& want,
                  bool readingsShown) {
    for (int row = 2; row <= 22; ++row) {
        EXPECT_EQ(r.cells(snap, row, 29, 48), want[static_cast<std::size_t>(row - 2)])
            << snap << " row " << row;
        for (int c = 29; c <= 76; ++c) {
            bool reading = false;
            for (int ch = 0; ch < 16; ++ch) {
                const Reading at = readingAt(ch);
                reading = reading || (row == at.row && c >= at.column && c < at.column + 6);
            }
            const unsigned attr = readingsShown && reading ? 0x0Fu : 0x2Eu;
            ASSERT_EQ(r.attrAt(snap, row, c), attr) << snap << " row " << row << " column " << c;
        }
    }
}

machine::MachineConfig cardConfig(const TempDir& dir, const std::string& source) {
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.virtualStart = {2024, 3, 5, 10, 20, 30};
    cfg.adcCard = true;
    cfg.adcSource = source;
    return cfg;
}

// A configuration file: the delivered block with some fields changed.
void writeConfig(const TempDir& dir, const std::function<void(tazvel::SettingsBlock&)>& change) {
    tazvel::SettingsBlock b = tazvel::defaultSettings();
    change(b);
    std::filesystem::create_directories(dir / "c");
    writeFile(dir / "c" / "tazvel.cfg", std::string(reinterpret_cast<const char*>(&b), sizeof b));
}

std::vector<std::string> constReadings() {
    std::vector<std::string> r = {" 0.000", " 0.002", " 2.442", " 4.998", " 5.001"};
    r.resize(16, "10.000");
    return r;
}

TEST(NumericScreen, ShowsTheReadingsOnceASecondWithAHexCount) {
    TempDir dir;
    RunResult r = runProgram(fromMainMenu,
                             openScreen +
                                 "wait 0.5 snap s1 wait 1 snap s2 wait 9 snap s11 wait 6 snap s17 "
                                 "Enter snap back",
                             cardConfig(dir, "const:0,1,1000,2047,2048,4095"));
    EXPECT_EQ(r.exitCode, 0);
    expectWindow(r, "s1", expectedWindow("2024/03/05", "10:20:30", "0000", constReadings()), true);
    expectWindow(r, "s2", expectedWindow("2024/03/05", "10:20:31", "0001", constReadings()), true);
    // The eleventh set of readings is counted 000A, the seventeenth 0010.
    EXPECT_EQ(r.cells("s11", 5, 36, 8), "10:20:40");
    EXPECT_EQ(r.cells("s11", 5, 58, 4), "000A");
    EXPECT_EQ(r.cells("s17", 5, 36, 8), "10:20:46");
    EXPECT_EQ(r.cells("s17", 5, 58, 4), "0010");
    // The key ends the screen and is used up: the menu comes back as it was, bar on item 4,
    // and the Enter does not open the screen again.
    EXPECT_EQ(r.text("back"), r.text("menu"));
    EXPECT_EQ(r.attr("back"), r.attr("menu"));
    EXPECT_EQ(r.text("final"), r.text("menu"));
}

TEST(NumericScreen, EveryVisitCountsFromZero) {
    TempDir dir;
    RunResult r = runProgram(fromMainMenu, openScreen + "wait 3.5 Esc Enter wait 0.5 snap again",
                             cardConfig(dir, "const:2048"));
    EXPECT_EQ(r.cells("again", 5, 58, 4), "0000");
    EXPECT_EQ(r.cells("again", 7, 38, 6), " 5.001");
}

TEST(NumericScreen, ASecondsDigitLeftFromBeforeDelaysTheFirstScan) {
    // The clock starts at hh:mm:30; the probe on the card tells when the first scan was made.
    struct Case {
        std::uint8_t lastSecond;
        const char* firstScan;
    };
    const Case cases[] = {{0, "10:20:30.0"}, {'9', "10:20:30.0"}, {'0', "10:20:31.0"}};
    for (const Case& c : cases) {
        TempDir dir;
        writeConfig(dir, [&c](tazvel::SettingsBlock& b) { b.lastSecond = c.lastSecond; });
        auto cfg = cardConfig(dir, "const:4095");
        cfg.adcLog = dir / "probe.csv";
        RunResult r = runProgram(fromMainMenu, openScreen + "wait 0.5 snap first", cfg);
        const auto rows = conversionRows(readFile(dir / "probe.csv"));
        ASSERT_FALSE(rows.empty());
        const std::string& firstRow = rows.front();
        EXPECT_EQ(firstRow.substr(11, 10), c.firstScan) << "lastSecond " << int{c.lastSecond};
        std::vector<std::string> full(16, "10.000");
        expectWindow(
            r, "first",
            expectedWindow("2024/03/05", std::string("10:20:3") + c.firstScan[7], "0000", full),
            true);
    }
}

TEST(NumericScreen, WhatNoReadingLooksLike) {
    struct Case {
        const char* name;
        void (*change)(tazvel::SettingsBlock&);
        std::uint16_t adcBase;
        const char* shown;
    };
    const Case cases[] = {
        // The port address points where no card answers: the empty bus reads FFFFh.
        {"card elsewhere", [](tazvel::SettingsBlock& b) { b.cardBasePort = 0x300; }, 0x278,
         ">FFFFh"},
        {"jumpers elsewhere", [](tazvel::SettingsBlock&) {}, 0x2A0, ">FFFFh"},
        // A damaged file's scale: nothing can be converted, and nothing divides by zero.
        {"scale 0", [](tazvel::SettingsBlock& b) { b.fullScaleCount = 0; }, 0x278, "------"},
        {"scale 9", [](tazvel::SettingsBlock& b) { b.fullScaleCount = 9; }, 0x278, ">0800h"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeConfig(dir, c.change);
        auto cfg = cardConfig(dir, "const:2048");
        cfg.adcBase = c.adcBase;
        RunResult r = runProgram(fromMainMenu, openScreen + "wait 0.5 snap s", cfg);
        std::vector<std::string> shown(16, c.shown);
        expectWindow(r, "s", expectedWindow("2024/03/05", "10:20:30", "0000", shown), true);
        EXPECT_EQ(r.exitCode, 0) << c.name;
    }
}

TEST(NumericScreen, SimulatedSignalsAreTheSameOnEveryRun) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        RunResult r =
            runProgram(fromMainMenu, openScreen + "wait 5.5 snap s", cardConfig(dir, "sim"));
        std::string readings;
        for (int ch = 0; ch < 16; ++ch) {
            const Reading at = readingAt(ch);
            readings += r.cells("s", at.row, at.column, 6) + "|";
        }
        // The levels of CH0 … CH3.
        EXPECT_EQ(readings.substr(0, 28), " 0.000| 2.500| 5.001|10.000|");
        if (run == 0) first = readings;
        EXPECT_EQ(readings, first);
    }
}

TEST(NumericScreen, BadSourceEndsTheStartBeforeAnyScreen) {
    TempDir dir;
    writeFile(dir / "bad.csv", "t,a\n0,1\n1,one\n");
    std::string err;
    const int code =
        runBinary("tazvel",
                  {"--display=headless", "--clock=virtual", "--drive-c=" + dir.path().string(),
                   "--adc=csv:" + (dir / "bad.csv").string()},
                  &err);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "tazvel: --adc=csv: " + (dir / "bad.csv").string() +
                       " line 3: 'one' is not a number of volts (column 2)\n");
}

}  // namespace

namespace {

// A wait ends exactly at its machine time, however it is cut up: the conversions of the numeric
// screen fall on the same moments after a hundred small waits as after one long one.
TEST(NumericScreen, ManySmallWaitsAreTheSameRunAsOneLongOne) {
    std::string small = "wait 0.5 ";
    for (int i = 0; i < 100; ++i) small += "wait 0.01 ";
    std::vector<std::vector<std::string>> logs;
    for (const std::string& waits : {small, std::string("wait 1.5 ")}) {
        TempDir dir;
        machine::MachineConfig cfg = cardConfig(dir, "const:1000");
        cfg.adcLog = dir / "log.csv";
        RunResult r = runProgram(fromMainMenu, waits + openScreen + "wait 2.5 snap n", cfg);
        ASSERT_EQ(r.exitCode, 0);
        logs.push_back(conversionRows(readFile(dir / "log.csv")));
    }
    EXPECT_GT(logs[0].size(), 16u);
    EXPECT_EQ(logs[0], logs[1]);
}

}  // namespace
