// iio:DIR — a Linux Industrial I/O device folder (/sys/bus/iio/devices/iio:deviceN): input k
// reads in_voltageK_raw, scaled by in_voltageK_scale (or the shared in_voltage_scale) after
// in_voltageK_offset (or in_voltage_offset) is added, which gives millivolts. The files are read
// afresh at every conversion, as the driver samples on each read of raw; an input whose file
// cannot be read or does not hold a number reads as away until it does.
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

namespace {

// A device's attributes are regular files; anything else (a FIFO would wait for a writer) is
// not read. Answers "" with the number in value, else what was found instead.
std::string readValue(const std::filesystem::path& file, double& value) {
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::read, refusal);
    if (fd < 0) {
        return refusal.said(file.string(), FileUse::read);
    }
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) {
        return "cannot read " + file.string();
    }
    const std::string_view text(buf, static_cast<std::size_t>(n));
    if (!parseNumber(text, value)) {
        return file.string() + " holds " + quotedValue(text) + ", not a number";
    }
    return {};
}

struct Input {
    std::filesystem::path raw, scale, offset;  // offset empty: none
};

class IioSource : public AdcSource {
  public:
    IioSource(const std::filesystem::path& dir, std::array<std::optional<Input>, adcInputs> inputs)
        : inputs_(std::move(inputs)), away_("iio " + dir.string()) {}

    std::uint16_t sample(int input, std::int64_t) override {
        const auto& in = inputs_[static_cast<std::size_t>(input)];
        // An input the device does not have is left open and reads 0 V.
        if (!in) {
            return 0;
        }
        // One whose file cannot be read at this moment reads as away (0 V), noted once.
        double raw = 0, scale = 0, offset = 0;
        std::string why = readValue(in->raw, raw);
        if (why.empty()) {
            why = readValue(in->scale, scale);
        }
        if (why.empty() && !in->offset.empty()) {
            why = readValue(in->offset, offset);
        }
        const std::string change = away_.mark(input, why);
        if (!change.empty()) {
            notes_ += (notes_.empty() ? "" : "\n") + change;
        }
        return why.empty() ? countFromVolts((raw + offset) * scale / 1000.0) : 0;
    }

    std::string takeNote() override { return std::exchange(notes_, {}); }

    std::vector<std::string> inputMap() override {
        std::vector<std::string> map;
        map.reserve(adcInputs);
        for (int k = 0; k < adcInputs; ++k) {
            const auto& in = inputs_[static_cast<std::size_t>(k)];
            if (!in) {
                map.push_back(openInput(k));
                continue;
            }
            std::string line = "input " + std::to_string(k) + " = " + in->raw.filename().string();
            for (const auto& [what, file] :
                 {std::pair{"scale", &in->scale}, std::pair{"offset", &in->offset}}) {
                double v = 0;
                line += std::string(", ") + what + " ";
                if (file->empty()) {
                    line += "none";
                } else if (readValue(*file, v).empty()) {
                    line += file->filename().string() + " (" + shortNumber(v) + ")";
                } else {
                    line += file->filename().string() + " (unreadable)";
                }
            }
            map.push_back(line);
        }
        return map;
    }
    bool away(int input) override { return away_.away(input); }
    std::string awayText() override { return away_.summary(); }

  private:
    std::array<std::optional<Input>, adcInputs> inputs_;
    AwayInputs away_;
    std::string notes_;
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
            double v = 0;
            if (!file->empty()) {
                ::close(openRecording("--adc=iio", *file));
            }
            if (!file->empty() && !readValue(*file, v).empty()) {
                throw StartupError{"--adc=iio: " + file->string() + " does not hold a number"};
            }
        }
        inputs[static_cast<std::size_t>(k)] = std::move(in);
        any = true;
    }
    if (!any) {
        throw StartupError{"--adc=iio: " + name + " has no in_voltage0_raw … in_voltage15_raw"};
    }
    return std::make_unique<IioSource>(dir, std::move(inputs));
}

}  // namespace machine
