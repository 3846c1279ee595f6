// A chart's texts in the key script's snapshots and untils: on a graphics page, which hides the
// text page, a snapshot's text is the characters the page shows, in its text grid, and an until
// waits for them; the menu under the chart is not on the screen.
#include <gtest/gtest.h>

#include <string>

#include "machine/boundary/config.h"
#include "tazvel/shell/startup.h"
#include "tests/tazvel/analysis/chart_fixture.h"

using namespace chart_tests;
using namespace testing_support;

namespace {

struct ChartText {
    const char* name;
    machine::Adapter adapter;
    int rows, columns;  // the page's text grid
    // A text of the chart, whole, at its place in the grid, in its colour.
    const char* title;
    int titleColumn;
    unsigned titleColour;
    const char* label;  // a label of the volts axis at row labelRow, column labelColumn
    int labelRow, labelColumn;
};

void PrintTo(const ChartText& c, std::ostream* os) {
    *os << c.name;
}

class ChartTexts : public ::testing::TestWithParam<ChartText> {
  protected:
    RunResult run(const std::string& keys) {
        machine::MachineConfig cfg = headlessConfig(dir_);
        cfg.adapter = GetParam().adapter;
        return runProgram(tazvel::tazvelMain, keys, cfg);
    }
    TempDir dir_;
};

TEST_P(ChartTexts, SnapshotHoldsTheChartsTextsInTheirPlacesAndUntilReadsThem) {
    const ChartText& c = GetParam();
    const RunResult r =
        run(toChart + "until \"" + c.title + "\" 5 wait 2 snap chart Esc snap menu");
    ASSERT_EQ(r.exitCode, 0) << r.text("until-timeout");
    const std::string text = r.text("chart");
    int rows = 0;
    for (const char ch : text) rows += ch == '\n' ? 1 : 0;
    EXPECT_EQ(rows, c.rows) << text;
    EXPECT_EQ(r.textRow("chart", 0).size(), static_cast<std::size_t>(c.columns)) << text;
    const std::string title = c.title;
    EXPECT_EQ(r.cells("chart", 0, c.titleColumn, static_cast<int>(title.size())), title) << text;
    EXPECT_EQ(r.attrAt("chart", 0, c.titleColumn), c.titleColour);
    EXPECT_EQ(r.attrAt("chart", 0, c.titleColumn - 1), 0U) << "nothing drawn, no colour";
    const std::string label = c.label;
    EXPECT_EQ(r.cells("chart", c.labelRow, c.labelColumn, static_cast<int>(label.size())), label)
        << text;
    EXPECT_EQ(text.find("Exit to Dos"), std::string::npos) << "the menu under the chart";
    // The picture itself is as the adapter shows it.
    const PngImage png = readPng(r.snapDir / "chart.png");
    EXPECT_EQ(png.width, c.columns * 8);
    // Back on the text page, the snapshot is the text page's again.
    EXPECT_NE(r.text("menu").find("7. Exit to Dos"), std::string::npos) << r.text("menu");
    EXPECT_EQ(r.textRow("menu", 0).size(), 80U);
}

TEST_P(ChartTexts, UntilDoesNotSeeTheMenuTheChartHides) {
    const RunResult r = run(toChart + "wait 2 until \"7. Exit to Dos\" 0.5 Esc");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.text("until-timeout").find(GetParam().label), std::string::npos)
        << r.text("until-timeout");
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, ChartTexts,
    ::testing::Values(ChartText{"Colour", machine::Adapter::colour, 30, 80, "A/D Graphics analysis",
                                30, 0x04, "10.00-", 6, 5},
                      ChartText{"Mono", machine::Adapter::mono, 43, 90, "A/D Data Graphic Analysis",
                                41, 0x01, "[TIME]", 42, 84}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
