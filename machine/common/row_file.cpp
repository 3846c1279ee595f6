/*
 * Rows gather in one string, each with its newline, and a flush writes that string out, carrying
 * on after short writes and signals. If the descriptor stops taking bytes, the newlines in the
 * part that went out tell how many rows are whole, and the rest count as lost. Closing, also from
 * the destructor, flushes first and sets fd_ to -1, after which adding, flushing and closing do
 * nothing.
 */
#include "machine/common/row_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace machine {

RowFile::RowFile(int fd) : fd_(fd) {
    struct stat st {};
    regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

RowFile::~RowFile() {
    close();
}

void RowFile::add(std::string_view row) {
    if (fd_ < 0) return;
    waiting_.append(row);
    waiting_ += '\n';
    ++rows_;
}

bool RowFile::flush() {
    if (fd_ < 0 || rows_ == 0) return true;
    std::size_t done = 0;
    while (done < waiting_.size()) {
        const ssize_t n = ::write(fd_, waiting_.data() + done, waiting_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            if (error_ == 0) error_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool all = done == waiting_.size();
    if (!all) {
        // What went out of the row the file stopped in is taken back. The file is written at
        // its end, so the descriptor's offset is where the part ends.
        const std::size_t whole = done == 0 ? 0 : waiting_.rfind('\n', done - 1) + 1;
        // With "ab\ncd\n" waiting and done = 4, whole is 3: the "c" is cut off, one row counts as
        // written, one as lost.
        if (whole < done && regular_) {
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end >= 0) {
                [[maybe_unused]] const int r =
                    ::ftruncate(fd_, end - static_cast<off_t>(done - whole));
            }
        }
        const auto written = static_cast<std::size_t>(std::count(
            waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(whole), '\n'));
        lost_ += rows_ - written;
    }
    waiting_.clear();
    rows_ = 0;
    return all;
}

void RowFile::close() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
}

std::string RowFile::report(const std::string& what, const std::filesystem::path& file) const {
    if (lost_ == 0) return {};
    return what + " " + file.string() + ": " + std::to_string(lost_) + " row" +
           (lost_ == 1 ? "" : "s") + " not written: " + std::strerror(error_ != 0 ? error_ : EIO);
}

}  // namespace machine
