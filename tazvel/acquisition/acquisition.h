// The A/D card as tazvel drives it: one conversion cycle through the card's six registers, the
// conversion of a raw sample to volts, and the scan of all sixteen inputs onto the numeric
// screen. This is the only code of the program that touches the card's ports.
#pragma once

#include <array>
#include <cstdint>

namespace tazvel {

// The pauses of one conversion cycle, in delay-loop iterations; each screen drives the card
// with its own.
enum class TimingProfile {
    scan,         // numeric screen: channel pause 80, strobe pause 256
    colourChart,  // colour chart: 256, 336
    monoChart,    // monochrome chart: none, 256
};

// One conversion of one channel at cardBasePort: channel to base+0, base+1 once, base+2 five
// times, base+3 nine times, then the sample's high byte from base+4 and its low byte from
// base+5. Nothing is masked.
std::uint16_t readChannel(std::uint8_t channel, TimingProfile profile);

// The sample as n digits by long division against fullScaleCount in base voltMultiplier:
// digits[0] whole volts (0 … 10), each further digit the next decimal (0 … 9), truncated.
// Answers false, with all n digits 0, when the sample cannot be converted: fullScaleCount is 0
// (a damaged configuration file) or the sample lies above it (an empty port reads FFFFh).
bool voltDigits(std::uint16_t sample, int n, std::uint8_t* digits);

// The texts VoltText shows where a sample is no reading; neither has a decimal point, so
// neither can be taken for one.
//   above fullScaleCount: ">" and the raw sample as four hex digits and "h", e.g. ">FFFFh";
//   fullScaleCount 0 (or a scale that gives no decimal digits): "------".
// Fills VoltText (six characters, then its "$") from the sample: " 5.001", "10.000".
void formatVoltText(std::uint16_t sample);

// Reads all sixteen channels into sampleTable, then writes the sixteen readings white on
// black at readingPositions; the cursor is left after the last one.
void scanAllChannels();

// Where each channel's reading stands on the numeric screen: (column, row) byte pairs.
extern const std::array<std::uint8_t, 32> readingPositions;

}  // namespace tazvel
