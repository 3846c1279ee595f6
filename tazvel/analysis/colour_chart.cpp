// The chart on the VGA's 640 × 480 page (mode 12h), drawn through the BIOS pixel and text
// services.
#include <algorithm>

#include "machine/services.h"
#include "tazvel/acquisition/acquisition.h"
#include "tazvel/analysis/graphic_analysis.h"
#include "tazvel/screen/clock_text.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

// The parameter takes only an array of seven characters, six and the NUL of a literal, so a label
// of another length does not compile; the NUL is left out.
constexpr std::array<std::uint8_t, 6> label(const char (&six)[7]) {
    std::array<std::uint8_t, 6> a{};
    for (std::size_t i = 0; i < 6; ++i) a[i] = static_cast<std::uint8_t>(six[i]);
    return a;
}

constexpr std::uint8_t green = 0x02, cyan = 0x03, red = 0x04, yellow = 0x0E, white = 0x0F;
constexpr int zeroRow = 423;
constexpr std::uint16_t firstColumn = 88, endColumn = 600;  // 512 points a page
constexpr std::uint8_t escChar = 0x1B;

void setUpPage() {
    SettingsBlock& s = settings();
    // Setting the mode also clears the screen, which is how a full page is wiped before the next
    // one.
    pc::setVideoMode(0x12);
    pc::writeString(colourChartTitle, 0, 30, red);
    for (std::uint16_t y = 50; y <= 424; ++y) pc::writePixel(cyan, 88, y);   // voltage axis
    for (std::uint16_t x = 0; x <= 639; ++x) pc::writePixel(green, x, 50);   // upper border
    for (std::uint16_t x = 88; x <= 639; ++x) pc::writePixel(cyan, x, 423);  // 0 V, time axis
    for (std::uint16_t x = 0; x <= 639; ++x) pc::writePixel(green, x, 460);  // lower border
    // The label length is a field of the block; a damaged file cannot make it read past a label.
    const std::size_t length = std::min<std::size_t>(s.axisLabelLength, 6);
    for (std::size_t i = 0; i < axisLabels.size(); ++i) {
        pc::writeString(std::span(axisLabels[i].data(), length), labelPositions[2 * i + 1],
                        labelPositions[2 * i], white);
    }
}

void showHeader() {
    SettingsBlock& s = settings();
    fillDateText();
    putMessage(0, 0, fieldText(s.dateText), yellow);
    fillTimeText();
    putMessage(1, 0, fieldText(s.timeText), yellow);
}

}  // namespace

const std::array<std::uint8_t, 21> colourChartTitle = {'A', '/', 'D', ' ', 'G', 'r', 'a',
                                                       'p', 'h', 'i', 'c', 's', ' ', 'a',
                                                       'n', 'a', 'l', 'y', 's', 'i', 's'};

const std::array<std::array<std::uint8_t, 6>, 11> axisLabels = {
    label("10.00-"), label(" 9.00-"), label(" 8.00-"), label(" 7.00-"),
    label(" 6.00-"), label(" 5.00-"), label(" 4.00-"), label(" 3.00-"),
    label(" 2.00-"), label(" 1.00-"), label(" 0.00-"),
};

// Labels stand two text rows of 16 pixels apart, which makes the 32 pixels of one volt. Row 6
// covers pixels 96 to 111 around the 10 V row 103, and row 26 covers 416 to 431 around the 0 V row
// 423. Six characters from column 5 end at pixel 87, just left of the voltage axis.
const std::array<std::uint8_t, 22> labelPositions = {5,  6, 5,  8, 5,  10, 5,  12, 5,  14, 5,
                                                     16, 5, 18, 5, 20, 5,  22, 5,  24, 5,  26};

void colourChart() {
    SettingsBlock& s = settings();
    // Saved before setUpPage changes the mode, which wipes the text screen; drawWindow puts it
    // back at the end.
    saveWindow(s.screenSaveArea, 1, 1, 78, 23);
    setUpPage();
    std::uint16_t plotX = firstColumn;
    const bool manual = s.testMode != 0;
    while (true) {
        if (manual) {
            if ((waitKey() & 0xFF) == escChar) break;
        }
        const std::uint16_t sample = readChannel(s.chartChannel, TimingProfile::colourChart);
        s.sampleTable[0] = sample;
        const int row = chartRow(sample, zeroRow);
        if (row >= 0) pc::writePixel(white, plotX, static_cast<std::uint16_t>(row));
        // The column moves on for a sample that was not drawn too: it leaves a gap, and the time
        // axis keeps its step.
        ++plotX;
        showHeader();
        if (plotX == endColumn) {
            // A full page: a fresh one, and the next point at once.
            setUpPage();
            plotX = firstColumn;
            // Skips the key check and the clock wait below; in manual mode the top of the loop
            // still waits for a key.
            continue;
        }
        if (!manual) {
            if (pc::keyAvailable()) break;  // the key stays for the end
            std::uint8_t seconds;
            // Spins until the clock shows another second than at the last wait. No key is looked
            // for in here, so one pressed meanwhile ends the chart only after the next point.
            do {
                seconds = pc::readClockTime().seconds;
            } while (seconds == s.lastSecond);
            s.lastSecond = seconds;
        }
    }
    pc::setVideoMode(0x03);
    drawWindow(s.screenSaveArea, 1, 1, 78, 23, 0);
    showCursor(0);
    // In automatic mode this takes the key that ended the chart, so it is not left over for
    // whatever reads keys next.
    pc::readKey();
}

}  // namespace tazvel
