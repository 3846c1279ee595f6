// The chart of main-menu item 5: one channel against time, one point per clock second
// (automatic test mode) or per key (manual), on the VGA page or on the Hercules page.
#pragma once

#include <array>
#include <cstdint>

namespace tazvel {

// The monochrome chart on a monochrome adapter (equipment bits 4-5 = 11b), else the colour one.
void graphicAnalysis();
// 640 × 480 in mode 12h; points in columns 88 … 599, 0 V on row 423, 10 V on row 103.
void colourChart();
// The Hercules page 720 × 348; points in columns 84 … 718, 0 V on row 331, 10 V on row 11.
void monoChart();

// The colour chart's page.
extern const std::array<std::uint8_t, 21> colourChartTitle;
extern const std::array<std::array<std::uint8_t, 6>, 11> axisLabels;
extern const std::array<std::uint8_t, 22> labelPositions;  // (column, row) text cell pairs

// The monochrome chart's page: 43 lines of 91 characters, then "$"; character p of line l is
// drawn with its top-left pixel at (8p, 8l).
inline constexpr int chartPageLines = 43, chartPageColumns = 91;
extern const std::array<std::uint8_t, chartPageLines * chartPageColumns + 1> chartPageText;

// The pixel row of a sample on a chart whose 0 V row is zeroRow, 32 rows a volt and the tenths
// cut down to whole pixels; answers -1 when the sample has no place on the scale (it is above
// full scale, or the scaling fields of the settings block are damaged), and such a sample
// is not drawn.
int chartRow(std::uint16_t sample, int zeroRow);

}  // namespace tazvel
