#include "tazvel/analysis/graphic_analysis.h"

#include "machine/services.h"
#include "tazvel/acquisition/acquisition.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {
constexpr int rowsPerVolt = 32;
constexpr int fullScaleRows = 10 * rowsPerVolt;
}  // namespace

void graphicAnalysis() {
    if ((pc::readEquipment() & 0x30) == 0x30) {
        monoChart();
    } else {
        colourChart();
    }
}

int chartRow(std::uint16_t sample, int zeroRow) {
    SettingsBlock& s = settings();
    // Whole volts and tenths, as plain numbers in the first two bytes of VoltText.
    std::uint8_t* digits = s.voltText;
    const bool converted = voltDigits(sample, 2, digits);
    const int divisor = s.chartDivisor;
    if (!converted || divisor == 0) return -1;
    // The tenths step is 320 / 100 = 3.2 rows, cut down to whole pixels.
    const int rise = rowsPerVolt * digits[0] + s.chartMultiplier * digits[1] / divisor;
    const int row = zeroRow - rise;
    s.plotY = static_cast<std::uint16_t>(row);
    // Only 0 … 10 V has a place on the page; anything else is left out rather than drawn over
    // the title, the header or outside the page.
    return rise <= fullScaleRows ? row : -1;
}

}  // namespace tazvel
