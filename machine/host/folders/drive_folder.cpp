/*
 * Finds files below one host folder from lists of DOS names, and reads and writes them through
 * descriptors. openHost walks down from rootFd_: for each name matchEntry finds the host's
 * spelling and openBeneath opens it relative to the folder reached so far. Since each step starts
 * from an open descriptor, not a path string, renaming a folder during the walk does not redirect
 * it. open() wraps the result in a HostFile that owns it, while find() leaves the descriptor to
 * its caller.
 */
#include "machine/host/folders/drive_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace machine {

namespace {

int openBeneath(int dirFd, const std::string& name, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how);
    // A kernel without openat2 answers ENOSYS. O_NOFOLLOW guards only the last part of a path,
    // which is enough here because name is a single entry from readdir.
    if (fd < 0 && errno == ENOSYS) {
        fd = openat(dirFd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    }
    return static_cast<int>(fd);
}

// The host name in dirFd that is the DOS name wanted, in any case, if there is one. Since the
// name wanted is a valid 8.3 name, so is every host name that matches it: one that DOS would cut
// down to it (a backup "tazvel.cfgold") never matches, so it is never opened or written.
std::optional<std::string> matchEntry(int dirFd, const std::string& wanted) {
    // A fresh open of the folder, so each listing starts at its beginning.
    int dup = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return std::nullopt;
    // From here the DIR owns the descriptor, and closedir closes both.
    DIR* dir = fdopendir(dup);
    if (dir == nullptr) {
        ::close(dup);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // Skipping these means that a wanted ".." cannot climb out of the folder.
        if (name == "." || name == "..") continue;
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Only the host name is raised to upper case, so wanted must come in upper case. If two
        // entries differ only in case, the first one listed wins.
        if (upper == wanted) {
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

class HostFile : public DriveFile {
  public:
    explicit HostFile(int fd) : fd_(fd) {}
    ~HostFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Repeats short reads, so a count below the one asked for means end of file. An error gives
    // nullopt even if some bytes have already arrived.
    std::optional<std::size_t> read(void* buffer, std::size_t count) override {
        std::size_t done = 0;
        auto* p = static_cast<char*>(buffer);
        while (done < count) {
            ssize_t n = ::read(fd_, p + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    // True means that all bytes were written and fdatasync succeeded. After false, part of the
    // data may already be in the file.
    bool write(const void* buffer, std::size_t count) override {
        std::size_t done = 0;
        const auto* p = static_cast<const char*>(buffer);
        while (done < count) {
            ssize_t n = ::write(fd_, p + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return fdatasync(fd_) == 0;
    }
    bool close() override {
        int rc = ::close(fd_);
        // Keeps the destructor from closing the number again, when it may belong to another file.
        fd_ = -1;
        return rc == 0;
    }

  private:
    int fd_;
};

}  // namespace

// A folder that cannot be opened does not throw here; rootFd_ stays negative, and find() and
// open() test for it.
HostDrive::HostDrive(const std::filesystem::path& folder) : folder_(folder) {
    rootFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

HostDrive::~HostDrive() {
    if (rootFd_ >= 0) ::close(rootFd_);
}

int HostDrive::openHost(const std::vector<std::string>& names, int flags,
                        std::filesystem::path* path) {
    if (path != nullptr) *path = folder_;
    // A second descriptor for the root, because the loop closes each folder as it leaves it and
    // rootFd_ must stay open.
    int fd = openat(rootFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < names.size() && fd >= 0; ++i) {
        auto host = matchEntry(fd, names[i]);
        if (path != nullptr) *path /= host ? *host : names[i];
        int next = -1;
        if (host) {
            // For SUB, A.TXT the caller's flags apply to A.TXT alone; SUB must open as a
            // directory.
            bool last = i + 1 == names.size();
            next = openBeneath(fd, *host, last ? flags : (O_RDONLY | O_DIRECTORY));
        } else {
            errno = ENOENT;
        }
        // close may change errno, which find() passes on to its caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

HostDrive::Found HostDrive::find(const std::vector<std::string>& names, int flags) {
    Found found;
    if (rootFd_ < 0 || names.empty()) {
        errno = ENOENT;
        return found;
    }
    found.fd = openHost(names, flags, &found.path);
    return found;
}

std::unique_ptr<DriveFile> HostDrive::open(const std::vector<std::string>& names, Access access) {
    if (rootFd_ < 0 || names.empty()) return nullptr;
    const int mode = access == Access::read    ? O_RDONLY
                     : access == Access::write ? O_WRONLY
                                               : O_RDWR;
    // O_NONBLOCK keeps the open from hanging on a FIFO with no other end, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Without O_CREAT, only existing files open.
    const int fd = openHost(names, mode | O_NOCTTY | O_NONBLOCK, nullptr);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checks the opened descriptor, not the name, so the file tested is the file used.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<HostFile>(fd);
}

}  // namespace machine
