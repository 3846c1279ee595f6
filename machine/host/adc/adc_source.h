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

// The openers the board is handed, one by one: sim, const:N[,N…], csv:FILE, wav:FILE, iio:DIR;
// ioperm on ports first … first + 5 (x86 Linux, root or CAP_SYS_RAWIO) and no others; the
// conversion log (machine/host/adc/adc_log.h).
std::unique_ptr<AdcSource> openAdcSource(const std::string& choice);
// What feeds each of the card's inputs under choice (ioport included), for --list-inputs; the
// source is opened to say it, and throws as openAdcSource does.
std::vector<std::string> listAdcInputs(const std::string& choice);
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
