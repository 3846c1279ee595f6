/*
 * Sends a query to the terminal, then judges the reply by its text. Line editing and echo are off
 * meanwhile, and the saved settings return before the verdict. Bytes gather in one string until
 * the attributes reply is complete, the time runs out or a read fails.
 */
#include "machine/host/terminal/terminal_probe.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "machine/common/write_all.h"

namespace machine {

namespace {

// The primary device attributes reply "ESC [ ? P ; P … c" is complete in answer.
std::size_t attributesEnd(const std::string& answer) {
    std::size_t at = answer.find("\x1b[?");
    if (at == std::string::npos) return std::string::npos;
    // Searching from the introducer keeps a 'c' in earlier bytes from passing for the end.
    std::size_t end = answer.find('c', at);
    return end;
}

}  // namespace

bool terminalAnswersGraphics(GraphicsOutput output, int fdIn, int fdOut, int limitMs) {
    termios saved{};
    if (tcgetattr(fdIn, &saved) != 0) return false;
    termios raw = saved;
    // The reply holds no newline, so canonical mode would keep it from read.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fdIn, TCSANOW, &raw) != 0) return false;
    // Every terminal answers the device attributes; a kitty graphics query that is understood
    // is answered before them.
    std::string query = output == GraphicsOutput::kitty
                            ? "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c"
                            : "\x1b[c";
    std::string answer;
    std::size_t end = std::string::npos;
    if (writeAll(fdOut, query)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (end == std::string::npos) {
            // Recomputed each round, so a reply in pieces shares one limit: 300 ms into 1000, poll
            // waits at most 700.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{fdIn, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[256];
            ssize_t n = ::read(fdIn, buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
            // The whole answer is searched again, as a sequence may be split between reads.
            end = attributesEnd(answer);
        }
    }
    tcsetattr(fdIn, TCSANOW, &saved);
    if (end == std::string::npos) return false;
    if (output == GraphicsOutput::kitty) {
        const std::size_t ok = answer.find("\x1b_Gi=31;OK");
        return ok != std::string::npos && ok < end;
    }
    // Attribute 4 is sixel graphics.
    const std::size_t start = answer.find("\x1b[?") + 3;
    // The added semicolons make only whole numbers match: "62;4" becomes ";62;4;" and matches,
    // ";62;14;" does not.
    std::string params = ";" + answer.substr(start, end - start) + ";";
    return params.find(";4;") != std::string::npos;
}

}  // namespace machine
