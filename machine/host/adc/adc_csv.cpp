// csv:FILE — a recording played back on machine time: one row per sample time, "seconds, volts
// of input 0, volts of input 1, …", under a header row if the file has one (a first row that is
// all numbers is data). Each row holds until the next one; after the last row (held for as long
// as the step before it) the recording starts again.
//
// The file is read as a stream, so a recording of any length takes the same few pages of
// memory: once through at the start, to check every row and to note where each 1,024th row
// begins, then row by row as machine time reaches it, from the nearest note before it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/common/message_text.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

namespace {

// A row longer than this is no recording of sixteen inputs; it is refused, never gathered.
constexpr std::size_t longestLine = 64 * 1024;
constexpr std::size_t rowsPerMark = 1024;

// Lines of a file from any place in it, through a buffer of its own.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd), buf_(4 * longestLine) {}

    // The next line starts at offset.
    void seek(off_t offset) {
        bufStart_ = offset;
        begin_ = end_ = 0;
        atEnd_ = failed_ = tooLong_ = false;
    }

    // The next line without its '\n', and where it starts; false at the end of the file, or
    // when the file cannot be read (failed) or the line is too long (tooLong).
    bool next(std::string_view& line, off_t& start) {
        while (true) {
            const char* from = buf_.data() + begin_;
            const auto* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
            if (nl != nullptr || (atEnd_ && begin_ < end_)) {
                const std::size_t length =
                    nl != nullptr ? static_cast<std::size_t>(nl - from) : end_ - begin_;
                if (length > longestLine) break;
                line = std::string_view(from, length);
                start = bufStart_ + static_cast<off_t>(begin_);
                begin_ += length + (nl != nullptr ? 1 : 0);
                return true;
            }
            if (atEnd_ || end_ - begin_ > longestLine) break;
            fill();
            if (failed_) return false;
        }
        tooLong_ = !atEnd_ || begin_ < end_;
        return false;
    }

    bool failed() const { return failed_; }
    bool tooLong() const { return tooLong_; }

  private:
    // Keeps the part of a line already read at the front and reads on after it.
    void fill() {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        bufStart_ += static_cast<off_t>(begin_);
        end_ -= begin_;
        begin_ = 0;
        while (true) {
            const ssize_t n = ::pread(fd_, buf_.data() + end_, buf_.size() - end_,
                                      bufStart_ + static_cast<off_t>(end_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            if (n <= 0) atEnd_ = true;
            if (n > 0) end_ += static_cast<std::size_t>(n);
            return;
        }
    }

    int fd_;
    std::vector<char> buf_;
    off_t bufStart_ = 0;  // where in the file buf_[0] is
    std::size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false, failed_ = false, tooLong_ = false;
};

struct Fields {
    std::array<std::string_view, 1 + adcInputs> at;
    std::size_t count = 0;  // may be more than at holds
};

Fields splitFields(std::string_view line) {
    Fields f;
    while (true) {
        const std::size_t comma = line.find(',');
        if (f.count < f.at.size()) f.at[f.count] = line.substr(0, comma);
        ++f.count;
        if (comma == std::string_view::npos) return f;
        line.remove_prefix(comma + 1);
    }
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A first row is the header when a field of it is no number at all. One too large for a
// double is a number written wrong, and so an error of its row, never a header.
bool headerRow(const Fields& f) {
    const auto kept = static_cast<std::ptrdiff_t>(std::min(f.count, f.at.size()));
    return std::any_of(f.at.begin(), f.at.begin() + kept, [](std::string_view field) {
        double v = 0;
        return readNumber(field, v) == NumberText::none;
    });
}

struct Row {
    std::int64_t time = 0;  // nanoseconds
    std::array<std::uint16_t, adcInputs> counts{};
};

// What is wrong with a row: the column (1 the time, 0 the row as a whole) and in words.
struct RowFault {
    std::size_t column = 0;
    std::string what;
};

bool readRow(const Fields& f, Row& row, RowFault& fault) {
    double seconds = 0;
    const NumberText time = readNumber(f.at[0], seconds);
    if (time != NumberText::number || seconds < 0 || seconds > 1e9) {
        fault = {1, "'" + messageText(f.at[0]) +
                        (time == NumberText::outOfRange ? "' is out of range"
                                                        : "' is not a time in seconds")};
        return false;
    }
    row.time = std::llround(seconds * 1e9);
    for (std::size_t i = 1; i < f.count; ++i) {
        double volts = 0;
        const NumberText v = readNumber(f.at[i], volts);
        if (v != NumberText::number) {
            fault = {i + 1, "'" + messageText(f.at[i]) +
                                (v == NumberText::outOfRange ? "' is out of range"
                                                             : "' is not a number of volts")};
            return false;
        }
        row.counts[i - 1] = countFromVolts(volts);
    }
    return true;
}

// Where a row begins, for every rowsPerMark-th row.
struct Mark {
    std::int64_t time;
    off_t offset;
};

class CsvSource : public AdcSource {
  public:
    CsvSource(int fd, std::string name, std::vector<std::string> headings, std::vector<Mark> marks,
              std::int64_t duration)
        : fd_(fd),
          name_(std::move(name)),
          headings_(std::move(headings)),
          columns_(headings_.size()),
          marks_(std::move(marks)),
          duration_(duration),
          reader_(fd) {}
    ~CsvSource() override { ::close(fd_); }
    CsvSource(const CsvSource&) = delete;
    CsvSource& operator=(const CsvSource&) = delete;

    std::uint16_t sample(int input, std::int64_t timeNs) override {
        // Each time the recording starts again, the log is told.
        if (duration_ > 0 && timeNs / duration_ > loop_) {
            loop_ = timeNs / duration_;
            note_ = "csv " + name_ + ": the recording starts again (loop " +
                    std::to_string(loop_ + 1) + ")";
        }
        const std::int64_t at = marks_.front().time + (duration_ > 0 ? timeNs % duration_ : 0);
        if (!(placed_ && cur_.time <= at && (!hasNext_ || at < next_.time))) place(at);
        // An input the recording has no column for is left open; the card reads it as 0 V.
        return static_cast<std::size_t>(input) + 1 < columns_
                   ? cur_.counts[static_cast<std::size_t>(input)]
                   : 0;
    }

    std::string takeNote() override { return std::exchange(note_, {}); }

    std::vector<std::string> inputMap() override {
        std::vector<std::string> map;
        map.reserve(adcInputs);
        for (std::size_t k = 0; k < adcInputs; ++k) {
            if (k + 1 >= columns_) {
                map.push_back(openInput(static_cast<int>(k)));
                continue;
            }
            std::string line = "input " + std::to_string(k) + " = column " + std::to_string(k + 2) +
                               " of " + name_;
            if (!headings_[k + 1].empty()) line += " (" + headings_[k + 1] + ")";
            map.push_back(line);
        }
        return map;
    }

  private:
    // Moves to the row that holds at: on from the current one when it is near, else from the
    // mark before it.
    void place(std::int64_t at) {
        const auto mark = static_cast<std::size_t>(
            std::upper_bound(marks_.begin(), marks_.end(), at,
                             [](std::int64_t t, const Mark& m) { return t < m.time; }) -
            marks_.begin() - 1);
        const std::size_t block = index_ / rowsPerMark;
        if (!placed_ || at < cur_.time || mark > block + 1) {
            reader_.seek(marks_[mark].offset);
            index_ = mark * rowsPerMark;
            placed_ = true;
            // A file changed since it was checked reads as open inputs from where it went wrong.
            if (!readNext(cur_)) cur_ = Row{at, {}};
            hasNext_ = readNext(next_);
        }
        while (hasNext_ && next_.time <= at) {
            cur_ = next_;
            ++index_;
            hasNext_ = readNext(next_);
        }
    }

    bool readNext(Row& row) {
        std::string_view line;
        off_t start = 0;
        while (reader_.next(line, start)) {
            if (blank(line)) continue;
            const Fields f = splitFields(line);
            RowFault fault;
            return f.count == columns_ && readRow(f, row, fault);
        }
        return false;
    }

    int fd_;
    std::string name_;
    std::vector<std::string> headings_;  // the header's fields, or empty ones
    std::size_t columns_;
    std::vector<Mark> marks_;  // the first one is the first row's
    std::int64_t duration_;
    LineReader reader_;
    bool placed_ = false, hasNext_ = false;
    std::size_t index_ = 0;  // of cur_ among the rows
    Row cur_, next_;
    std::int64_t loop_ = 0;
    std::string note_;
};

}  // namespace

std::unique_ptr<AdcSource> makeCsvSource(const std::filesystem::path& file) {
    const std::string name = file.string();
    const int fd = openRecording("--adc=csv", file);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto fail = [&name](int line, std::size_t column, const std::string& what) {
        std::string text = "--adc=csv: " + name + " line " + std::to_string(line) + ": " + what;
        if (column > 0) text += " (column " + std::to_string(column) + ")";
        throw StartupError{text};
    };
    LineReader reader(fd);
    std::string_view line;
    off_t start = 0;
    int lineNo = 0;
    auto ended = [&] {
        if (reader.failed()) throw StartupError{"--adc=csv: " + name + " could not be read"};
        if (reader.tooLong()) {
            fail(lineNo + 1, 0,
                 "longer than " + std::to_string(longestLine) + " bytes: not a recording");
        }
    };

    Fields fields;
    bool header = false;
    while (fields.count == 0 && reader.next(line, start)) {
        ++lineNo;
        if (!blank(line)) {
            // A file written with ';' between its fields (and decimal commas) shows it in its
            // first row; a ';' in a later field is only a field that is no number.
            if (line.find(';') != std::string_view::npos) {
                fail(lineNo, 0,
                     "uses ';' between fields: not supported (fields are separated by ',', and "
                     "decimals written with '.')");
            }
            fields = splitFields(line);
            header = headerRow(fields);
        }
    }
    ended();
    if (fields.count == 0) {
        throw StartupError{"--adc=csv: " + name + " is empty: no rows"};
    }
    const std::size_t columns = fields.count;
    std::vector<std::string> headings(columns);
    for (std::size_t i = 0; header && i < columns && i < fields.at.size(); ++i) {
        headings[i] = messageText(fields.at[i]);
    }
    const std::string first = header ? "the header" : "the first row";
    if (columns < 2) {
        fail(lineNo, 0, first + " has no input column: time, then one column per input");
    }
    if (columns > 1 + adcInputs) {
        fail(lineNo, 0,
             first + " has " + std::to_string(columns - 1) +
                 " input columns for the card's 16 inputs");
    }

    std::vector<Mark> marks;
    std::size_t rows = 0;
    std::int64_t last = 0, beforeLast = 0;
    // Without a header, the first row is read again as data.
    bool again = !header;
    while (again || reader.next(line, start)) {
        if (!again) ++lineNo;
        again = false;
        if (blank(line)) {
            continue;
        }
        const Fields f = splitFields(line);
        if (f.count != columns) {
            fail(lineNo, 0,
                 std::to_string(f.count) + " columns where " + first + " has " +
                     std::to_string(columns));
        }
        Row row;
        RowFault fault;
        if (!readRow(f, row, fault)) {
            fail(lineNo, fault.column, fault.what);
        }
        if (rows > 0 && row.time <= last) {
            fail(lineNo, 0,
                 "the time " + messageText(f.at[0]) + " is not later than the row before");
        }
        if (rows % rowsPerMark == 0) marks.push_back({row.time, start});
        beforeLast = last;
        last = row.time;
        ++rows;
    }
    ended();
    if (rows == 0) {
        throw StartupError{"--adc=csv: " + name + " has no rows after the header"};
    }
    const std::int64_t duration = rows > 1 ? last - marks.front().time + (last - beforeLast) : 0;
    closer.fd = -1;
    return std::make_unique<CsvSource>(fd, name, std::move(headings), std::move(marks), duration);
}

}  // namespace machine
