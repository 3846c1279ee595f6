// csv:FILE — a recording played back on machine time: one row per sample time, "seconds, volts
// of input 0, volts of input 1, …", under a header row if the file has one (a first row that is
// all numbers is data). Each row holds until the next one; after the last row (held for as long
// as the step before it) the recording starts again.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/common/message_text.h"
#include "machine/host/adc/adc_source.h"

namespace machine {

namespace {

class CsvSource : public AdcSource {
  public:
    CsvSource(std::vector<std::int64_t> times, std::vector<std::vector<std::uint16_t>> counts)
        : times_(std::move(times)), counts_(std::move(counts)) {
        duration_ = times_.size() > 1 ? times_.back() - times_.front() +
                                            (times_.back() - times_[times_.size() - 2])
                                      : 0;
    }

    std::uint16_t sample(int input, std::int64_t timeNs) override {
        std::size_t row = 0;
        if (duration_ > 0) {
            const std::int64_t at = times_.front() + timeNs % duration_;
            row = static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), at) -
                                           times_.begin()) -
                  1;
        }
        const auto& values = counts_[row];
        // An input the recording has no column for is left open; the card reads it as 0 V.
        return static_cast<std::size_t>(input) < values.size()
                   ? values[static_cast<std::size_t>(input)]
                   : 0;
    }

  private:
    std::vector<std::int64_t> times_;  // nanoseconds, rising
    std::vector<std::vector<std::uint16_t>> counts_;
    std::int64_t duration_ = 0;
};

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(comma + 1);
    }
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool allNumbers(const std::vector<std::string_view>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](std::string_view f) {
        double v = 0;
        return parseNumber(f, v);
    });
}

}  // namespace

std::unique_ptr<AdcSource> makeCsvSource(const std::filesystem::path& file) {
    const std::string name = file.string();
    checkRecording("--adc=csv", file);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw StartupError{"--adc=csv: cannot read " + name};
    }
    auto fail = [&name](int line, const std::string& what) {
        throw StartupError{"--adc=csv: " + name + " line " + std::to_string(line) + ": " + what};
    };

    std::string line;
    int lineNo = 0;
    std::size_t columns = 0;
    bool header = false;
    while (columns == 0 && std::getline(in, line)) {
        ++lineNo;
        if (!blank(line)) {
            const auto fields = splitFields(line);
            columns = fields.size();
            header = !allNumbers(fields);
        }
    }
    if (columns == 0) {
        throw StartupError{"--adc=csv: " + name + " is empty: no rows"};
    }
    const std::string first = header ? "the header" : "the first row";
    if (columns < 2) {
        fail(lineNo, first + " has no input column: time, then one column per input");
    }
    if (columns > 1 + adcInputs) {
        fail(lineNo, first + " has " + std::to_string(columns - 1) +
                         " input columns for the card's 16 inputs");
    }

    std::vector<std::int64_t> times;
    std::vector<std::vector<std::uint16_t>> counts;
    // Without a header, the first row is read again as data.
    bool again = !header;
    while (again || std::getline(in, line)) {
        if (!again) ++lineNo;
        again = false;
        if (blank(line)) {
            continue;
        }
        const auto fields = splitFields(line);
        if (fields.size() != columns) {
            fail(lineNo, std::to_string(fields.size()) + " columns where " + first + " has " +
                             std::to_string(columns));
        }
        double seconds = 0;
        if (!parseNumber(fields[0], seconds) || seconds < 0 || seconds > 1e9) {
            fail(lineNo, "'" + messageText(fields[0]) + "' is not a time in seconds");
        }
        const auto t = std::llround(seconds * 1e9);
        if (!times.empty() && t <= times.back()) {
            fail(lineNo,
                 "the time " + messageText(fields[0]) + " is not later than the row before");
        }
        std::vector<std::uint16_t> row;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            double volts = 0;
            if (!parseNumber(fields[i], volts)) {
                fail(lineNo, "'" + messageText(fields[i]) + "' is not a number of volts");
            }
            row.push_back(countFromVolts(volts));
        }
        times.push_back(t);
        counts.push_back(std::move(row));
    }
    if (in.bad()) {
        throw StartupError{"--adc=csv: " + name + " could not be read to its end"};
    }
    if (times.empty()) {
        throw StartupError{"--adc=csv: " + name + " has no rows after the header"};
    }
    return std::make_unique<CsvSource>(std::move(times), std::move(counts));
}

}  // namespace machine
