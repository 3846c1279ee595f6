// The real-time clock: host local time plus an offset, read and set in packed BCD. Setting it
// changes the offset only; on the host clock a battery the host provides keeps the offset from
// one run to the next; a virtual clock keeps nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "machine/boundary/config.h"
#include "machine/boundary/host_folders.h"
#include "machine/common/pc_types.h"

namespace machine {

class Rtc {
  public:
    // localNow gives the host's local time (seconds since the epoch, as if the local time were
    // UTC) on which the clock runs; battery, when given, keeps the offset across runs.
    Rtc(std::function<std::int64_t()> localNow, std::unique_ptr<RtcBattery> battery);

    pc::ClockTime time() const;
    pc::ClockDate date() const;
    bool setTime(std::uint8_t h, std::uint8_t m, std::uint8_t s, std::uint8_t daylight);
    bool setDate(std::uint8_t century, std::uint8_t year, std::uint8_t month, std::uint8_t day);
    std::int64_t offset() const { return offset_; }

    static std::optional<int> fromBcd(std::uint8_t b);
    static std::uint8_t toBcd(int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); }

  private:
    std::tm broken() const;
    void setFrom(const std::tm& t);
    std::function<std::int64_t()> localNow_;
    std::unique_ptr<RtcBattery> battery_;
    std::int64_t offset_ = 0;
    // The daylight-saving bit the BIOS keeps beside the clock: set with the time, read with it.
    std::uint8_t daylight_ = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone involved).
std::int64_t daysFromCivil(int y, int m, int d);
// A local date and time as seconds since 1970, counted as if local time were UTC.
std::int64_t localSeconds(const std::tm& t);
std::int64_t localSeconds(const LocalDateTime& t);
bool realDate(int year, int month, int day);

}  // namespace machine
