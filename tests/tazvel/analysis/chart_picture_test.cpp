#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>

#include "machine/boundary/display.h"
#include "machine/host/picture/fonts.h"
#include "machine/pc/vga_palette.h"
#include "tazvel/shell/startup.h"
#include "tests/tazvel/analysis/chart_fixture.h"

using namespace chart_tests;
using namespace testing_support;

namespace {

PngImage::Pixel colourOf(int index) {
    const machine::Rgb& c = machine::textPalette()[index];
    return {c.r, c.g, c.b};
}

// Text drawn by the BIOS in mode 12h: 8 × 16 glyphs in the colour on black.
void expectText(const PngImage& img, int row, int column, const std::string& text, int colour) {
    const auto& font = machine::vgaFont8x16();
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                bool on = (font.glyphs[static_cast<unsigned char>(text[i])][y] & (0x80 >> x)) != 0;
                const int px = 8 * (column + static_cast<int>(i)) + x, py = 16 * row + y;
                ASSERT_EQ(img.at(px, py), (on ? colourOf(colour) : PngImage::Pixel{0, 0, 0}))
                    << "'" << text << "' character " << i << " pixel " << x << "," << y;
            }
        }
    }
}

// The real program with the card on a constant signal, from the start through the menu.
// Every conversion is logged (a header line, then "ccyy-mm-dd hh:mm:ss.mmm,…" a row).
RunResult runWithCard(const TempDir& dir, machine::Adapter adapter, const std::string& counts,
                      const std::string& keys) {
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adapter = adapter;
    cfg.adcCard = true;
    cfg.adcSource = "const:" + counts;
    cfg.adcLog = dir / "log.csv";
    return runProgram(tazvel::tazvelMain, keys, cfg);
}

std::vector<std::string> conversionTimes(const TempDir& dir) {
    std::vector<std::string> times;
    for (const std::string& row : conversionRows(readFile(dir / "log.csv"))) {
        times.push_back(row.substr(11, 8));
    }
    return times;
}

// Twenty machine seconds of the chart.
const std::string twentySeconds = toChart + "wait 20 snap chart Esc";

TEST(ChartPicture, ColourChartOfTwentySecondsAtFiveVolts) {
    TempDir dir;
    runWithCard(dir, machine::Adapter::colour, "2048", twentySeconds);
    PngImage img = readPng(dir / "chart.png");
    // The snapshot comes between two points; the last conversion is the next second's.
    std::vector<std::string> times = conversionTimes(dir);
    times.pop_back();
    const int points = static_cast<int>(times.size());
    ASSERT_GE(points, 19);
    ASSERT_LE(points, 22);
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);
    const PngImage::Pixel white = colourOf(15), cyan = colourOf(3), green = colourOf(2);
    // The points: row 263 from column 88, nothing else white right of the axis.
    for (int x = 88; x < 640; ++x) {
        for (int y = 51; y < 460; ++y) {
            const bool point = y == 263 && x < 88 + points;
            ASSERT_EQ(img.at(x, y) == white, point) << x << "," << y;
        }
    }
    // The axes and the borders.
    for (int y = 51; y <= 424; ++y) {
        if (y != 263) {
            ASSERT_EQ(img.at(88, y), cyan) << y;
        }
    }
    for (int x = 0; x < 640; ++x) {
        ASSERT_EQ(img.at(x, 50), green) << x;
        ASSERT_EQ(img.at(x, 460), green) << x;
        if (x >= 88) {
            ASSERT_EQ(img.at(x, 423), cyan) << x;
        }
    }
    expectText(img, 0, 30, "A/D Graphics analysis", 4);
    const char* labels[] = {"10.00-", " 9.00-", " 8.00-", " 7.00-", " 6.00-", " 5.00-",
                            " 4.00-", " 3.00-", " 2.00-", " 1.00-", " 0.00-"};
    for (int i = 0; i < 11; ++i) expectText(img, 6 + 2 * i, 5, labels[i], 15);
    // The header: the virtual clock's date and the time of the last point.
    expectText(img, 0, 0, "2000/01/01", 14);
    expectText(img, 1, 0, times.back(), 14);
}

TEST(ChartPicture, MonochromeChartOfTwentySecondsAtFiveVolts) {
    TempDir dir;
    runWithCard(dir, machine::Adapter::mono, "2048", twentySeconds);
    PngImage img = readPng(dir / "chart.png");
    // The monochrome chart stops at the second that finds the key, without a point.
    const int points = static_cast<int>(conversionTimes(dir).size());
    ASSERT_GE(points, 19);
    ASSERT_LE(points, 22);
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 348);
    // Every pixel is the page text in the ROM's 8 × 8 glyphs or one of the points on
    // row 171 from column 84; rows 344 … 347 stay dark.
    const PngImage::Pixel white{255, 255, 255}, black{0, 0, 0};
    int pointsSeen = 0;
    for (int y = 0; y < 348; ++y) {
        for (int x = 0; x < 720; ++x) {
            const bool point = y == 171 && x >= 84 && x < 84 + points;
            const bool text = monoPageTextLit(x, y);
            ASSERT_EQ(img.at(x, y), (point || text ? white : black)) << x << "," << y;
            pointsSeen += point && !text;
        }
    }
    EXPECT_GE(pointsSeen, 15);  // the "+" of the 5.00 line covers the first ones
    EXPECT_TRUE(img.black(84 + points, 171));
}

TEST(ChartPicture, AChannelBeyondFifteenReachesTheCardAsTypedAndTheCardTakesItsLowBits) {
    // Input 3 carries full scale, the others 100 counts (0.2 V, row 417).
    struct Case {
        const char* typed;
        int row;
    } cases[] = {{"\"03\"", 103}, {"\"99\"", 103}, {"\"16\"", 417}, {"\"19\"", 103}};
    for (const Case& c : cases) {
        TempDir dir;
        runWithCard(
            dir, machine::Adapter::colour, "100,100,100,4095",
            toGraphicSetup + c.typed + " Space Down Down Down Down Enter wait 1.5 snap chart Esc");
        PngImage img = readPng(dir / "chart.png");
        for (int y = 51; y < 460; ++y) {
            ASSERT_EQ(img.at(88, y) == colourOf(15), y == c.row) << c.typed << " row " << y;
        }
    }
}

TEST(ChartPicture, DamagedScalingFieldsDrawNoPointAndNoLabelPastItsSixCharacters) {
    struct Case {
        const char* name;
        std::function<void(tazvel::SettingsBlock&)> damage;
        std::array<int, 3> rows;  // of the samples 4095, 2048, 0; -1: no point
    } cases[] = {
        {"divisor 0", [](tazvel::SettingsBlock& s) { s.chartDivisor = 0; }, {-1, -1, -1}},
        // Whole "volts" of 100 and 50 have no place on the page; 0 stays 0.
        {"multiplier 100", [](tazvel::SettingsBlock& s) { s.voltMultiplier = 100; }, {-1, -1, 423}},
        {"label length 200",
         [](tazvel::SettingsBlock& s) { s.axisLabelLength = 200; },
         {103, 263, 423}},
    };
    for (const Case& c : cases) {
        ChartRun run;
        run.settings = [&](tazvel::SettingsBlock& s) {
            c.damage(s);
            s.testMode = 1;
        };
        run.card.samples = {4095, 2048, 0};
        run.run(toChart + "Space Space Space snap chart Esc Space");
        ASSERT_EQ(run.card.conversions(), 3) << c.name;
        PngImage img = run.png("chart");
        // Right of the labels only the points may be white: a label longer than its six
        // characters would run on into the plot.
        for (int x = 88; x < 640; ++x) {
            for (int y = 51; y < 460; ++y) {
                const bool point = x < 88 + 3 && y == c.rows[static_cast<std::size_t>(x - 88)];
                ASSERT_EQ(img.at(x, y) == colourOf(15), point) << c.name << " at " << x << "," << y;
            }
        }
        expectText(img, 6, 5, "10.00-", 15);
        expectText(img, 26, 5, " 0.00-", 15);
    }
}

}  // namespace
