#include "machine/host/serial/serial_endpoints.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "machine/boundary/config.h"
#include "machine/host/folders/paths.h"
#include "machine/host/serial/host_line.h"

namespace machine {

using endpoint::errnoText;

std::filesystem::path serialLinkDir(const std::filesystem::path& dir) {
    try {
        return privateFolder(dir);
    } catch (const StartupError& e) {
        throw StartupError{"serial links: " + e.message};
    }
}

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
        int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw StartupError{"serial links: cannot open " + file_.string() + ": " + errnoText()};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
            if (holder.empty()) holder = "(pid unknown)";
            return false;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
            }
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    throw StartupError{"serial links: cannot lock " + file_.string() + ": it keeps changing"};
}

TakenLinkFolder takeLinkFolder(const std::filesystem::path& wanted) {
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
    if (fd_ < 0) return;
    // Removed while still held, so a newcomer either finds our file locked or makes a new one.
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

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

void ttyFrame(termios& t, std::uint8_t lcr) {
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= sizes[lcr & 0x03];
    if ((lcr & 0x04) != 0) t.c_cflag |= CSTOPB;
    if ((lcr & 0x08) != 0) {
        t.c_cflag |= PARENB;
        if ((lcr & 0x10) == 0) t.c_cflag |= PARODD;
    }
}

std::unique_ptr<LineEndpoint> openEndpoint(const std::string& choice, std::uint16_t base,
                                           const std::string& option,
                                           const std::filesystem::path& linkDir) {
    auto after = [&](const char* prefix) -> std::optional<std::string> {
        std::size_t n = std::strlen(prefix);
        if (choice.compare(0, n, prefix) == 0) return choice.substr(n);
        return std::nullopt;
    };
    if (choice == "pty") return endpoint::ptyLine(base, option, linkDir);
    if (choice == "loopback") return endpoint::loopbackLine();
    if (choice == "none") return endpoint::noLine();
    if (auto dev = after("tty:")) {
        if (dev->empty()) throw StartupError{option + ": expected tty:DEVICE"};
        return endpoint::ttyLine(*dev, option);
    }
    if (auto where = after("tcp:")) return endpoint::tcpLine(*where, option);
    if (auto where = after("rfc2217:")) return endpoint::telnetLine(*where, option, true, base);
    if (auto where = after("telnet:")) return endpoint::telnetLine(*where, option, false, base);
    if (auto where = after("listen:")) return endpoint::listenLine(*where, option);
    if (auto cmd = after("exec:")) return endpoint::execLine(*cmd, option);
    throw StartupError{option + ": unknown endpoint '" + choice +
                       "' (pty, loopback, none, tty:DEVICE, tcp:HOST:PORT, rfc2217:HOST:PORT, "
                       "telnet:HOST:PORT, listen:[ADDR:]PORT, exec:COMMAND)"};
}

}  // namespace machine
