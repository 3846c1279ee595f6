// In a terminal without pixel graphics the charts' title, date, time and labels read as text.
#include <gtest/gtest.h>

#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace testing_support;
using namespace terminal_test;

namespace {

// The adapter serves both as the option's value and as the test's name suffix, so it may hold only
// letters, digits and underscores.
struct ChartCase {
    const char* adapter;
    std::vector<std::string> texts;
};

class TextOnGraphics : public testing::TestWithParam<ChartCase> {};

TEST_P(TextOnGraphics, TheChartsWordsReadAsTextInCapturePane) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    // Declared after dir and so destroyed before it: the tmux server is gone when the folder is
    // removed.
    TmuxPane pane(dir, "tmux-256color");
    pane.typeLine(pane.programCommand(
        "tazvel", std::string("--clock=virtual:2026-12-24T10:00:00 --graphics=symbols "
                              "--adc=const:2048 --adapter=") +
                      GetParam().adapter));
    ASSERT_TRUE(pane.waitForText("WELCOME")) << pane.text();
    pane.press("Escape");
    ASSERT_TRUE(pane.waitForText("1. Setup", std::chrono::milliseconds(10000))) << pane.text();
    for (const char* k : {"Down", "Down", "Down", "Down", "Enter"}) pane.press(k);
    // Expectations rather than assertions, so that one run reports every missing text and still
    // reaches leave().
    for (const std::string& t : GetParam().texts) {
        EXPECT_TRUE(pane.waitForText(t)) << t << " in\n" << pane.text();
    }
    pane.leave();
}

// "10:0" leaves the last digit of the minutes open, matching 10:00 to 10:09 as the clock moves on.
// The space before " 0.00-" matters, because "0.00-" alone would also be found inside "10.00-".
INSTANTIATE_TEST_SUITE_P(
    Charts, TextOnGraphics,
    testing::Values(ChartCase{"colour",
                              {"A/D Graphics analysis", "2026/12/24", "10:0", "10.00-", " 5.00-",
                               " 0.00-"}},
                    ChartCase{"mono", {"[vlot]", "[TIME]", "A/D", "Analysis", "5.00"}}),
    [](const testing::TestParamInfo<ChartCase>& i) { return std::string(i.param.adapter); });

}  // namespace

namespace {

class PixelsByHand : public testing::TestWithParam<const char*> {};

// The chart must still come up under its title, and the warning is looked for after the program
// has been left.
TEST_P(PixelsByHand, OnATerminalThatDoesNotAnswerForThemWarnOnceAndDrawSymbols) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    const std::string output = GetParam();
    pane.typeLine(
        pane.programCommand("tazvel", "--clock=virtual --adc=const:2048 --graphics=" + output));
    ASSERT_TRUE(pane.waitForText("WELCOME")) << pane.text();
    pane.press("Escape");
    ASSERT_TRUE(pane.waitForText("1. Setup", std::chrono::milliseconds(10000))) << pane.text();
    for (const char* k : {"Down", "Down", "Down", "Down", "Enter"}) pane.press(k);
    EXPECT_TRUE(pane.waitForText("A/D Graphics analysis")) << pane.text();
    pane.leave();
    // The echoed command line also holds "--graphics=sixel", but without the colon and the words
    // after it, so it does not count as a warning.
    const std::string warning = "--graphics=" + output + ": this terminal does not answer";
    ASSERT_TRUE(pane.waitForText(warning)) << pane.text();
    const std::string text = pane.text();
    // The first and last occurrence coincide only when the text stands there once; both searches
    // use the same capture.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "one warning\n" << text;
}

// Each value is passed as the option and expected back in the warning.
INSTANTIATE_TEST_SUITE_P(Outputs, PixelsByHand, testing::Values("sixel", "kitty"));

}  // namespace
