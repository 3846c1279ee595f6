/*
 * Appends conversion rows and free-text notes to one stdio stream, while a background thread
 * flushes it about twice a second. Writers and the flusher share file_, health_ and dirty_ under
 * mutex_. close() ends the thread before it closes the stream, and from then on a null file_ makes
 * later rows drop out quietly.
 */
#include "machine/host/adc/adc_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"
#include "machine/host/adc/adc_source.h"

namespace machine {

AdcLog::AdcLog(const std::filesystem::path& file, std::function<std::int64_t()> localMillis)
    : path_(file), localMillis_(std::move(localMillis)) {
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::append, refusal);
    if (fd < 0) throw StartupError{"--adc-log: " + refusal.said(file.string(), FileUse::append)};
    // On success the stream owns fd and closes it with itself; on failure fd still has to be
    // closed here.
    file_ = ::fdopen(fd, "a");
    if (file_ == nullptr) {
        ::close(fd);
        throw StartupError{"--adc-log: cannot write " + file.string() + ": " +
                           std::strerror(errno)};
    }
    // An append stream need not start at the end, so the seek is what makes ftell give the file's
    // size.
    std::fseek(file_, 0, SEEK_END);
    if (std::ftell(file_) == 0) {
        std::fputs("time,channel,count,volts\n", file_);
        std::fflush(file_);
    }
    // Started last, so that the throws above leave no running thread behind.
    flusher_ = std::thread([this] { flushLoop(); });
}

AdcLog::~AdcLog() {
    close();
}

void AdcLog::record(int channel, std::uint16_t count) {
    const std::string when = formatLocalMillis(localMillis_());
    // The volts as the program shows them: count × 10 / 4095, cut after three decimals.
    const std::uint64_t milli = std::uint64_t{count} * 10000 / adcFullScale;
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    // Count 2048 gives milli 5001, printed 5.001; the zero padding turns count 1 (milli 2) into
    // 0.002.
    const int r = std::fprintf(file_, "%s,%d,%u,%llu.%03llu\n", when.c_str(), channel,
                               unsigned{count}, static_cast<unsigned long long>(milli / 1000),
                               static_cast<unsigned long long>(milli % 1000));
    health_.wrote(1, r);
    dirty_ = true;
}

void AdcLog::note(const std::string& text) {
    const std::string when = formatLocalMillis(localMillis_());
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    std::size_t start = 0;
    // "a\nb" gives two lines; empty text still gives one, because start may equal the size.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::fprintf(file_, "# %s %s\n", when.c_str(), text.substr(start, end - start).c_str());
        health_.wrote(1);
        start = end + 1;
    }
    dirty_ = true;
}

void AdcLog::flushLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The wait releases mutex_, so writers can go on; a timeout, a notify and a spurious
        // wake-up are all handled alike.
        wake_.wait_for(lock, std::chrono::milliseconds(500));
        if (dirty_ && file_ != nullptr) {
            health_.flush(file_);
            dirty_ = false;
        }
    }
}

void AdcLog::close() {
    {
        // Setting stop_ under the lock keeps the notify from falling between flushLoop's test and
        // its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The join is made without mutex_, which flushLoop needs to finish. A second close(), as from
    // the destructor, finds nothing to join.
    if (flusher_.joinable()) {
        flusher_.join();
    }
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        health_.flush(file_);
        health_.close(file_);
        file_ = nullptr;
    }
}

std::string AdcLog::failure() {
    std::lock_guard lock(mutex_);
    return health_.report("adc log", path_, "rows");
}

std::unique_ptr<ConversionLog> openAdcLog(const std::filesystem::path& file,
                                          std::function<std::int64_t()> localMillis) {
    return std::make_unique<AdcLog>(file, std::move(localMillis));
}

std::string formatLocalMillis(std::int64_t ms) {
    // Division truncates towards zero: -1 ms gives 0 and -1, corrected to second -1 and 999 ms.
    std::int64_t secs = ms / 1000, part = ms % 1000;
    if (part < 0) {
        part += 1000;
        secs -= 1;
    }
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // The zone is already counted in ms, so localtime_r would apply it twice.
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(part));
    return buf;
}

}  // namespace machine
