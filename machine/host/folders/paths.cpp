/*
 * Works out from the environment where the machine's files live on the host, and checks the
 * folders it has to rely on. dospcFolder tries the XDG variable, then HOME, then a per-user folder
 * under the temporary directory. That last step goes through privateFolder, so even asking for a
 * default path can create a folder or throw StartupError. The link folder is shared by the whole
 * process and guarded by its own mutex.
 */
#include "machine/host/folders/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "machine/boundary/config.h"

namespace machine {

namespace {

// A relative value counts as unset, since it would depend on the current directory.
bool absolute(const char* v) {
    return v != nullptr && v[0] == '/';
}

// The dospc folder of an XDG base folder: under $var, or under $HOME/below; without either, this
// user's private folder in $TMPDIR (or /tmp).
std::filesystem::path dospcFolder(const char* var, const char* below) {
    const char* v = std::getenv(var);
    if (absolute(v)) return std::filesystem::path(v) / "dospc";
    const char* home = std::getenv("HOME");
    if (absolute(home)) return std::filesystem::path(home) / below / "dospc";
    const char* tmp = std::getenv("TMPDIR");
    return privateFolder(std::filesystem::path(absolute(tmp) ? tmp : "/tmp") /
                         ("dospc-" + std::to_string(getuid())));
}

}  // namespace

std::filesystem::path defaultDriveC() {
    return dospcFolder("XDG_DATA_HOME", ".local/share") / "drive-c";
}

std::filesystem::path rtcStateFile() {
    return dospcFolder("XDG_STATE_HOME", ".local/state") / "rtc-offset";
}

namespace {
std::mutex linkDirLock;
std::filesystem::path linkDir;
}  // namespace

// Returns a copy, so the caller holds no reference to the guarded path.
std::filesystem::path linkDirInUse() {
    std::lock_guard held(linkDirLock);
    return linkDir;
}

void setLinkDirInUse(const std::filesystem::path& dir) {
    std::lock_guard held(linkDirLock);
    linkDir = dir;
}

std::filesystem::path runtimeDir() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (absolute(v)) return std::filesystem::path(v) / "serterm";
    return std::filesystem::path("/tmp") / ("serterm-" + std::to_string(getuid()));
}

std::filesystem::path driveCFolder(const std::filesystem::path& named) {
    std::filesystem::path drive = named.empty() ? defaultDriveC() : named;
    std::error_code ec;
    // Only the default is created; a mistyped named folder must fail, not appear empty. An error
    // in ec is not read, as the stat below reports the missing folder.
    if (named.empty()) std::filesystem::create_directories(drive, ec);
    struct stat st {};
    if (::stat(drive.c_str(), &st) != 0) {
        const int error = errno;
        throw StartupError{
            "drive C: " + drive.string() +
            (error == ENOENT ? " does not exist" : ": " + std::string(std::strerror(error)))};
    }
    if (!S_ISDIR(st.st_mode)) {
        throw StartupError{"drive C: " + drive.string() + " is not a folder"};
    }
    return drive;
}

std::filesystem::path privateFolder(const std::filesystem::path& dir) {
    // An existing entry is accepted here only to face the checks below, as another user may have
    // made it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw StartupError{"cannot make " + dir.string() + ": " + std::strerror(errno)};
    }
    struct stat st {};
    // lstat does not follow a link, so a link fails the folder test. Mode 0755 leaves 055 after
    // the mask and is refused; 0700 leaves 0.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        throw StartupError{dir.string() +
                           " is not a folder private to this user (owner only, mode 700)"};
    }
    return dir;
}

}  // namespace machine
