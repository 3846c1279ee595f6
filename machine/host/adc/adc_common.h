// What the A/D sources share: volts onto counts, opening a recording, reading a number.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "machine/boundary/signal_source.h"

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

// A number as a note shows it: "%g" ("0.5", "-400", "1.25e-05").
std::string shortNumber(double v);

// What a file held, for a note: in double quotes, a line end left out, a byte that is not
// printable ASCII as \ and three octal digits, cut after 40 bytes.
std::string quotedValue(std::string_view text);

// "hh:mm:ss" of a host time (seconds since 1970) in the host's local time.
std::string hostClock(std::int64_t seconds);

// Which inputs of a source are away (a file that cannot be read or does not hold a number, a
// context that was lost), why, and since when. Marked by one thread (the source's reader),
// asked by any.
class AwayInputs {
  public:
    // source names the source in notes ("iio ip:10.0.0.2").
    explicit AwayInputs(std::string source) : source_(std::move(source)) {}
    // Input k read (why empty) or did not (why says what it found). Answers the note a change
    // makes, once when the input goes and once when it is back, or "".
    std::string mark(int k, const std::string& why);
    bool away(int k) const {
        return away_[static_cast<std::size_t>(k)].load(std::memory_order_relaxed);
    }
    // "iio ip:10.0.0.2: input 3 away since 12:42:07 (host time)", the inputs named together
    // when several are; "" when none is.
    std::string summary() const;

  private:
    std::string source_;
    std::array<std::atomic<bool>, adcInputs> away_{};
    mutable std::mutex mutex_;
    std::array<std::string, adcInputs> why_;
    std::array<std::int64_t, adcInputs> since_{};  // host seconds since 1970
};

}  // namespace machine
