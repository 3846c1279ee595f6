// What a log file lost: the rows (or bytes) written since the last flush that the system took,
// counted as lost when a flush or the close fails, and the error of the call that failed.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace machine {

class LogHealth {
  public:
    // n more rows went into the stream's buffer; result is what the writing call answered (a
    // negative one failed, and its error is kept for the report).
    void wrote(std::size_t n, int result = 0) {
        pending_ += n;
        if (result < 0) keep(errno);
    }
    // Flushes file and counts what the flush lost; answers whether it went through.
    bool flush(std::FILE* file) {
        const bool writeFailed = std::ferror(file) != 0;
        const bool ok = settle(writeFailed, std::fflush(file) == 0);
        if (!ok) std::clearerr(file);
        return ok;
    }
    // Closes file; what it still held is lost only if the close could not write it.
    bool close(std::FILE* file) {
        const bool writeFailed = std::ferror(file) != 0;
        return settle(writeFailed, std::fclose(file) == 0);
    }
    // "adc log FILE: 48 rows not written: No space left on device", or "" when nothing was lost.
    std::string report(const std::string& what, const std::filesystem::path& file,
                       const char* unit) const {
        if (lost_ == 0) return {};
        return what + " " + file.string() + ": " + std::to_string(lost_) + " " + unit +
               " not written: " + std::strerror(error_ != 0 ? error_ : EIO);
    }

  private:
    // After a flush or a close (done: it went through; errno holds its error otherwise) of a
    // stream whose writes may have failed before.
    bool settle(bool writeFailed, bool done) {
        if (!done) keep(errno);
        if (done && !writeFailed) {
            pending_ = 0;
            return true;
        }
        lose();
        return false;
    }
    // The first error is the one reported: later ones follow from it.
    void keep(int error) {
        if (error_ == 0) error_ = error;
    }
    void lose() {
        lost_ += pending_;
        pending_ = 0;
    }
    std::size_t pending_ = 0, lost_ = 0;
    int error_ = 0;
};

}  // namespace machine
