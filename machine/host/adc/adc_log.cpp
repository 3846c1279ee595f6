/*
 * Collects A/D conversion rows and comment lines in a memory buffer and appends them to a file
 * from a background thread. Callers add text under one mutex; the flusher wakes about twice a
 * second and empties the buffer through writeOut, which a caller runs itself when the buffer grows
 * large. The same mutex guards the buffer, the descriptor and the loss count. An fd_ of -1 means
 * closed, and later rows and notes are then dropped. close stops the flusher before the last
 * write, and failure can still be asked afterwards.
 */
#include "machine/host/adc/adc_log.h"

#include <unistd.h>

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"
#include "machine/host/adc/adc_source.h"

namespace machine {

namespace {
// Rows wait at most this many bytes before the program's thread writes them
// itself.
constexpr std::size_t waitingLimit = 64 * 1024;
}  // namespace

AdcLog::AdcLog(const std::filesystem::path& file, std::function<std::int64_t()> localMillis)
    : path_(file), localMillis_(std::move(localMillis)) {
    FileRefusal refusal;
    fd_ = openUserFile(file, FileUse::append, refusal);
    if (fd_ < 0) throw StartupError{"--adc-log: " + refusal.said(file.string(), FileUse::append)};
    // The end offset is 0 only for an empty file, so a log that is continued gets no second
    // header.
    if (::lseek(fd_, 0, SEEK_END) == 0) {
        waiting_ = "time,channel,count,volts,host_utc\n";
        writeOut();
        lost_ = 0;  // the header is no row; a file that takes nothing says so with
                    // the rows
    }
    // Started last: until here no other thread exists, so the header could be written without the
    // lock.
    flusher_ = std::thread([this] { flushLoop(); });
}

AdcLog::~AdcLog() {
    close();
}

void AdcLog::record(int channel, std::uint16_t count, bool reading) {
    const std::string when = formatLocalMillis(localMillis_());
    const std::string host = formatLocalMillis(hostUtcMillis());
    char row[128];
    int n = std::snprintf(row, sizeof row, "%s,%d,%u,", when.c_str(), channel, unsigned{count});
    // Integer arithmetic throughout, so nothing is rounded up: count 2048 gives 20480000 / 4095 =
    // 5001, written as 5.001.
    if (reading) {
        // The volts as the program shows them: count × 10 / 4095, cut after three decimals.
        const std::uint64_t milli = std::uint64_t{count} * 10000 / adcFullScale;
        n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "%llu.%03llu",
                           static_cast<unsigned long long>(milli / 1000),
                           static_cast<unsigned long long>(milli % 1000));
    }
    n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), ",%s\n", host.c_str());
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    waiting_.append(row, static_cast<std::size_t>(n));
    // The write happens with the lock held, so the calling thread waits for the disk here.
    if (waiting_.size() >= waitingLimit) {
        writeOut();
    }
}

void AdcLog::note(const std::string& text) {
    const std::string when = formatLocalMillis(localMillis_());
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    std::size_t start = 0;
    // The <= lets empty text still give one comment line; text ending in a line feed gives an
    // empty one at the end.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        waiting_ += "# " + when + " " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
}

void AdcLog::begin(const std::vector<std::string>& lines) {
    std::string block =
        "# run started " + formatLocalMillis(hostUtcMillis()) + " UTC (host clock)\n";
    for (const std::string& line : lines) {
        block += "# " + line + "\n";
    }
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return;
    }
    // Written at once, ahead of the rows; its lines are no rows, so not counted if lost.
    writeOut();
    // Taken after the first writeOut, so that rows lost there stay counted and only the block's
    // own loss is undone.
    const std::size_t lost = lost_;
    waiting_ = block;
    writeOut();
    lost_ = lost;
}

// Empties waiting_ even when the write fails: the rows left over are counted in lost_ and not
// tried again.
void AdcLog::writeOut() {
    std::size_t done = 0;
    while (done < waiting_.size()) {
        const ssize_t n = ::write(fd_, waiting_.data() + done, waiting_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (error_ == 0) {
            // A write that returns 0 sets no errno, so it is recorded as a full disk.
            error_ = n < 0 ? errno : ENOSPC;
        }
        break;
    }
    if (done < waiting_.size()) {
        // The system took part of a row: it goes again, so that the file ends with
        // a whole one.
        const std::size_t lastEnd = done == 0 ? std::string::npos : waiting_.rfind('\n', done - 1);
        // With "aaa\nbbb\n" and 6 bytes written, the last line feed on disk is at 3, so whole is
        // 4: two bytes are cut off and one row counts as lost.
        const std::size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
        if (whole < done) {
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            if (end >= static_cast<off_t>(done - whole)) {
                (void)::ftruncate(fd_, end - static_cast<off_t>(done - whole));
            }
        }
        lost_ += static_cast<std::size_t>(std::count(
            waiting_.begin() + static_cast<std::ptrdiff_t>(whole), waiting_.end(), '\n'));
    }
    waiting_.clear();
}

void AdcLog::flushLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The wait releases the mutex, which lets rows come in; an early wake-up merely flushes
        // sooner.
        wake_.wait_for(lock, std::chrono::milliseconds(500));
        if (!waiting_.empty() && fd_ >= 0) {
            writeOut();
        }
    }
}

void AdcLog::close() {
    {
        // The lock must be released before the join, because the flusher needs it to leave its
        // wait. A second close finds no thread to join and no open descriptor, so it does nothing.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) {
        flusher_.join();
    }
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        writeOut();
        ::close(fd_);
        fd_ = -1;
    }
}

std::string AdcLog::failure() {
    std::lock_guard lock(mutex_);
    if (lost_ == 0) {
        return {};
    }
    return "adc log " + path_.string() + ": " + std::to_string(lost_) +
           " rows not written: " + std::strerror(error_ != 0 ? error_ : EIO);
}

std::unique_ptr<ConversionLog> openAdcLog(const std::filesystem::path& file,
                                          std::function<std::int64_t()> localMillis) {
    return std::make_unique<AdcLog>(file, std::move(localMillis));
}

std::int64_t hostUtcMillis() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

std::string formatLocalMillis(std::int64_t ms) {
    std::int64_t secs = ms / 1000, part = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
    // and part 999, that is 23:59:59.999.
    if (part < 0) {
        part += 1000;
        secs -= 1;
    }
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // The value already counts local time as if it were UTC, so a conversion by time zone would
    // shift it twice.
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(part));
    return buf;
}

}  // namespace machine
