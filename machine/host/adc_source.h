// The far side of the A/D card's sixteen inputs: what each input carries at a moment of machine
// time. A source is chosen with --adc=SOURCE and opened before the program starts; opening
// throws StartupError naming the file (and line) that cannot be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace machine {

inline constexpr int adcInputs = 16;
inline constexpr std::uint16_t adcFullScale = 4095;  // 12-bit converter, 10 V
inline constexpr double adcFullScaleVolts = 10.0;

class AdcSource {
  public:
    virtual ~AdcSource() = default;
    // The count the converter gives for input (0 … 15) at machine time timeNs (nanoseconds
    // since power-on). Converted sources give 0 … 4095; const hands its counts over as they are.
    virtual std::uint16_t sample(int input, std::int64_t timeNs) = 0;
};

// Volts at the converter's input as its count: 0 … 10 V onto 0 … 4095, to the nearest count;
// outside that range the converter clips, as a 12-bit one does. Not-a-number reads 0.
std::uint16_t countFromVolts(double volts);

// sim, const:N[,N…], csv:FILE, wav:FILE, iio:DIR (ioport is not a source: the card itself is
// real then). Throws StartupError.
std::unique_ptr<AdcSource> openAdcSource(const std::string& choice);

// The sources, one by one.
std::unique_ptr<AdcSource> makeSimSource();
std::unique_ptr<AdcSource> makeConstSource(const std::string& counts);
std::unique_ptr<AdcSource> makeCsvSource(const std::filesystem::path& file);
std::unique_ptr<AdcSource> makeWavSource(const std::filesystem::path& file);
std::unique_ptr<AdcSource> makeIioSource(const std::filesystem::path& dir);

// Throws StartupError naming the file and saying, in a few plain words, why a recording cannot
// be opened (no such file, a folder, no permission); option is "--adc=csv" or the like.
void checkRecording(const std::string& option, const std::filesystem::path& file);

// Reads a decimal number that fills the whole text (blanks around it allowed); false otherwise.
bool parseNumber(std::string_view text, double& value);

}  // namespace machine
