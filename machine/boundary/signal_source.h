// The far side of the A/D card's sixteen inputs, as the card sees it: a signal source, the host's
// own ports of a real card, and the probe that records every conversion; machine/host provides
// them through the opener.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // A line for the conversion log about the source itself (a device that went away or came
    // back), or "": asked after each conversion, so it must be cheap when there is none.
    virtual std::string takeNote() { return {}; }
    // Lines for standard error once the run is over (not failures: the run ends as it would).
    virtual std::vector<std::string> endNotes() { return {}; }
    // Whether input's last count is no reading: what is behind it is away (a lost context, a
    // file that cannot be read). The count is what the card latched all the same.
    virtual bool away(int /*input*/) { return false; }
    // What is away and since when, for the user ("iio ip:10.0.0.2: the context lost since
    // 12:42:07"), or "": asked after a note, as a change always comes with one.
    virtual std::string awayText() { return {}; }
    // What feeds each of the sixteen inputs, a line an input ("input 0 = voltage3 of ad7476,
    // scale 0.5, offset 0"), for the start of the conversion log and --list-inputs.
    virtual std::vector<std::string> inputMap() { return {}; }
};

// "input K = open (0 V)": an input nothing feeds.
inline std::string openInput(int input) {
    return "input " + std::to_string(input) + " = open (0 V)";
}

// The input map of --adc=ioport: the real card's own inputs.
inline std::vector<std::string> realCardInputMap() {
    std::vector<std::string> map;
    map.reserve(adcInputs);
    for (int k = 0; k < adcInputs; ++k) {
        map.push_back("input " + std::to_string(k) + " = the real card's input " +
                      std::to_string(k));
    }
    return map;
}

// The host's own I/O ports, for --adc=ioport: a real A/D card in the host.
class HostPorts {
  public:
    virtual ~HostPorts() = default;
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
    // Gives the ports back to the kernel; no access follows.
    virtual void release() {}
};

// The probe on the card (--adc-log=FILE): sees every conversion.
class ConversionLog {
  public:
    virtual ~ConversionLog() = default;
    // reading: whether the count is a reading; false when the source behind the input is away,
    // and the count is only what the card latched.
    virtual void record(int channel, std::uint16_t count, bool reading) = 0;
    // A line about the source among the records (the file marks it as a comment).
    virtual void note(const std::string& /*text*/) {}
    // The lines that begin this run's part of the file: what made it (the program, the source,
    // the input map, the card's address), each written as a comment after the host's start time.
    virtual void begin(const std::vector<std::string>& /*lines*/) {}
    // Writes out what is left and closes the file; later records are dropped.
    virtual void close() = 0;
    // What the file lost, as one line, or "".
    virtual std::string failure() = 0;
};

// The host's side of the A/D card, as the board asks for it. Each opener throws StartupError
// naming the file or port that cannot be used.
class AdcOpener {
  public:
    virtual ~AdcOpener() = default;
    // sim, const:N[,N…], csv:FILE, wav:FILE, iio:DIR (ioport is not a source: the card itself
    // is real then).
    virtual std::unique_ptr<AdcSource> openSource(const std::string& choice) = 0;
    // The ports first … first + 5 of a real card in the host, and no others.
    virtual std::unique_ptr<HostPorts> openHostPorts(std::uint16_t first) = 0;
    // localMillis gives the local time of the machine clock in milliseconds since 1970
    // (counted as if local time were UTC).
    virtual std::unique_ptr<ConversionLog> openLog(const std::filesystem::path& file,
                                                   std::function<std::int64_t()> localMillis) = 0;
};

}  // namespace machine
