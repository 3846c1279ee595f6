// iio:DIR — a Linux Industrial I/O device folder (/sys/bus/iio/devices/iio:deviceN): input k
// reads in_voltageK_raw, scaled by in_voltageK_scale (or the shared in_voltage_scale) after
// in_voltageK_offset (or in_voltage_offset) is added, which gives millivolts. The files are read
// afresh at every conversion, as the driver samples on each read of raw.
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

namespace {

// A device's attributes are regular files; anything else (a FIFO would wait for a writer) is
// not read.
std::optional<double> readValue(const std::filesystem::path& file) {
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::read, refusal);
    if (fd < 0) {
        return std::nullopt;
    }
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    double v = 0;
    if (n <= 0 || !parseNumber(std::string_view(buf, static_cast<std::size_t>(n)), v)) {
        return std::nullopt;
    }
    return v;
}

struct Input {
    std::filesystem::path raw, scale, offset;  // offset empty: none
};

class IioSource : public AdcSource {
  public:
    explicit IioSource(std::array<std::optional<Input>, adcInputs> inputs)
        : inputs_(std::move(inputs)) {}

    std::uint16_t sample(int input, std::int64_t) override {
        const auto& in = inputs_[static_cast<std::size_t>(input)];
        // An input the device does not have is left open and reads 0 V; so does one whose file
        // cannot be read at this moment.
        if (!in) {
            return 0;
        }
        const auto raw = readValue(in->raw);
        const auto scale = readValue(in->scale);
        const auto offset = in->offset.empty() ? std::optional<double>(0) : readValue(in->offset);
        if (!raw || !scale || !offset) {
            return 0;
        }
        return countFromVolts((*raw + *offset) * *scale / 1000.0);
    }

  private:
    std::array<std::optional<Input>, adcInputs> inputs_;
};

}  // namespace

std::unique_ptr<AdcSource> makeIioSource(const std::filesystem::path& dir) {
    const std::string name = dir.string();
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        throw StartupError{"--adc=iio: " + name + " is not a folder"};
    }
    auto exists = [&ec](const std::filesystem::path& p) { return std::filesystem::exists(p, ec); };
    std::array<std::optional<Input>, adcInputs> inputs;
    bool any = false;
    for (int k = 0; k < adcInputs; ++k) {
        const std::string stem = "in_voltage" + std::to_string(k);
        Input in{dir / (stem + "_raw"), dir / (stem + "_scale"), dir / (stem + "_offset")};
        if (!exists(in.raw)) {
            continue;
        }
        if (!exists(in.scale)) {
            in.scale = dir / "in_voltage_scale";
        }
        if (!exists(in.scale)) {
            std::string what = "--adc=iio: " + name;
            what += " has " + stem;
            what += "_raw but neither " + stem;
            what += "_scale nor in_voltage_scale, so its volts are unknown";
            throw StartupError{what};
        }
        if (!exists(in.offset)) {
            in.offset = dir / "in_voltage_offset";
        }
        if (!exists(in.offset)) {
            in.offset.clear();
        }
        for (const auto* file : {&in.raw, &in.scale, &in.offset}) {
            if (!file->empty()) {
                ::close(openRecording("--adc=iio", *file));
            }
            if (!file->empty() && !readValue(*file)) {
                throw StartupError{"--adc=iio: " + file->string() + " does not hold a number"};
            }
        }
        inputs[static_cast<std::size_t>(k)] = std::move(in);
        any = true;
    }
    if (!any) {
        throw StartupError{"--adc=iio: " + name + " has no in_voltage0_raw … in_voltage15_raw"};
    }
    return std::make_unique<IioSource>(std::move(inputs));
}

}  // namespace machine
