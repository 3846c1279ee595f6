/*
 * Opens files the user names and replaces small files whole. openUserFile opens without waiting,
 * looks at what it got, and only then empties it and makes the descriptor blocking; on failure it
 * fills the refusal, which said puts into words. replaceFile writes a temporary file and renames
 * it over the target, so a reader finds the old text or the new, not a part of it.
 */
#include "machine/common/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace machine {

namespace {

std::string errorText(int error) {
    switch (error) {
        case ENOENT:
            return "there is no such file";
        case ENOTDIR:
            return "a folder on its path is a file";
        case EACCES:
            return "no permission";
        default:
            return std::strerror(error);
    }
}

}  // namespace

std::string FileRefusal::said(const std::string& name, FileUse use) const {
    if (wrongKind) return name + " " + why;
    return std::string(use == FileUse::read ? "cannot read " : "cannot write ") + name + ": " + why;
}

int openUserFile(const std::filesystem::path& file, FileUse use, FileRefusal& refusal) {
    // O_NOCTTY keeps a terminal opened as a log from becoming the process's controlling terminal.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= use == FileUse::read ? O_RDONLY : O_WRONLY | O_CREAT;
    if (use == FileUse::append) flags |= O_APPEND;
    int fd = ::open(file.c_str(), flags, 0666);
    if (fd < 0) {
        // Kept at once, because the stat below may overwrite errno.
        const int error = errno;
        struct stat st {};
        // A FIFO without a reader cannot be opened for writing without waiting (ENXIO).
        if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
            refusal.wrongKind = true;
            refusal.why = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
        } else {
            refusal.why = error == EACCES && use == FileUse::read ? "no permission to read it"
                                                                  : errorText(error);
        }
        return -1;
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so the file checked is the file used even if the name
    // changes hands meanwhile.
    const bool known = ::fstat(fd, &st) == 0;
    // A log may go to a character device (/dev/null, a terminal); what is read must be a file.
    const bool device = use != FileUse::read && S_ISCHR(st.st_mode);
    if (!known || !(S_ISREG(st.st_mode) || device)) {
        ::close(fd);
        refusal.wrongKind = true;
        refusal.why = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
        return -1;
    }
    // Emptied only now that it is known to be a regular file.
    if (use == FileUse::write && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        refusal.why = errorText(errno);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool replaceFile(const std::filesystem::path& file, std::string_view text) {
    // Made in the target's own folder because rename cannot cross file systems.
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that a crash does not leave the name on a file whose data never
    // reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace machine
