#include "machine/pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace machine {

namespace {

constexpr std::array<const char*, 13> deviceNames = {"CON",  "PRN",    "AUX",    "NUL",  "COM1",
                                                     "COM2", "COM3",   "COM4",   "LPT1", "LPT2",
                                                     "LPT3", "CLOCK$", "CONFIG$"};

bool validNameChar(unsigned char c) {
    if (c < 0x21 || c == 0x7F) return false;
    return std::strchr("\"*+,;<=>?[]|:", c) == nullptr;
}

// One DOS name in its upper-case 8.3 form ("TAZVEL.CFG"); DOS cuts a longer base or extension.
std::optional<std::string> dosName(const std::string& raw) {
    if (raw.empty()) return std::nullopt;
    auto dot = raw.find('.');
    std::string base = raw.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : raw.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return std::nullopt;
    for (unsigned char c : base + ext) {
        if (!validNameChar(c)) return std::nullopt;
    }
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    std::string out;
    for (char c : base) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* dev : deviceNames) {
        if (out == dev) return std::nullopt;
    }
    if (!ext.empty()) {
        out += '.';
        for (char c : ext) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

int openBeneath(int dirFd, const std::string& name, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        fd = openat(dirFd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    }
    return static_cast<int>(fd);
}

// The host name in dirFd that is the DOS name wanted, in any case, if there is one.
std::optional<std::string> matchEntry(int dirFd, const std::string& wanted) {
    // A fresh open of the folder, so each listing starts at its beginning.
    int dup = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return std::nullopt;
    DIR* dir = fdopendir(dup);
    if (dir == nullptr) {
        ::close(dup);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Only a host name that is itself a valid 8.3 name stands for a DOS name: one that DOS
        // would cut down to it (a backup "tazvel.cfgold") is invisible, never opened or written.
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != wanted) continue;
        auto form = dosName(name);
        if (form && *form == upper) {
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

DosFiles::DosFiles(const std::filesystem::path& driveC) {
    rootFd_ = ::open(driveC.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DosFiles::~DosFiles() {
    closeAll();
    if (rootFd_ >= 0) ::close(rootFd_);
}

std::optional<std::vector<std::string>> DosFiles::parse(const char* dosPath) {
    if (dosPath == nullptr) return std::nullopt;
    std::string p(dosPath, strnlen(dosPath, 128));
    if (p.size() >= 2 && p[1] == ':') {
        if (std::toupper(static_cast<unsigned char>(p[0])) != 'C') return std::nullopt;
        p = p.substr(2);
    }
    std::vector<std::string> parts;
    std::string cur;
    bool first = true;
    auto flush = [&](bool last) -> bool {
        if (cur.empty()) {
            // A leading separator names the root; any other empty name is no name.
            return first && !last;
        }
        if (cur == ".") return !last;
        if (cur == "..") return false;
        auto n = dosName(cur);
        if (!n) return false;
        parts.push_back(*n);
        return true;
    };
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!flush(false)) return std::nullopt;
            cur.clear();
            first = false;
        } else {
            cur += c;
        }
    }
    if (!flush(true) || parts.empty()) return std::nullopt;
    return parts;
}

int DosFiles::openHost(const std::vector<std::string>& parts, int flags) {
    if (rootFd_ < 0) return -1;
    int dir = openat(rootFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < parts.size() && dir >= 0; ++i) {
        auto host = matchEntry(dir, parts[i]);
        int next = -1;
        if (host) {
            bool last = i + 1 == parts.size();
            next = openBeneath(dir, *host, last ? flags : (O_RDONLY | O_DIRECTORY));
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

std::optional<std::uint16_t> DosFiles::open(const char* dosPath, std::uint8_t access) {
    auto parts = parse(dosPath);
    if (!parts || access > 2 || handles_.size() >= 15) return std::nullopt;
    static constexpr int modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = openHost(*parts, modes[access] | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::uint16_t h = 5;
    while (handles_.count(h) != 0) ++h;
    handles_[h] = fd;
    return h;
}

std::optional<std::uint16_t> DosFiles::read(std::uint16_t handle, void* buffer,
                                            std::uint16_t count) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return std::nullopt;
    std::size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::read(it->second, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::uint16_t>(done);
}

std::optional<std::uint16_t> DosFiles::write(std::uint16_t handle, const void* buffer,
                                             std::uint16_t count) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return std::nullopt;
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = ::write(it->second, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    if (fdatasync(it->second) != 0) return std::nullopt;
    return static_cast<std::uint16_t>(done);
}

bool DosFiles::close(std::uint16_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return false;
    int rc = ::close(it->second);
    handles_.erase(it);
    return rc == 0;
}

void DosFiles::closeAll() {
    for (auto& [h, fd] : handles_) ::close(fd);
    handles_.clear();
}

}  // namespace machine
