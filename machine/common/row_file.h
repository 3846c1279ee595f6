// A log file that only ever holds whole rows. Rows wait in memory and go out in one write at a
// flush; when the file cannot take them all (a full disk, a file size limit), the part of a row
// that went out is cut off again, so the file ends with the last whole row, and the rows that
// are not in the file are counted as lost.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace machine {

class RowFile {
  public:
    RowFile() = default;
    // Takes fd: a regular file opened for appending, or a character device (/dev/null, a
    // terminal), whose rows cannot be cut.
    explicit RowFile(int fd);
    ~RowFile();
    RowFile(const RowFile&) = delete;
    RowFile& operator=(const RowFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // One row, without its newline.
    void add(std::string_view row);
    bool empty() const { return rows_ == 0; }
    // Writes the rows that wait; answers whether all of them went out. Those that did not are
    // lost, not tried again.
    bool flush();
    // Flushes and closes.
    void close();
    std::size_t lost() const { return lost_; }
    // "serial log FILE: 48 rows not written: No space left on device", or "" when none was lost.
    std::string report(const std::string& what, const std::filesystem::path& file) const;

  private:
    int fd_ = -1;
    bool regular_ = false;
    std::string waiting_;
    std::size_t rows_ = 0, lost_ = 0;
    int error_ = 0;  // of the first write that failed
};

}  // namespace machine
