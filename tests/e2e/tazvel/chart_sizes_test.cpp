// The charts' texts read whole in a terminal of any size: tazvel's chart in a tmux pane that is
// made larger while the chart runs, on both adapters. A word's letters stand side by side
// whatever the pane's width; the picture between the words is still drawn in symbols.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace terminal_test;
using testing_support::TempDir;

namespace {

struct Size {
    int width, height;
};
const std::vector<Size> sizes = {{80, 25}, {100, 40}, {132, 43}, {160, 50}};

// The row that holds pattern, or −1.
int rowOf(const std::vector<std::string>& rows, const std::regex& pattern) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (std::regex_search(rows[r], pattern)) return static_cast<int>(r);
    }
    return -1;
}

// A number that stands by itself: no digit or point just before or after it.
std::regex number(const std::string& n) {
    return std::regex("(^|[^0-9.])" + std::regex_replace(n, std::regex("\\."), "\\.") +
                      "($|[^0-9.])");
}

// What of the chart's texts is not on the pane whole, one line each; empty when all are. The
// chart fills the pane: its time axis (0.00 on the volts axis) in the last quarter of the rows.
std::string missingTexts(const std::vector<std::string>& rows, bool colour) {
    std::ostringstream missing;
    auto need = [&](const std::string& what, const std::regex& pattern) {
        if (rowOf(rows, pattern) < 0) missing << what << "\n";
    };
    if (colour) {
        need("the title", std::regex("A/D +Graphics +analysis"));
        need("the date", std::regex("(^|[^0-9])20[0-9][0-9]/[01][0-9]/[0-3][0-9]($|[^0-9])"));
        need("the time", std::regex("(^|[^0-9])[0-2][0-9]:[0-5][0-9]:[0-5][0-9]($|[^0-9])"));
    } else {
        need("the title", std::regex("A/D +Data +Graphic +Analysis"));
        need("[vlot]", std::regex("\\[vlot\\]"));
        // The time axis: 1 … 14 and its label, each by itself, in this order on one row.
        std::string axis = "(^| )";
        for (int i = 1; i <= 14; ++i) axis += std::to_string(i) + " +";
        need("the time axis 1 … 14 [TIME]", std::regex(axis + "\\[TIME\\]"));
    }
    // The volts axis, 10.00 at the top down to 0.00, a row each.
    int above = -1;
    for (int v = 10; v >= 0; --v) {
        const std::string label = std::to_string(v) + ".00";
        const int r = rowOf(rows, number(label));
        if (r < 0) {
            missing << label << "\n";
        } else if (r <= above) {
            missing << label << " below the label before it\n";
        }
        above = std::max(above, r);
    }
    if (above >= 0 && 4 * above < 3 * static_cast<int>(rows.size())) {
        missing << "0.00 in row " << above << ": the chart is not drawn for this size yet\n";
    }
    return missing.str();
}

// Cells of the picture drawn in symbols (braille patterns and blocks).
int symbolCells(const PaneCells& cells) {
    int n = 0;
    for (const auto& row : cells) {
        for (const PaneCell& c : row) n += c.glyph.size() > 1 ? 1 : 0;
    }
    return n;
}

class ChartSizes : public ::testing::TestWithParam<bool> {};

TEST_P(ChartSizes, EveryTextOfTheChartReadsWholeAtEverySize) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    const bool colour = GetParam();
    TempDir dir;
    TmuxPane pane(dir, "tmux-256color");
    pane.typeLine(pane.programCommand("tazvel", std::string("--clock=host --speed=20000 "
                                                            "--graphics=symbols --adapter=") +
                                                    (colour ? "colour" : "mono")));
    ASSERT_TRUE(pane.waitForText("WELCOME used AD/DA DEMO PROGRAM")) << pane.text();
    pane.press("Escape");
    ASSERT_TRUE(pane.waitForText("7. Exit to Dos")) << pane.text();
    for (const char* key : {"Down", "Down", "Down", "Down", "Enter"}) pane.press(key);
    for (const Size& s : sizes) {
        pane.resize(s.width, s.height);
        std::string missing;
        const bool whole = pane.waitUntil(
            [&] {
                const std::vector<std::string> rows = pane.rows();
                if (static_cast<int>(rows.size()) < s.height ||
                    static_cast<int>(rows[0].size()) < s.width) {
                    return false;
                }
                missing = missingTexts(rows, colour);
                return missing.empty() && symbolCells(pane.cells()) > 0;
            },
            std::chrono::milliseconds(10000));
        EXPECT_TRUE(whole) << s.width << " x " << s.height << ", missing:\n"
                           << missing << pane.text();
    }
    pane.press("x");
    EXPECT_TRUE(pane.waitForText("A/D & D/A SYSTEM PROGRAM")) << pane.text();
}

INSTANTIATE_TEST_SUITE_P(Adapters, ChartSizes, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Colour" : "Mono"); });

}  // namespace
