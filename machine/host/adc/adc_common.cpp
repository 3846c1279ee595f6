// What the A/D sources share: volts onto counts, opening a recording, reading a number.
#include "machine/host/adc/adc_common.h"

#include <charconv>
#include <cmath>

#include "machine/boundary/config.h"
#include "machine/boundary/signal_source.h"
#include "machine/common/user_files.h"

namespace machine {

std::uint16_t countFromVolts(double volts) {
    // Written as a negated comparison because every comparison with NaN is false.
    if (!(volts > 0.0)) {
        return 0;  // NaN included
    }
    if (volts >= adcFullScaleVolts) {
        return adcFullScale;
    }
    // The two checks above keep the result within the counts. For example, 2.5 V gives 1023.75,
    // which rounds to 1024.
    return static_cast<std::uint16_t>(std::lround(volts * adcFullScale / adcFullScaleVolts));
}

// The caller owns the descriptor returned and has to close it; a refusal throws, so no negative
// value comes back.
int openRecording(const std::string& option, const std::filesystem::path& file) {
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::read, refusal);
    if (fd < 0) throw StartupError{option + ": " + refusal.said(file.string(), FileUse::read)};
    return fd;
}

// Use value only when the answer is number: text such as "12abc" may already have stored 12 before
// it is refused.
NumberText readNumber(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    // std::from_chars takes a minus sign but no leading plus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return NumberText::none;
    }
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (p != text.data() + text.size()) {
        return NumberText::none;
    }
    if (ec == std::errc::result_out_of_range) {
        return NumberText::outOfRange;
    }
    // std::from_chars also reads "inf" and "nan", which are refused here.
    return ec == std::errc() && std::isfinite(value) ? NumberText::number : NumberText::none;
}

bool parseNumber(std::string_view text, double& value) {
    return readNumber(text, value) == NumberText::number;
}

}  // namespace machine
