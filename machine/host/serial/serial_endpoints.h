// The far ends of the UARTs' lines on the host: a pseudo-terminal, a loopback plug, a real
// serial device, a TCP connection (made or accepted) or a program on a pseudo-terminal, chosen
// by openEndpoint; the folder the pty links are published in, and its lock; a tty's speed.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/serial_line.h"
#include "machine/host/serial/line_endpoint.h"

namespace machine {

// The link folder's owner: an exclusive lock (flock) on a file in the folder that holds the
// owner's pid. Two machines never share a folder; the lock of a process that is gone is gone
// with it, so its folder is taken over.
class LinkFolderLock {
  public:
    ~LinkFolderLock();
    LinkFolderLock(const LinkFolderLock&) = delete;
    LinkFolderLock& operator=(const LinkFolderLock&) = delete;
    // The lock, or nullptr when another machine holds the folder (holder: its pid as written).
    static std::unique_ptr<LinkFolderLock> tryTake(const std::filesystem::path& dir,
                                                   std::string& holder);
    // Removes the lock file and lets the folder go; called once the links are gone.
    void release();

  private:
    LinkFolderLock() = default;
    // Answers false when another machine holds the folder; throws StartupError when it cannot
    // tell.
    bool take(const std::filesystem::path& dir, std::string& holder);

    std::filesystem::path file_;
    int fd_ = -1;
};

// The folder a machine publishes its links in, taken: the one asked for (refused while another
// machine has it), else the runtime folder's serterm/ or, while that is in use, the first free
// one of serterm-2 … serterm-16 beside it. notice says which and why when it is not the usual one.
struct TakenLinkFolder {
    std::unique_ptr<LinkFolderLock> lock;
    std::filesystem::path dir;
    std::string notice;
};
TakenLinkFolder takeLinkFolder(const std::filesystem::path& wanted);

// What follows a line's endpoint, comma-separated: ",local" (a tty: or rfc2217: line's modem
// inputs looped back from its outputs, as by a plug: DSR and DCD follow DTR, CTS follows RTS),
// ",speed=N" (a tty: or rfc2217: line held at N baud whatever divisor the program sets) and
// ",utf8" (UTF-8 on the far end's side, code page 437 on the UART's).
struct LineOptions {
    bool local = false;
    std::uint32_t speed = 0;
    bool utf8 = false;
};

// The endpoint and its options, apart. An exec: command keeps every comma but those before
// options at its end; any other endpoint ends at its first comma. Throws StartupError (naming
// option) for an option that is not known or that this kind of line cannot carry.
std::pair<std::string, LineOptions> splitLineOptions(const std::string& choice,
                                                     const std::string& option);

// Parses one endpoint ("pty", "loopback", "none", "tty:DEV", "tcp:HOST:PORT",
// "rfc2217:HOST:PORT", "telnet:HOST:PORT", "listen:[ADDR:]PORT", "exec:COMMAND") for the UART at
// base and opens it; option names the option in messages, linkDir is where a pty publishes its
// link; the choice may carry options (splitLineOptions). Throws StartupError for an unknown
// endpoint or option, or an endpoint that cannot be opened.
std::unique_ptr<LineEndpoint> openEndpoint(const std::string& choice, std::uint16_t base,
                                           const std::string& option,
                                           const std::filesystem::path& linkDir);

// A folder of published pty links, made private to this user; throws StartupError when it
// exists and belongs to someone else or others may enter it.
std::filesystem::path serialLinkDir(const std::filesystem::path& dir);

// The speed of a host serial line for a divisor of the 115,200 Hz clock: the nearest standard
// rate, as a termios constant, and the termios frame for an LCR value.
speed_t ttySpeed(std::uint32_t divisor);
void ttyFrame(termios& t, std::uint8_t lcr);

}  // namespace machine
