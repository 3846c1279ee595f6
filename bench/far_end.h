// The far end of a line as the benchmarks play it: a pty side opened raw, and writes of all.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench {

// Opens the pty side at p raw (nothing echoed or changed); -1 when it cannot.
inline int openRaw(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Writes all of s; false when the other side takes nothing for limitMs (a receiver that never
// started or died must not hold the bench up).
inline bool writeAll(int fd, const std::string& s, int limitMs = 120'000) {
    std::size_t at = 0;
    while (at < s.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, limitMs) <= 0) return false;
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace bench
