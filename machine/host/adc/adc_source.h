// The far side of the A/D card's sixteen inputs: what each input carries at a moment of machine
// time. A source is chosen with --adc=SOURCE and opened before the program starts; opening
// throws StartupError naming the file (and line) that cannot be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/signal_source.h"

namespace machine {

// Volts at the converter's input as its count: 0 … 10 V onto 0 … 4095, to the nearest count;
// outside that range the converter clips, as a 12-bit one does. Not-a-number reads 0.
std::uint16_t countFromVolts(double volts);

// The sources, one by one.
std::unique_ptr<AdcSource> makeSimSource();
std::unique_ptr<AdcSource> makeConstSource(const std::string& counts);
std::unique_ptr<AdcSource> makeCsvSource(const std::filesystem::path& file);
std::unique_ptr<AdcSource> makeWavSource(const std::filesystem::path& file);
std::unique_ptr<AdcSource> makeIioSource(const std::filesystem::path& dir);

// iio:URI[,device=NAME][,channels=ID,ID…]: a device that libiio reaches.
struct IioChoice {
    std::string uri;                    // local:, ip:HOST[:PORT], usb:…, serial:…
    std::string device;                 // a name or an id (iio:deviceN); empty: the only one
    std::vector<std::string> channels;  // the card's inputs 0, 1, … in order; empty: voltage*
};
// Whether text (what follows iio:) is a libiio URI rather than a device folder.
bool isIioUri(std::string_view text);
// Throws StartupError for an option it does not know or a value left out.
IioChoice parseIioChoice(std::string_view text);
// Opens the context, finds the device and the channels; throws StartupError naming which.
std::unique_ptr<AdcSource> makeLibiioSource(const IioChoice& choice);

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

// The openers the board is handed, one by one: sim, const:N[,N…], csv:FILE, wav:FILE, iio:DIR;
// ioperm on ports first … first + 5 (x86 Linux, root or CAP_SYS_RAWIO) and no others; the
// conversion log (machine/host/adc/adc_log.h).
std::unique_ptr<AdcSource> openAdcSource(const std::string& choice);
std::unique_ptr<HostPorts> openHostPorts(std::uint16_t first);
std::unique_ptr<ConversionLog> openAdcLog(const std::filesystem::path& file,
                                          std::function<std::int64_t()> localMillis);

// The host's A/D sources, ports and log as the board's opener.
class HostAdcOpener : public AdcOpener {
  public:
    std::unique_ptr<AdcSource> openSource(const std::string& choice) override {
        return openAdcSource(choice);
    }
    std::unique_ptr<HostPorts> openHostPorts(std::uint16_t first) override {
        return machine::openHostPorts(first);
    }
    std::unique_ptr<ConversionLog> openLog(const std::filesystem::path& file,
                                           std::function<std::int64_t()> localMillis) override {
        return openAdcLog(file, std::move(localMillis));
    }
};

}  // namespace machine
