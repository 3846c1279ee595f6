#include <gtest/gtest.h>

#include <optional>

#include "machine/boundary/font_source.h"
#include "tazvel/analysis/graphic_analysis.h"
#include "tests/tazvel/analysis/chart_fixture.h"

using namespace chart_tests;
using testing_support::PngImage;

namespace {

constexpr PngImage::Pixel white{255, 255, 255};
constexpr std::int64_t second = 1'000'000'000;

struct Chart {
    machine::Adapter adapter;
    const char* name;
    int firstColumn, pointsAPage;
};
constexpr Chart colour{machine::Adapter::colour, "colour", 88, 512};
constexpr Chart mono{machine::Adapter::mono, "mono", 84, 635};

// The rows of column x that the chart lit itself: white on the colour page below the upper
// border, lit and not page text on the Hercules page.
std::vector<int> pointRows(const PngImage& img, const Chart& chart, int x) {
    std::vector<int> rows;
    if (chart.adapter == machine::Adapter::colour) {
        for (int y = 51; y < 460; ++y) {
            if (img.at(x, y) == white) rows.push_back(y);
        }
    } else {
        for (int y = 0; y < img.height; ++y) {
            if (!img.black(x, y) && !monoPageTextLit(x, y)) rows.push_back(y);
        }
    }
    return rows;
}

// What a point on (x, y) adds to the picture: nothing where the Hercules page text is lit.
std::vector<int> pointSeen(const Chart& chart, int x, int y) {
    if (chart.adapter == machine::Adapter::mono && monoPageTextLit(x, y)) return {};
    return {y};
}

std::string keysTimes(int n, const std::string& key = "Space") {
    std::string s;
    for (int i = 0; i < n; ++i) s += key + " ";
    return s;
}

void manualMode(tazvel::SettingsBlock& s) {
    s.testMode = 1;
}

struct RowCase {
    std::uint16_t sample;
    std::optional<int> colourRow, monoRow;  // nullopt: no point is drawn
};
// Above full scale a sample has no place on the scale: its column stays empty.
const RowCase rowCases[] = {
    {0, 423, 331},   {4095, 103, 11},  {2048, 263, 171}, {2047, 267, 175},
    {4094, 107, 15}, {1, 423, 331},    {410, 391, 299},  {409, 395, 303},
    {4096, {}, {}},  {0x8000, {}, {}}, {0xFFFF, {}, {}}, {3686, 135, 43},
};

class ChartRows : public ::testing::TestWithParam<Chart> {};

TEST_P(ChartRows, EachSampleLightsOnePixelOnItsRowOneColumnFurtherEach) {
    const Chart& chart = GetParam();
    ChartRun run;
    run.adapter = chart.adapter;
    run.settings = manualMode;
    // Each tested sample lands on a column that is a multiple of 8, where the Hercules page's
    // dashes and crosses leave a gap, with seven samples past full scale between them.
    constexpr std::uint16_t noPoint = 0xFFFF;
    const int lead = 8 - chart.firstColumn % 8;
    run.card.samples.assign(static_cast<std::size_t>(lead), noPoint);
    for (const RowCase& c : rowCases) {
        run.card.samples.push_back(c.sample);
        for (int k = 0; k < 7; ++k) run.card.samples.push_back(noPoint);
    }
    const int n = static_cast<int>(run.card.samples.size());
    run.run(toChart + keysTimes(n) + "snap chart Esc Space");
    ASSERT_EQ(run.card.conversions(), n);
    PngImage img = run.png("chart");
    for (int x = chart.firstColumn - 1; x < chart.firstColumn + n + 8; ++x) {
        const int i = x - chart.firstColumn - lead;
        std::vector<int> expected;
        if (i >= 0 && i % 8 == 0 && i / 8 < static_cast<int>(std::size(rowCases))) {
            const RowCase& c = rowCases[i / 8];
            const std::optional<int> want =
                chart.adapter == machine::Adapter::colour ? c.colourRow : c.monoRow;
            if (want) expected.push_back(*want);
        }
        EXPECT_EQ(pointRows(img, chart, x), expected) << "column " << x;
    }
}

TEST_P(ChartRows, ManualModeTakesOnePointAKeyEscEndsWithoutOneAndOneMoreKeyIsEaten) {
    const Chart& chart = GetParam();
    ChartRun run;
    run.adapter = chart.adapter;
    run.settings = manualMode;
    // The Down after Esc is the chart's last key: the menu's bar stays on item 5.
    auto r = run.run(toChart + "Space \"a\" Enter Up F2 snap chart Esc Down snap after");
    EXPECT_EQ(run.card.conversions(), 5);
    PngImage img = run.png("chart");
    const int rowOf2048 = chart.adapter == machine::Adapter::colour ? 263 : 171;
    for (int x = chart.firstColumn; x < chart.firstColumn + 5; ++x) {
        EXPECT_EQ(pointRows(img, chart, x), pointSeen(chart, x, rowOf2048)) << x;
    }
    EXPECT_TRUE(pointRows(img, chart, chart.firstColumn + 5).empty());
    EXPECT_EQ(r.cells("after", 2, 28, 24), "A/D & D/A SYSTEM PROGRAM");
    EXPECT_EQ(r.attrAt("after", 15, 3), 0x70u);
    EXPECT_EQ(r.attrAt("after", 17, 3), 0x5Fu);
    // Outside the restored window the screen is blank, light grey on black.
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(r.attrAt("after", 0, c), 0x07u);
        EXPECT_EQ(r.attrAt("after", 24, c), 0x07u);
    }
    EXPECT_EQ(r.cells("after", 0, 0, 80), std::string(80, ' '));
}

TEST_P(ChartRows, AFullPageStartsAFreshOneAndTheNextPointComesAtOnce) {
    const Chart& chart = GetParam();
    const int full = chart.pointsAPage;
    struct Look {
        int snapAt;       // the conversion before which the picture is taken
        int pointsShown;  // consecutive points from the first column
    } looks[] = {
        {full, full - 1},  // the page still holds every point but the last
        {full + 1, 0},     // after the last point: a fresh page, freshly cleared
        {full + 2, 1},     // the next point is at the first column again
    };
    for (const Look& look : looks) {
        ChartRun run;
        run.adapter = chart.adapter;
        run.card.samples = {2048};
        run.card.snapAt = look.snapAt;
        run.run(toChart + "wait 2000 Esc");
        ASSERT_EQ(run.card.conversions(), look.snapAt);  // the last one never drawn
        PngImage img = run.png("at");
        const int rowOf2048 = chart.adapter == machine::Adapter::colour ? 263 : 171;
        int lastLit = -1;
        for (int x = chart.firstColumn - 1; x < img.width; ++x) {
            std::vector<int> rows = pointRows(img, chart, x);
            if (x - chart.firstColumn < look.pointsShown && x >= chart.firstColumn) {
                ASSERT_EQ(rows, pointSeen(chart, x, rowOf2048)) << "column " << x;
                lastLit = x;
            } else {
                ASSERT_TRUE(rows.empty()) << "column " << x << " of look " << look.snapAt;
            }
        }
        if (look.pointsShown == full - 1) {
            EXPECT_EQ(lastLit, chart.firstColumn + full - 2);
        }
        if (look.snapAt == full + 2) {
            // Automatic mode: the points come a second apart, but the first of a new page at once.
            const auto& t = run.card.times;
            EXPECT_GE(t[full - 1] - t[full - 2], second / 2);
            EXPECT_LT(t[full] - t[full - 1], second / 10);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Charts, ChartRows, ::testing::Values(colour, mono),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ChartKeys, AKeyWaitingAtTheSecondsChangeGivesOneMorePointInColourAndNoneInMono) {
    for (const Chart* chart : {&colour, &mono}) {
        ChartRun run;
        run.adapter = chart->adapter;
        // The wait starts when the chart first looks at the keyboard: the colour chart does
        // right after its first point, the monochrome one after the next second's change,
        // just before its second point. The key comes half-way through a second.
        auto r = run.run(toChart + "wait 3.5 Down snap after");
        const auto& t = run.card.times;
        ASSERT_GE(t.size(), 4u);
        const bool isColour = chart->adapter == machine::Adapter::colour;
        const std::int64_t pressed = (isColour ? t[0] : t[1]) + 3 * second + second / 2;
        if (isColour) {
            // The next second still gives a point; then the chart sees the key.
            EXPECT_GT(t.back(), pressed);
            EXPECT_LT(t.back(), pressed + second);
        } else {
            // The next second's change finds the key: no point for it.
            EXPECT_LT(t.back(), pressed);
            EXPECT_GT(t.back(), pressed - second);
        }
        // The key that stopped the chart was eaten by it: the bar is still on item 5.
        EXPECT_EQ(r.attrAt("after", 15, 3), 0x70u) << chart->name;
        EXPECT_EQ(r.attrAt("after", 17, 3), 0x5Fu) << chart->name;
    }
}

TEST(ChartKeys, AutomaticModeTakesOnePointAClockSecond) {
    ChartRun run;
    run.run(toChart + "wait 6.5 Esc");
    const auto& t = run.card.times;
    ASSERT_GE(t.size(), 6u);
    for (std::size_t i = 1; i < t.size(); ++i) {
        // Each point waits for the next change of the clock's seconds.
        EXPECT_EQ(t[i] / second, t[i - 1] / second + 1) << i;
    }
}

}  // namespace
