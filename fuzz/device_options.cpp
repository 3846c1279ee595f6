// The values of the device options: --adc's source text (those that name no file) and --uart's
// ADDR=ENDPOINT. Each parses or is refused with a StartupError; a parsed const source answers
// every input at any time.
#include <cstdint>
#include <string>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_source.h"
#include "machine/pc/serial_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* fileSource : {"csv:", "wav:", "iio:"}) {
        if (text.rfind(fileSource, 0) == 0)
            return 0;  // the file sources have a target of their own
    }
    try {
        auto source = machine::openAdcSource(text);
        for (int input = 0; input < 16; ++input)
            (void)source->sample(input, 1'000'000'000LL * input);
    } catch (const machine::StartupError&) {
    }
    try {
        auto [base, endpoint] = machine::parseUartOption(text);
        if (endpoint.size() > text.size()) __builtin_trap();
        (void)base;
    } catch (const machine::StartupError&) {
    }
    return 0;
}
