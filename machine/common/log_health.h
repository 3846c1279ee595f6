// What a log file lost: the rows (or bytes) written since the last flush that the system took,
// counted as lost when a flush or the close fails, and the error it gave.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace machine {

class LogHealth {
  public:
    void wrote(std::size_t n) { pending_ += n; }
    // Flushes file and counts what the flush lost; answers whether it went through.
    bool flush(std::FILE* file) {
        if (std::fflush(file) == 0 && std::ferror(file) == 0) {
            pending_ = 0;
            return true;
        }
        failed();
        std::clearerr(file);
        return false;
    }
    bool close(std::FILE* file) {
        if (std::fclose(file) == 0 && pending_ == 0) return true;
        if (pending_ > 0) failed();
        return false;
    }
    // "adc log FILE: 48 rows not written: No space left on device", or "" when nothing was lost.
    std::string report(const std::string& what, const std::filesystem::path& file,
                       const char* unit) const {
        if (lost_ == 0) return {};
        return what + " " + file.string() + ": " + std::to_string(lost_) + " " + unit +
               " not written: " + std::strerror(error_);
    }

  private:
    void failed() {
        if (errno != 0) error_ = errno;
        if (error_ == 0) error_ = EIO;
        lost_ += pending_;
        pending_ = 0;
    }
    std::size_t pending_ = 0, lost_ = 0;
    int error_ = 0;
};

}  // namespace machine
