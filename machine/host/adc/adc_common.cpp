// What the A/D sources share: volts onto counts, opening a recording, reading a number.
#include "machine/host/adc/adc_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "machine/boundary/config.h"
#include "machine/boundary/signal_source.h"
#include "machine/common/user_files.h"

namespace machine {

// Strictly between the two limits the scaled value lies within 0 to 4095, so the narrowing cast
// loses nothing.
std::uint16_t countFromVolts(double volts) {
    // The test is negated because a comparison with NaN is false, so NaN leaves here and does not
    // reach lround, which has no defined result for it.
    if (!(volts > 0.0)) {
        return 0;  // NaN included
    }
    if (volts >= adcFullScaleVolts) {
        return adcFullScale;
    }
    // Halves round away from zero: 5 V gives 5 * 4095 / 10 = 2047.5, hence 2048.
    return static_cast<std::uint16_t>(std::lround(volts * adcFullScale / adcFullScaleVolts));
}

// The caller owns the returned descriptor and has to close it.
int openRecording(const std::string& option, const std::filesystem::path& file) {
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::read, refusal);
    if (fd < 0) throw StartupError{option + ": " + refusal.said(file.string(), FileUse::read)};
    return fd;
}

NumberText readNumber(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    // from_chars takes a leading minus but no plus, so one plus is dropped first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return NumberText::none;
    }
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked before the range error, so "1e999x" is no number at all, while "1e999" is out of
    // range.
    if (p != text.data() + text.size()) {
        return NumberText::none;
    }
    if (ec == std::errc::result_out_of_range) {
        return NumberText::outOfRange;
    }
    // from_chars also accepts "inf" and "nan", which isfinite turns away. By then value has been
    // written, so it counts only when the answer is number.
    return ec == std::errc() && std::isfinite(value) ? NumberText::number : NumberText::none;
}

bool parseNumber(std::string_view text, double& value) {
    return readNumber(text, value) == NumberText::number;
}

std::string shortNumber(double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%g", v);
    return t;
}

std::string quotedValue(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    constexpr std::size_t longest = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
        // Unsigned, so that a byte from 80h up stays positive for the octal format: E9h becomes
        // \351.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    // The limit counts bytes of the text, not of the escaped output. The ellipsis stands outside
    // the quotes so that it cannot pass for content.
    out += text.size() > longest ? "\"…" : "\"";
    return out;
}

std::string hostClock(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[16];
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return when;
}

std::string AwayInputs::mark(int k, const std::string& why) {
    const auto at = static_cast<std::size_t>(k);
    const bool was = away_[at].load(std::memory_order_relaxed);
    // Only a change of state goes on. An input already away keeps its first reason and time, even
    // if why now differs.
    if (was == !why.empty()) {
        return {};
    }
    {
        std::lock_guard lock(mutex_);
        why_[at] = why;
        since_[at] = std::time(nullptr);
    }
    away_[at].store(!why.empty(), std::memory_order_relaxed);
    const std::string input = "input " + std::to_string(k);
    if (why.empty()) {
        return source_ + ": " + input + " is back";
    }
    return source_ + ": " + input + " is away (" + why + ")";
}

std::string AwayInputs::summary() const {
    std::lock_guard lock(mutex_);
    std::string inputs;
    std::int64_t since = 0;
    int count = 0;
    for (std::size_t k = 0; k < away_.size(); ++k) {
        if (!away_[k].load(std::memory_order_relaxed)) {
            continue;
        }
        // A run of inputs as "4–7".
        std::size_t last = k;
        while (last + 1 < away_.size() && away_[last + 1].load(std::memory_order_relaxed)) {
            ++last;
        }
        inputs += (inputs.empty() ? "" : ", ") + std::to_string(k);
        if (last > k) {
            // A run of two is listed singly: inputs 1, 4 and 5 give "1, 4, 5", while 4 to 7 give
            // "4–7".
            inputs += (last == k + 1 ? ", " : "–") + std::to_string(last);
        }
        for (std::size_t i = k; i <= last; ++i) {
            // The note carries one time for all inputs, the earliest at which one of them went
            // away.
            since = count == 0 ? since_[i] : std::min(since, since_[i]);
            ++count;
        }
        k = last;
    }
    if (count == 0) {
        return {};
    }
    return source_ + ": " + (count == 1 ? "input " : "inputs ") + inputs + " away since " +
           hostClock(since);
}

}  // namespace machine
