// The A/D sources one by one, each in a file of its own; adc_source.cpp chooses among them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/signal_source.h"

namespace machine {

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

}  // namespace machine
