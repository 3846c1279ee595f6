// What the A/D sources share: volts onto counts, opening a recording, reading a number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace machine {

// Volts at the converter's input as its count: 0 … 10 V onto 0 … 4095, to the nearest count;
// outside that range the converter clips, as a 12-bit one does. Not-a-number reads 0.
std::uint16_t countFromVolts(double volts);

// Opens a recording for reading: an fd on a regular file. Throws StartupError naming the file and
// saying, in a few plain words, why it cannot be used (no such file, a folder, a FIFO or a
// device, no permission); option is "--adc=csv" or the like.
int openRecording(const std::string& option, const std::filesystem::path& file);

// A decimal number that fills the whole text (blanks around it allowed): a finite number, one
// too large or too small for a double, or no number at all.
enum class NumberText { number, outOfRange, none };
NumberText readNumber(std::string_view text, double& value);
// readNumber for a finite number alone.
bool parseNumber(std::string_view text, double& value);

}  // namespace machine
