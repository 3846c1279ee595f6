// The line monitor: every byte that crosses a UART's line, both ways, one line of text per
// burst: machine time in seconds, the UART's address, the direction ("tx" from the PC out to
// the line, "rx" from the line into the PC), up to 16 bytes in hex and the same bytes as text
// (printable ASCII as it is, anything else as "."). A burst is the bytes of one UART in one
// direction with no more than 20 ms of machine time between them. The times never run
// backwards from one line to the next.
// A log goes on from what the file held before: each run adds a line of its own first, "# ",
// the host's time (UTC), the program and its version, and every line's endpoint as given
// ("3f8=tcp:board:2000 2f8=pty …"); the times of the lines below it are seconds since that
// start. The file only ever holds whole lines: one that does not fit (a full disk) is not
// begun, and is counted as lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/serial_line.h"
#include "machine/common/row_file.h"

namespace machine {

class SerialLog : public LineMonitor {
  public:
    static constexpr int burstBytes = 16;
    static constexpr std::int64_t burstGapNs = 20'000'000;

    // Throws StartupError when the file cannot be written. lines are named in the run's first
    // line.
    explicit SerialLog(const std::filesystem::path& file,
                       const std::vector<LineChoice>& lines = {});
    ~SerialLog() override;

    void lineByte(std::int64_t now, std::uint16_t base, bool toLine, std::uint8_t byte) override;
    // Counted as the bursts are, and written as a line of its own after the bytes' burst:
    // "03f8 tx 3 bytes dropped: no far end".
    void lineLost(std::int64_t now, std::uint16_t base, std::uint32_t count) override;
    // A line of its own at machine time now: the time, then the text.
    void note(std::int64_t now, std::string_view text);
    // Called at least twice a second: writes a burst that has gone quiet and flushes the file.
    void tick();
    void close();
    // What the file lost, as one line ("serial log FILE: 3 rows not written: …"), or "".
    std::string failure();

    // The first line of a run, from the host's time in seconds since the epoch.
    static std::string headerLine(std::int64_t utcSeconds, const std::vector<LineChoice>& lines);

    // One burst as a line of the log (without the newline).
    static std::string formatLine(std::int64_t time, std::uint16_t base, bool toLine,
                                  const std::uint8_t* bytes, int count);

  private:
    // The time a line is stamped with: never earlier than the line before.
    std::int64_t stamp(std::int64_t time);
    void writeBurst();
    void writeLost();

    std::mutex mutex_;
    RowFile file_;
    std::filesystem::path path_;
    std::uint16_t base_ = 0;
    bool toLine_ = false;
    std::int64_t start_ = 0, last_ = 0;
    std::int64_t lastStamp_ = 0;
    std::uint8_t bytes_[burstBytes]{};
    int count_ = 0;
    std::uint16_t lostBase_ = 0;
    std::int64_t lostStart_ = 0, lostLast_ = 0;
    std::uint32_t lost_ = 0, lostAtTick_ = 0;
};

}  // namespace machine
