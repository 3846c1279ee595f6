// iio:URI[,device=NAME][,channels=ID,ID…] as the option gives it: the URI (a serial: one has
// commas of its own), the device, the channels in the order of the card's inputs.
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/boundary/signal_source.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

bool isIioUri(std::string_view text) {
    for (std::string_view scheme : {"local:", "ip:", "usb:", "serial:", "xml:"}) {
        if (text.substr(0, scheme.size()) == scheme) {
            return true;
        }
    }
    return false;
}

IioChoice parseIioChoice(std::string_view text) {
    IioChoice c;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        fields.emplace_back(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // The URI runs up to the first NAME=VALUE field (a serial: URI has commas of its own); the
    // fields after channels= that are not NAME=VALUE are further channels.
    std::size_t i = 0;
    c.uri = fields[i++];
    for (; i < fields.size() && fields[i].find('=') == std::string::npos; ++i) {
        c.uri += "," + fields[i];
    }
    bool inChannels = false;
    for (; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        const std::size_t eq = f.find('=');
        if (eq == std::string::npos) {
            if (!inChannels || f.empty()) {
                throw StartupError{"--adc=iio:" + std::string(text) + ": '" + f +
                                   "' is not device=NAME or channels=ID,ID…"};
            }
            c.channels.push_back(f);
            continue;
        }
        const std::string key = f.substr(0, eq), value = f.substr(eq + 1);
        if (value.empty()) {
            throw StartupError{"--adc=iio:" + std::string(text) + ": " + key + "= needs a value"};
        }
        if (key == "device") {
            c.device = value;
            inChannels = false;
        } else if (key == "channels") {
            c.channels.push_back(value);
            inChannels = true;
        } else {
            throw StartupError{"--adc=iio:" + std::string(text) + ": '" + key +
                               "' is not an option of iio: (device=NAME, channels=ID,ID…)"};
        }
    }
    if (c.channels.size() > adcInputs) {
        throw StartupError{"--adc=iio:" + std::string(text) + ": " +
                           std::to_string(c.channels.size()) +
                           " channels for the card's 16 inputs"};
    }
    return c;
}

}  // namespace machine
