/*
 * Finds out whether the terminal can show pixel graphics and, for sixel, how large an image it
 * takes. chooseGraphics settles which output is wanted and has askGraphics send a query that ends
 * with a device attributes request, whose reply marks the end of what there is to wait for. The
 * replies gather in one string that the two parsers search, and only what stands before that end
 * counts. When the terminal stays silent or declines, symbols replace the pixels, with the reason
 * in words.
 */
#include "machine/host/terminal/terminal_probe.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "machine/common/write_all.h"
#include "machine/host/terminal/graphics_terminal.h"

namespace machine {

namespace {

// The primary device attributes reply "ESC [ ? P ; P … c" is complete in answer.
std::size_t attributesEnd(const std::string& answer) {
    std::size_t at = answer.find("\x1b[?");
    while (at != std::string::npos) {
        // Another reply that starts alike (XTSMGRAPHICS, "ESC [ ? 2 ; 0 ; W ; H S") comes first.
        const std::size_t end = answer.find_first_not_of("0123456789;", at + 3);
        // The reply has been cut off inside its numbers, so the caller must read more and search
        // the whole answer again.
        if (end == std::string::npos) return std::string::npos;
        if (answer[end] == 'c') return end;
        at = answer.find("\x1b[?", end);
    }
    return std::string::npos;
}

// XTSMGRAPHICS's answer for the sixel graphics area, "ESC [ ? 2 ; 0 ; W ; H S", before end.
void readGraphicsArea(const std::string& answer, std::size_t end, GraphicsAnswer& out) {
    for (std::size_t at = answer.find("\x1b[?2;"); at != std::string::npos && at < end;
         at = answer.find("\x1b[?2;", at + 1)) {
        int status = -1, w = 0, h = 0, used = 0;
        // sscanf returns 3 even when the final S does not match; used then stays 0, which rejects
        // a reply of another kind. "ESC [ ? 2 ; 0 ; 800 ; 600 S" gives 800 by 600, while a nonzero
        // status leaves both sizes at 0.
        if (std::sscanf(answer.c_str() + at, "\x1b[?2;%d;%d;%dS%n", &status, &w, &h, &used) == 3 &&
            used > 0 && status == 0 && w > 0 && h > 0) {
            out.maxWidth = w;
            out.maxHeight = h;
            return;
        }
    }
}

}  // namespace

GraphicsAnswer askGraphics(GraphicsOutput output, int fdIn, int fdOut, int limitMs) {
    GraphicsAnswer result;
    termios saved{};
    if (tcgetattr(fdIn, &saved) != 0) return result;
    termios raw = saved;
    // The replies carry no newline, so line mode would hold them back, and echo would print them
    // on the screen.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fdIn, TCSANOW, &raw) != 0) return result;
    // Every terminal answers the device attributes, after what it answers of the questions
    // before them: a kitty graphics query it understands; the size of its sixel graphics area
    // (XTSMGRAPHICS, read the current geometry).
    std::string query = output == GraphicsOutput::kitty
                            ? "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c"
                            : "\x1b[?2;1;0S\x1b[c";
    std::string answer;
    std::size_t end = std::string::npos;
    if (writeAll(fdOut, query)) {
        // One deadline covers all the reads, so a reply that trickles in cannot stretch the wait
        // beyond limitMs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (end == std::string::npos) {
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
            end = attributesEnd(answer);
        }
    }
    // Every way out of the loop comes through here, a failed write included, so the saved settings
    // return before the answer is judged.
    tcsetattr(fdIn, TCSANOW, &saved);
    if (end == std::string::npos) return result;
    result.answered = true;
    if (output == GraphicsOutput::kitty) {
        const std::size_t ok = answer.find("\x1b_Gi=31;OK");
        result.shows = ok != std::string::npos && ok < end;
        return result;
    }
    // Attribute 4 is sixel graphics.
    const std::size_t start = answer.rfind("\x1b[?", end) + 3;
    // The added semicolons let 4 match only as a whole number: "62;4;22" becomes ";62;4;22;" and
    // matches, "62;14" does not.
    const std::string params = ";" + answer.substr(start, end - start) + ";";
    result.shows = params.find(";4;") != std::string::npos;
    if (result.shows) readGraphicsArea(answer, end, result);
    return result;
}

GraphicsChoice chooseGraphics(GraphicsOutput wanted, int fdIn, int fdOut, int limitMs) {
    GraphicsChoice choice;
    const GraphicsOutput output = resolveGraphicsOutput(wanted, processEnvironment());
    choice.output = output;
    if (output != GraphicsOutput::sixel && output != GraphicsOutput::kitty) return choice;
    const GraphicsAnswer answer = askGraphics(output, fdIn, fdOut, limitMs);
    const char* name = output == GraphicsOutput::sixel ? "sixel" : "kitty";
    if (!answer.answered) {
        choice.output = GraphicsOutput::symbols;
        choice.why = std::string(name) + ": no answer from the terminal in " +
                     std::to_string(limitMs) + " ms; charts in symbols";
    } else if (!answer.shows) {
        choice.output = GraphicsOutput::symbols;
        choice.why = std::string("the terminal does not show ") + name + "; charts in symbols";
    }
    // Both limits are 0 for kitty, and for sixel when no size was reported.
    choice.limits = PixelLimits{answer.maxWidth, answer.maxHeight};
    return choice;
}

}  // namespace machine
