// Any file as a csv: or wav: recording of the A/D card's inputs: it opens or is refused with a
// StartupError, and an open source answers every input at any machine time with a count the
// 12-bit converter can give. The first byte chooses the source; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const bool wav = (data[0] & 1) != 0;
    const char* base = std::getenv("DOSPC_TEST_TMP");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/dospc-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
    const std::filesystem::path dir = tmpl;
    const std::filesystem::path file = dir / (wav ? "in.wav" : "in.csv");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        std::unique_ptr<machine::AdcSource> s =
            machine::openAdcSource((wav ? "wav:" : "csv:") + file.string());
        // Power-on, a card's conversion later, a chart page later, a day, and far on.
        const std::int64_t times[] = {
            0, 1'000, 999'999'999, 512'000'000'000, 86'400'000'000'000, 4'000'000'000'000'000'000};
        for (std::int64_t t : times) {
            for (int input = 0; input < machine::adcInputs; ++input) {
                if (s->sample(input, t) > machine::adcFullScale) __builtin_trap();
            }
        }
    } catch (const machine::StartupError& e) {
        if (e.message.empty()) __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
