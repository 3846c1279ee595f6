/*
 * Turns the text that describes a serial line into an open endpoint, and claims the folder for the
 * lines' links. openEndpoint lets splitLineOptions part the endpoint from its options and refuse
 * those that do not fit, then picks the factory by prefix and adds the UTF-8 codec if asked.
 * Separately, takeLinkFolder looks for a folder whose lock file no other process holds and returns
 * the lock with it; the claim lasts until that lock is released. The remaining functions turn a
 * UART's divisor and line control byte into termios values and text.
 */
#include "machine/host/serial/serial_endpoints.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "machine/boundary/config.h"
#include "machine/host/folders/paths.h"
#include "machine/host/serial/host_line.h"
#include "machine/host/serial/utf8_codec.h"

namespace machine {

using endpoint::errnoText;

std::filesystem::path serialLinkDir(const std::filesystem::path& dir) {
    try {
        return privateFolder(dir);
    } catch (const StartupError& e) {
        throw StartupError{"serial links: " + e.message};
    }
}

// Null means that another process holds the folder, and holder then names it; other failures are
// thrown as a StartupError.
std::unique_ptr<LinkFolderLock> LinkFolderLock::tryTake(const std::filesystem::path& dir,
                                                        std::string& holder) {
    std::unique_ptr<LinkFolderLock> lock(new LinkFolderLock());
    if (!lock->take(dir, holder)) return nullptr;
    return lock;
}

bool LinkFolderLock::take(const std::filesystem::path& dir, std::string& holder) {
    file_ = dir / "lock";
    // The file may be removed by its last owner between our open and our lock: a lock taken on a
    // file no longer in the folder is let go and taken again.
    for (int tries = 0; tries < 100; ++tries) {
        // Opened without O_TRUNC, because until the lock is ours the pid inside belongs to the
        // holder. O_NOFOLLOW makes the open fail on a symbolic link.
        int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw StartupError{"serial links: cannot open " + file_.string() + ": " + errnoText()};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Kept at once, as pread and close may change errno.
            const int err = errno;
            char pid[32] = {};
            [[maybe_unused]] ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
            ::close(fd);
            if (err != EWOULDBLOCK) {
                errno = err;
                throw StartupError{"serial links: cannot lock " + file_.string() + ": " +
                                   errnoText()};
            }
            holder = pid;
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
                holder.pop_back();
            // The holder locks first and writes its pid after, so the file can be locked and still
            // empty.
            if (holder.empty()) holder = "(pid unknown)";
            return false;
        }
        struct stat held {
        }, named{};
        // The same inode on the same device means the name still leads to the file we locked.
        // Otherwise our lock would not keep out a process that opens the new file.
        if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // The pid only serves the message another process shows, so the folder is taken even
            // if it cannot be written. The old text is cut first, or a shorter pid would leave
            // digits of a longer one behind.
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
            }
            // The flock lasts while this descriptor is open, so it is kept until release.
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    throw StartupError{"serial links: cannot lock " + file_.string() + ": it keeps changing"};
}

TakenLinkFolder takeLinkFolder(const std::filesystem::path& wanted) {
    // A folder named by the user is the only one tried: if it is in use, this throws instead of
    // moving to a neighbour.
    if (!wanted.empty()) {
        std::string holder;
        auto lock = LinkFolderLock::tryTake(serialLinkDir(wanted), holder);
        if (!lock) {
            throw StartupError{"serial links: " + wanted.string() + " is in use by process " +
                               holder + ": name another folder with --link-dir"};
        }
        return {std::move(lock), wanted, ""};
    }
    // A second machine beside the first gets a folder of its own next to the usual one.
    constexpr int folders = 16;
    const std::filesystem::path usual = runtimeDir();
    std::string firstHolder;
    // The usual folder first, then its name with -2 up to -16. Only a held lock leads on to the
    // next; a folder that serialLinkDir refuses throws out of the loop.
    for (int n = 1; n <= folders; ++n) {
        std::filesystem::path dir = usual;
        if (n > 1) dir += "-" + std::to_string(n);
        std::string holder;
        auto lock = LinkFolderLock::tryTake(serialLinkDir(dir), holder);
        if (lock) {
            std::string notice;
            if (n > 1) {
                notice = "serial links in " + dir.string() + " (" + usual.string() +
                         " is in use by process " + firstHolder + ")";
            }
            return {std::move(lock), dir, notice};
        }
        if (n == 1) firstHolder = holder;
    }
    throw StartupError{"serial links: " + usual.string() + " and " + usual.string() + "-2 … " +
                       usual.string() + "-" + std::to_string(folders) +
                       " are all in use: name another folder with --link-dir"};
}

LinkFolderLock::~LinkFolderLock() {
    release();
}

void LinkFolderLock::release() {
    // Without a descriptor we hold no lock, and unlinking could remove the file of the process
    // that does.
    if (fd_ < 0) return;
    // Removed while still held, so a newcomer either finds our file locked or makes a new one.
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// Finds the listed rate nearest to 115200 / divisor, with 0 counted as 65536. Divisor 12 gives
// 9600 exactly. Divisor 4 asks for 28800, as far from 19200 as from 38400, and the strict
// comparison keeps the one listed first, 19200. Divisor 0 asks for under 2 baud and gets B50.
speed_t ttySpeed(std::uint32_t divisor) {
    static constexpr std::pair<std::uint32_t, speed_t> rates[] = {
        {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
        {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}};
    double want = 115200.0 / (divisor == 0 ? 65536 : divisor);
    speed_t best = B9600;
    double bestDiff = 1e18;
    for (auto [rate, s] : rates) {
        double d = std::abs(want - rate);
        if (d < bestDiff) {
            bestDiff = d;
            best = s;
        }
    }
    return best;
}

namespace endpoint {

// Unlike ttySpeed this takes no neighbour: a rate outside the table gives B0, which
// splitLineOptions reads as not supported.
speed_t exactTtySpeed(std::uint32_t baud) {
    static constexpr std::pair<std::uint32_t, speed_t> rates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    for (auto [rate, s] : rates) {
        if (rate == baud) return s;
    }
    return B0;
}

// Data bits, parity, stop bits: 0x03 reads 8N1 and 0x1B reads 8E1. The longer stop is 1.5 bits
// with five data bits, so 0x04 reads 5N1.5.
std::string frameText(std::uint8_t lcr) {
    static constexpr char parity[] = {'O', 'E', 'M', 'S'};
    std::string s(1, static_cast<char>('5' + (lcr & 0x03)));
    s += (lcr & 0x08) == 0 ? 'N' : parity[(lcr >> 4) & 0x03];
    if ((lcr & 0x04) == 0) {
        s += '1';
    } else {
        s += (lcr & 0x03) == 0 ? "1.5" : "2";
    }
    return s;
}

}  // namespace endpoint

void ttyFrame(termios& t, std::uint8_t lcr) {
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Cleared first because CSIZE covers several bits, and a new size put over an old one would
    // mix the two. 0x1B then sets CS8 and PARENB; 0x0B adds PARODD, as bit 0x10 means even.
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= sizes[lcr & 0x03];
    if ((lcr & 0x04) != 0) t.c_cflag |= CSTOPB;
    if ((lcr & 0x08) != 0) {
        t.c_cflag |= PARENB;
        if ((lcr & 0x10) == 0) t.c_cflag |= PARODD;
    }
}

namespace {

constexpr const char* optionList = "local, speed=N, utf8";

// One option after the endpoint; false when it is not one.
bool takeOption(const std::string& word, LineOptions& o, const std::string& option) {
    if (word == "local") {
        o.local = true;
    } else if (word == "utf8") {
        o.utf8 = true;
    } else if (word.compare(0, 6, "speed=") == 0) {
        const std::string n = word.substr(6);
        unsigned long v = 0;
        const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        // The number must fill the whole word, so 9600x is refused; one too large for v is
        // reported in ec. The upper limit also lets the cast below keep the value whole.
        if (n.empty() || ec != std::errc() || p != n.data() + n.size() || v == 0 || v > 4'000'000) {
            throw StartupError{option + ": ,speed=" + n +
                               ": expected a speed in baud (50 … 4000000, e.g. speed=115200)"};
        }
        o.speed = static_cast<std::uint32_t>(v);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::pair<std::string, LineOptions> splitLineOptions(const std::string& choice,
                                                     const std::string& option) {
    LineOptions o;
    std::string endpoint = choice;
    if (choice.compare(0, 5, "exec:") == 0) {
        // A command may hold commas of its own: only the known options at its end are taken.
        for (auto comma = endpoint.rfind(','); comma != std::string::npos && comma > 5;
             comma = endpoint.rfind(',')) {
            // In exec:cut -d, -f1,utf8 the utf8 is taken off, then " -f1" is no option and ends
            // the loop, so the command keeps its own comma. The bound of 5, the length of exec:,
            // stops options from eating the whole command.
            if (!takeOption(endpoint.substr(comma + 1), o, option)) break;
            endpoint.erase(comma);
        }
    } else if (const auto comma = choice.find(','); comma != std::string::npos) {
        endpoint = choice.substr(0, comma);
        std::size_t from = comma + 1;
        for (;;) {
            const auto next = choice.find(',', from);
            // At the last word next is npos, and substr cuts the huge count at the end of the
            // text. A comma at the end gives an empty word, which is refused like an unknown one.
            const std::string word = choice.substr(from, next - from);
            if (!takeOption(word, o, option)) {
                throw StartupError{option + ": '" + word + "' is not an option of a line (" +
                                   optionList + ")"};
            }
            if (next == std::string::npos) break;
            from = next + 1;
        }
    }
    // The modem lines and the speed belong to a device: a serial device, or one behind a
    // console server.
    const bool device =
        endpoint.compare(0, 4, "tty:") == 0 || endpoint.compare(0, 8, "rfc2217:") == 0;
    // This holds for exec: too: a command ending in ,speed=9600 has it read as an option and then
    // refused here.
    if (!device && (o.local || o.speed != 0)) {
        const std::string kind = endpoint.substr(0, endpoint.find(':'));
        throw StartupError{option + ": ," + (o.local ? "local" : "speed") +
                           " is for a tty: or rfc2217: line (a " + kind +
                           " line has no modem lines or speed of its own)"};
    }
    // Only tty: needs a termios constant for its speed, so speed=12345 is refused there but
    // accepted for rfc2217:.
    if (o.speed != 0 && endpoint.compare(0, 4, "tty:") == 0 &&
        endpoint::exactTtySpeed(o.speed) == B0) {
        throw StartupError{option + ": ,speed=" + std::to_string(o.speed) +
                           ": not a speed a serial device takes (50, 75, 110 … 9600, 19200, "
                           "38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, "
                           "1000000 … 4000000)"};
    }
    return {endpoint, o};
}

std::unique_ptr<LineEndpoint> openEndpoint(const std::string& text, std::uint16_t base,
                                           const std::string& option,
                                           const std::filesystem::path& linkDir) {
    const std::pair<std::string, LineOptions> split = splitLineOptions(text, option);
    const std::string& choice = split.first;
    const LineOptions& options = split.second;
    // Gives what follows the prefix, or nothing if it does not match. For tty: alone that is an
    // empty text, not nothing, so its branch is still taken and can say what was expected.
    auto after = [&](const char* prefix) -> std::optional<std::string> {
        std::size_t n = std::strlen(prefix);
        if (choice.compare(0, n, prefix) == 0) return choice.substr(n);
        return std::nullopt;
    };
    std::unique_ptr<LineEndpoint> line;
    if (choice == "pty") {
        line = endpoint::ptyLine(base, option, linkDir);
    } else if (choice == "loopback") {
        // Its own far end: what the program sends comes back as it went, translated or not.
        return endpoint::loopbackLine();
    } else if (choice == "none") {
        return endpoint::noLine();
    } else if (auto dev = after("tty:")) {
        if (dev->empty()) throw StartupError{option + ": expected tty:DEVICE"};
        line = endpoint::ttyLine(*dev, options, base, option);
    } else if (auto dialled = after("tcp:")) {
        line = endpoint::tcpLine(*dialled, base, option);
    } else if (auto server = after("rfc2217:")) {
        line = endpoint::telnetLine(*server, options, true, base, option);
    } else if (auto telnet = after("telnet:")) {
        line = endpoint::telnetLine(*telnet, options, false, base, option);
    } else if (auto port = after("listen:")) {
        line = endpoint::listenLine(*port, base, option);
    } else if (auto cmd = after("exec:")) {
        line = endpoint::execLine(*cmd, options, base, option);
    } else {
        throw StartupError{option + ": unknown endpoint '" + choice +
                           "' (pty, loopback, none, tty:DEVICE, tcp:HOST:PORT, rfc2217:HOST:PORT, "
                           "telnet:HOST:PORT, listen:[ADDR:]PORT, exec:COMMAND; then ,local "
                           ",speed=N ,utf8)"};
    }
    // The function is given a codec, own, for the new one to be built on, as a Telnet line already
    // uses one. loopback and none have returned above, so utf8 changes nothing there.
    if (options.utf8) {
        line->stackCodec([](LineCodec* own) { return std::make_unique<Utf8Codec>(own); });
    }
    return line;
}

}  // namespace machine
