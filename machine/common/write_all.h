// Writing all of a text to a descriptor (the terminal): a write cut short goes on with the rest,
// an interruption by a signal is tried again, a descriptor that is full for now is waited on.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace machine {

// Answers whether all of bytes went out; false on an error (errno holds it) or when fd has
// taken nothing for a second.
inline bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int r = 0;
            do {
                r = ::poll(&p, 1, 1000);
            } while (r < 0 && errno == EINTR);
            if (r <= 0) {
                if (r == 0) errno = EAGAIN;
                return false;
            }
        } else {
            if (n == 0) errno = EIO;
            return false;
        }
    }
    return true;
}

}  // namespace machine
