/*
 * Runs a clock on the host's local seconds plus an offset, broken into calendar fields and packed
 * into BCD when read. Setting the time or date validates the BCD, overwrites those fields in the
 * current reading and converts the whole back to seconds, from which the new offset follows.
 */
#include "machine/devices/rtc.h"

#include <string>

namespace machine {

std::int64_t daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so the leap day falls at the end: January and February belong
    // to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool realDate(int year, int month, int day) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

Rtc::Rtc(std::function<std::int64_t()> localNow, std::unique_ptr<RtcBattery> battery)
    : localNow_(std::move(localNow)), battery_(std::move(battery)) {
    if (battery_) offset_ = battery_->load().value_or(0);
}

std::optional<int> Rtc::fromBcd(std::uint8_t b) {
    // Each nibble must be a decimal digit: 59h gives 59, 5Ah gives nothing.
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    return (b >> 4) * 10 + (b & 0x0F);
}

std::tm Rtc::broken() const {
    std::time_t t = static_cast<std::time_t>(localNow_() + offset_);
    std::tm tm{};
    // The sum is already local time, so a conversion with a time zone would shift it twice.
    gmtime_r(&t, &tm);
    return tm;
}

pc::ClockTime Rtc::time() const {
    std::tm t = broken();
    return {toBcd(t.tm_hour), toBcd(t.tm_min), toBcd(t.tm_sec), daylight_};
}

pc::ClockDate Rtc::date() const {
    std::tm t = broken();
    int year = t.tm_year + 1900;
    return {toBcd(year / 100), toBcd(year % 100), toBcd(t.tm_mon + 1), toBcd(t.tm_mday)};
}

std::int64_t localSeconds(const std::tm& t) {
    return localSeconds(
        LocalDateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

std::int64_t localSeconds(const LocalDateTime& t) {
    return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

void Rtc::setFrom(const std::tm& t) {
    // If the host reads 1000 and the clock is set to 4600, the offset becomes 3600.
    offset_ = localSeconds(t) - localNow_();
    if (battery_) battery_->store(offset_);
}

bool Rtc::setTime(std::uint8_t h, std::uint8_t m, std::uint8_t s, std::uint8_t daylight) {
    auto hh = fromBcd(h), mm = fromBcd(m), ss = fromBcd(s);
    if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59 || daylight > 1) return false;
    std::tm t = broken();
    t.tm_hour = *hh;
    t.tm_min = *mm;
    t.tm_sec = *ss;
    setFrom(t);
    daylight_ = daylight;
    return true;
}

bool Rtc::setDate(std::uint8_t century, std::uint8_t year, std::uint8_t month, std::uint8_t day) {
    auto c = fromBcd(century), y = fromBcd(year), mo = fromBcd(month), d = fromBcd(day);
    if (!c || !y || !mo || !d) return false;
    int fullYear = *c * 100 + *y;
    if (!realDate(fullYear, *mo, *d)) return false;
    std::tm t = broken();
    t.tm_year = fullYear - 1900;
    t.tm_mon = *mo - 1;
    t.tm_mday = *d;
    setFrom(t);
    return true;
}

}  // namespace machine
