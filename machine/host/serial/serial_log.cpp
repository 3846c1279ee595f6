#include "machine/host/serial/serial_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"

namespace machine {

SerialLog::SerialLog(const std::filesystem::path& file) : path_(file) {
    // Opened without waiting and taken only as a regular file: a FIFO would hold the start.
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::write, refusal);
    if (fd < 0) throw StartupError{"--serial-log: " + refusal.said(file.string(), FileUse::write)};
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        ::close(fd);
        throw StartupError{"--serial-log: cannot write " + file.string() + ": " +
                           std::strerror(errno)};
    }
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
    if (count_ == 0 || file_ == nullptr) return;
    std::string line = formatLine(stamp(start_), base_, toLine_, bytes_, count_);
    const int r = std::fprintf(file_, "%s\n", line.c_str());
    health_.wrote(line.size() + 1, r);
    count_ = 0;
    dirty_ = true;
}

void SerialLog::writeLost() {
    if (lost_ == 0) return;
    writeBurst();
    if (file_ != nullptr) {
        int n = std::fprintf(file_, "%12.6f %04x tx %u byte%s dropped: no far end\n",
                             static_cast<double>(stamp(lostStart_)) / 1e9, lostBase_, lost_,
                             lost_ == 1 ? "" : "s");
        health_.wrote(n > 0 ? static_cast<std::size_t>(n) : 0, n);
        dirty_ = true;
    }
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
    if (file_ == nullptr) return;
    int n = std::fprintf(file_, "%12.6f %.*s\n", static_cast<double>(stamp(now)) / 1e9,
                         static_cast<int>(text.size()), text.data());
    health_.wrote(n > 0 ? static_cast<std::size_t>(n) : 0, n);
    dirty_ = true;
}

void SerialLog::tick() {
    std::lock_guard lock(mutex_);
    // A burst still open at a tick is written, so the file is never more than a tick behind,
    // even when machine time stands still. A count of lost bytes is written once a whole tick
    // has passed without more, so one stretch of typing into nothing is one line.
    writeBurst();
    if (lost_ > 0 && lost_ == lostAtTick_) writeLost();
    lostAtTick_ = lost_;
    if (dirty_ && file_ != nullptr) {
        health_.flush(file_);
        dirty_ = false;
    }
}

void SerialLog::close() {
    std::lock_guard lock(mutex_);
    writeBurst();
    writeLost();
    if (file_ != nullptr) {
        health_.flush(file_);
        health_.close(file_);
        file_ = nullptr;
    }
}

std::string SerialLog::failure() {
    std::lock_guard lock(mutex_);
    return health_.report("serial log", path_, "bytes");
}

}  // namespace machine
