/*
 * Checks the port traffic of both charts by running each from the menu with tracing on. The
 * monochrome test compares the card's whole access sequence, so an extra, missing or reordered
 * access fails. The colour test only requires that no port from 3B0h to 3BFh appears.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "tests/tazvel/analysis/chart_fixture.h"

using namespace chart_tests;

namespace {

std::string out(unsigned port, unsigned value) {
    char line[32];
    std::snprintf(line, sizeof line, "out %04x %02x", port, value);
    return line;
}

// The accesses a CRTC set load makes: the switch, the mode control, twelve words.
std::vector<std::string> crtcLoad(const std::array<unsigned, 12>& set) {
    std::vector<std::string> lines{out(0x3BF, 0x03), out(0x3B8, 0x02)};
    for (unsigned r = 0; r < 12; ++r) {
        lines.push_back(out(0x3B4, r));
        lines.push_back(out(0x3B5, set[r]));
    }
    return lines;
}

TEST(ChartCrtc, TheMonochromeChartLoadsGraphicsThenTextTimingWordByWord) {
    ChartRun run;
    run.adapter = machine::Adapter::mono;
    run.tracePorts = true;
    // In manual mode a point needs a key, so Esc ends the chart before any conversion; Space is
    // the further key it then takes.
    run.settings = [](tazvel::SettingsBlock& s) { s.testMode = 1; };
    run.run(toChart + "Esc Space");
    std::vector<std::string> card;
    std::istringstream in(run.trace());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("out 03b", 0) == 0 || line.rfind("in 03b", 0) == 0) card.push_back(line);
    }
    std::vector<std::string> want =
        crtcLoad({0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0x00, 0x00});
    // Bit 3 of the mode control turns the picture on, so the screen stays dark until all twelve
    // registers are loaded.
    want.push_back(out(0x3B8, 0x0A));
    for (const std::string& l :
         crtcLoad({0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C})) {
        want.push_back(l);
    }
    want.push_back(out(0x3B8, 0x28));
    EXPECT_EQ(card, want);
    EXPECT_EQ(run.card.conversions(), 0);
}

TEST(ChartCrtc, TheColourChartNeverTouchesTheHerculesPorts) {
    ChartRun run;
    run.tracePorts = true;
    run.run(toChart + "wait 2.5 Esc");
    // Shows that the chart really ran; without it an empty trace would pass the next check.
    EXPECT_GE(run.card.conversions(), 2);
    EXPECT_EQ(run.trace().find(" 03b"), std::string::npos);
}

}  // namespace
