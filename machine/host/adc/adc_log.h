// The probe on the A/D card (--adc-log=FILE): one CSV row per conversion,
// "time,channel,count, volts", the time being the machine clock's local date
// and time with milliseconds. The header row is written only into an empty
// file; rows are appended. A flusher writes the rows out at least once a
// second, so a crash loses at most the last second. Only whole rows reach the
// file: a write the system cuts short (a full disk, a file size limit) is cut
// back to the last whole row, and the rows not on disk are what failure()
// counts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/boundary/signal_source.h"

namespace machine {

class AdcLog : public ConversionLog {
  public:
    // localMillis gives the local time of the machine clock in milliseconds since
    // 1970 (counted as if local time were UTC). Throws StartupError when the file
    // cannot be written.
    AdcLog(const std::filesystem::path& file, std::function<std::int64_t()> localMillis);
    ~AdcLog() override;
    AdcLog(const AdcLog&) = delete;
    AdcLog& operator=(const AdcLog&) = delete;

    // A count that is no reading leaves the volts empty.
    void record(int channel, std::uint16_t count, bool reading) override;
    // "# TIME TEXT", one line for each line of text: a comment among the rows.
    void note(const std::string& text) override;
    // "# run started 2027-01-04 06:16:12.345 UTC (host clock)", then "# LINE" for each line.
    void begin(const std::vector<std::string>& lines) override;
    // Writes out what is left and closes the file; later records are dropped.
    void close() override;
    // What the file lost, as one line, or "".
    std::string failure() override;

  private:
    void flushLoop();
    // Writes the waiting rows out (the lock held): whole rows, or none of a row.
    void writeOut();

    int fd_ = -1;
    std::filesystem::path path_;
    std::function<std::int64_t()> localMillis_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string waiting_;  // whole rows, each ending in a line feed
    std::size_t lost_ = 0;
    int error_ = 0;  // the first failed write's
    bool stop_ = false;
    std::thread flusher_;
};

// "YYYY-MM-DD hh:mm:ss.mmm" of a local time in milliseconds.
std::string formatLocalMillis(std::int64_t ms);
// The host clock's UTC now, in milliseconds since 1970.
std::int64_t hostUtcMillis();

}  // namespace machine
