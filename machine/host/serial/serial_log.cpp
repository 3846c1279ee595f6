#include "machine/host/serial/serial_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"
#include "machine/common/version.h"

namespace machine {

namespace {

// Opened without waiting and taken only as a regular file (or a device such as /dev/null): a
// FIFO would hold the start. What the file holds is kept.
int openLog(const std::filesystem::path& file) {
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::append, refusal);
    if (fd < 0) throw StartupError{"--serial-log: " + refusal.said(file.string(), FileUse::write)};
    return fd;
}

// An endpoint as given, its control bytes as \xHH: a line break in a command must not end the
// log's line, an escape must not reach a terminal the log is shown on.
std::string endpointText(std::string_view endpoint) {
    std::string out;
    for (unsigned char c : endpoint) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

SerialLog::SerialLog(const std::filesystem::path& file, const std::vector<LineChoice>& lines)
    : file_(openLog(file)), path_(file) {
    // On the disk at once: a run that ends early is still told from the one before.
    file_.add(headerLine(std::time(nullptr), lines));
    file_.flush();
}

std::string SerialLog::headerLine(std::int64_t utcSeconds, const std::vector<LineChoice>& lines) {
    const std::time_t t = utcSeconds;
    std::tm tm{};
    char when[32] = "?";
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string line =
        std::string("# ") + when + " " + program_invocation_short_name + " " + versionText();
    for (const LineChoice& c : lines) {
        char base[8];
        std::snprintf(base, sizeof base, "%x", c.base);
        line += std::string(" ") + base + "=" + endpointText(c.endpoint);
    }
    return line;
}

SerialLog::~SerialLog() {
    close();
}

std::string SerialLog::formatLine(std::int64_t time, std::uint16_t base, bool toLine,
                                  const std::uint8_t* bytes, int count) {
    char head[48];
    std::snprintf(head, sizeof head, "%12.6f %04x %s ", static_cast<double>(time) / 1e9, base,
                  toLine ? "tx" : "rx");
    std::string out = head;
    for (int i = 0; i < burstBytes; ++i) {
        char hex[4];
        if (i < count) {
            std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
        } else {
            std::snprintf(hex, sizeof hex, "   ");
        }
        out += hex;
    }
    out += "  ";
    for (int i = 0; i < count; ++i) {
        out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    }
    return out;
}

std::int64_t SerialLog::stamp(std::int64_t time) {
    // Lines are written in the order their bursts end; one that began before the line above
    // (a count of dropped bytes, a burst on another line) takes that line's time.
    lastStamp_ = std::max(lastStamp_, time);
    return lastStamp_;
}

void SerialLog::writeBurst() {
    if (count_ == 0) return;
    file_.add(formatLine(stamp(start_), base_, toLine_, bytes_, count_));
    count_ = 0;
}

void SerialLog::writeLost() {
    if (lost_ == 0) return;
    writeBurst();
    char line[80];
    std::snprintf(line, sizeof line, "%12.6f %04x tx %u byte%s dropped: no far end",
                  static_cast<double>(stamp(lostStart_)) / 1e9, lostBase_, lost_,
                  lost_ == 1 ? "" : "s");
    file_.add(line);
    lost_ = 0;
    lostAtTick_ = 0;
}

void SerialLog::lineLost(std::int64_t now, std::uint16_t base, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (lost_ > 0 && (base != lostBase_ || now - lostLast_ > burstGapNs)) writeLost();
    if (lost_ == 0) {
        lostBase_ = base;
        lostStart_ = now;
    }
    lost_ += count;
    lostLast_ = now;
}

void SerialLog::lineByte(std::int64_t now, std::uint16_t base, bool toLine, std::uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (count_ > 0 &&
        (base != base_ || toLine != toLine_ || count_ == burstBytes || now - last_ > burstGapNs)) {
        writeBurst();
    }
    if (count_ == 0) {
        base_ = base;
        toLine_ = toLine;
        start_ = now;
    }
    bytes_[count_++] = byte;
    last_ = now;
}

void SerialLog::note(std::int64_t now, std::string_view text) {
    std::lock_guard lock(mutex_);
    writeBurst();
    writeLost();
    char head[24];
    std::snprintf(head, sizeof head, "%12.6f ", static_cast<double>(stamp(now)) / 1e9);
    file_.add(std::string(head).append(text));
}

void SerialLog::tick() {
    std::lock_guard lock(mutex_);
    // A burst still open at a tick is written, so the file is never more than a tick behind,
    // even when machine time stands still. A count of lost bytes is written once a whole tick
    // has passed without more, so one stretch of typing into nothing is one line.
    writeBurst();
    if (lost_ > 0 && lost_ == lostAtTick_) writeLost();
    lostAtTick_ = lost_;
    file_.flush();
}

void SerialLog::close() {
    std::lock_guard lock(mutex_);
    writeBurst();
    writeLost();
    file_.close();
}

std::string SerialLog::failure() {
    std::lock_guard lock(mutex_);
    return file_.report("serial log", path_);
}

}  // namespace machine
