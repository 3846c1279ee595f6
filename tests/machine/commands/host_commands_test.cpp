// The host's command row behind Ctrl-\ on a headless machine driven by a key script (key:2B1C is
// the PC's Ctrl-\): the scrollback of the rows a scroll moved off the page, the list of the
// commands, a picture of the page, and that the program sees none of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "machine/pc/host_commands.h"
#include "machine/services.h"
#include "tazvel/shell/startup.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

constexpr int lineCount = 200;
// The console's colour of line n: SGR 31 … 36, red, green, yellow, blue, magenta, cyan.
unsigned lineColour(int n) {
    static constexpr unsigned pc[6] = {4, 2, 6, 1, 5, 3};
    return pc[n % 6];
}

// 200 numbered lines through the console, each in its colour; then, while it waits for keys
// (and writes each one it gets as "KEY xxxx"), a line "MEANWHILE n" every 500 looks at the
// keyboard (a second or two of machine time).
void numberedLines() {
    for (int n = 1; n <= lineCount; ++n) {
        char line[40];
        std::snprintf(line, sizeof line, "\x1b[%dmline %03d\r\n", 31 + n % 6, n);
        pc::consoleWrite(line);
    }
    pc::consoleWrite("\x1b[0m");
    for (int round = 1;; ++round) {
        for (int look = 0; look < 500; ++look) {
            if (pc::keyAvailable()) {
                char key[16];
                std::snprintf(key, sizeof key, "KEY %04X\r\n", pc::readKey());
                pc::consoleWrite(key);
            }
            pc::delayLoop(1000);
        }
        char line[24];
        std::snprintf(line, sizeof line, "MEANWHILE %d\r\n", round);
        pc::consoleWrite(line);
    }
}

// The line number of a snapshot's row ("line 042" → 42), or 0.
int lineOn(const RunResult& r, const std::string& snap, int row) {
    int n = 0;
    return std::sscanf(r.textRow(snap, row).c_str(), "line %d", &n) == 1 ? n : 0;
}

// From the top of the scrollback down a page at a time, the view shows every line in order with
// its colour; "/" finds a line and puts it at the view's top; rows that come meanwhile do not
// move the view; Esc gives back the live page, which went on (it shows what came meanwhile),
// and no key of all this reached the program.
TEST(Scrollback, ShowsEveryLineInOrderFindsOneAndReturnsToTheLivePage) {
    TempDir dir;
    std::string keys = "until \"line 200\" snap live0 key:2B1C PgUp snap up Home snap p0 ";
    constexpr int pages = 9;
    for (int p = 1; p < pages; ++p) keys += "PgDn snap p" + std::to_string(p) + " ";
    keys += "\"/line 042\" Enter snap found wait 5 snap still Esc wait 0.1 snap live";
    RunResult r = runProgram(numberedLines, keys, headlessConfig(dir));
    EXPECT_EQ(r.exitCode, 0);

    // The first page up: the newest rows kept above the live page's first row.
    EXPECT_EQ(lineOn(r, "up", 0), 153);
    EXPECT_EQ(lineOn(r, "up", 24), 177);
    std::vector<int> seen;
    for (int p = 0; p < pages; ++p) {
        const std::string snap = "p" + std::to_string(p);
        for (int row = 0; row < 25; ++row) {
            const int n = lineOn(r, snap, row);
            if (n == 0) continue;
            if (!seen.empty() && n <= seen.back()) continue;  // the row two pages share
            EXPECT_TRUE(seen.empty() ? n == 1 : n == seen.back() + 1)
                << snap << " row " << row << ": line " << n << " after " << seen.back();
            seen.push_back(n);
            EXPECT_EQ(r.attrAt(snap, row, 0), lineColour(n)) << "line " << n;
        }
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), lineCount);

    EXPECT_EQ(lineOn(r, "found", 0), 42);
    EXPECT_EQ(r.attrAt("found", 0, 0), lineColour(42));
    EXPECT_EQ(r.text("still"), r.text("found")) << "the view stays on its rows";
    const std::string live = r.text("live");
    EXPECT_NE(live.find("MEANWHILE 1"), std::string::npos) << live;
    EXPECT_EQ(live.find("KEY"), std::string::npos) << "a key reached the program:\n" << live;
    EXPECT_GT(lineOn(r, "live", 0), lineOn(r, "live0", 0)) << "rows came meanwhile";
}

// No scrollback with --scrollback=0: PgUp on the row says so and shows nothing over the page;
// and a key that is no command closes the row without reaching the program.
TEST(Scrollback, NoneKeptWhenTurnedOff) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.scrollbackRows = 0;
    RunResult r = runProgram(numberedLines,
                             "until \"line 200\" snap live key:2B1C PgUp snap up key:2B1C \"x\" "
                             "wait 0.1 snap after",
                             cfg);
    EXPECT_EQ(r.text("up"), r.text("live"));
    EXPECT_EQ(r.text("after"), r.text("live"));
}

// "?" lays the list of the commands over the page, one line each; any key takes it away, the
// page as it was and the key nowhere. Ctrl-\ twice ends the run with status 0.
TEST(CommandList, ShowsOneLineACommandAndGoesWithAnyKey) {
    TempDir dir;
    RunResult r =
        runProgram(numberedLines,
                   "until \"line 200\" snap live key:2B1C \"?\" snap list \"a\" wait 0.1 snap "
                   "after key:2B1C key:2B1C",
                   headlessConfig(dir));
    EXPECT_EQ(r.exitCode, 0);
    const std::string list = r.text("list");
    for (const char* line : {"q       end the run", "p       a picture of the page",
                             "PgUp    the rows scrolled off the page", "?       this list"}) {
        EXPECT_NE(list.find(line), std::string::npos) << line << " in\n" << list;
    }
    EXPECT_EQ(list.find("1Ch"), std::string::npos) << "no serial line, no line commands";
    EXPECT_EQ(r.text("after"), r.text("live"));
}

// The picture's name: the local time, then -2, -3 … where one of its files is there.
TEST(PictureName, TakesTheNextFreeName) {
    TempDir dir;
    const std::int64_t t = 1'800'000'000;
    const std::string first = machine::pictureName(dir.path(), t);
    EXPECT_EQ(first.rfind("picture-20", 0), 0u) << first;
    EXPECT_EQ(first.size(), std::string("picture-YYYYMMDD-HHMMSS").size());
    writeFile(dir / (first + ".attr"), "");
    EXPECT_EQ(machine::pictureName(dir.path(), t), first + "-2");
    writeFile(dir / (first + "-2.png"), "");
    EXPECT_EQ(machine::pictureName(dir.path(), t), first + "-3");
}

// The files in folder whose names start with prefix.
std::set<std::string> filesStarting(const std::filesystem::path& folder,
                                    const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) names.insert(n);
    }
    return names;
}

// tazvel's colour chart: p writes a picture equal to the snapshot of the same moment, PNG and
// text, into the snapshot folder; the chart goes on meanwhile.
TEST(Picture, OfTheColourChartEqualsTheSnapshotOfTheSameMoment) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adcCard = true;
    cfg.adcSource = "const:2048";
    cfg.snapDir = dir / "pictures";
    RunResult r =
        runProgram(tazvel::tazvelMain,
                   "Esc Down Down Down Down Enter wait 5.5 key:2B1C \"p\" snap same wait 2 "
                   "snap later Esc",
                   cfg);
    const std::set<std::string> pictures = filesStarting(cfg.snapDir, "picture-");
    ASSERT_EQ(pictures.size(), 3u) << "the .png, .txt and .attr of one picture";
    const std::string base = pictures.begin()->substr(0, pictures.begin()->find('.'));
    const PngImage picture = readPng(cfg.snapDir / (base + ".png"));
    const PngImage same = readPng(cfg.snapDir / "same.png");
    ASSERT_EQ(picture.width, 640);
    EXPECT_TRUE(picture.rgb == same.rgb) << "the picture is the snapshot of the same moment";
    EXPECT_FALSE(picture.rgb == readPng(cfg.snapDir / "later.png").rgb) << "the chart went on";
    const std::string text = readFile(cfg.snapDir / (base + ".txt"));
    EXPECT_EQ(text, r.text("same"));
    EXPECT_NE(text.find("A/D Graphics analysis"), std::string::npos) << "the chart's own texts:\n"
                                                                     << text;
}

}  // namespace
