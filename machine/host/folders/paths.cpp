#include "machine/host/folders/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace machine {

namespace {

std::filesystem::path xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v != nullptr && v[0] == '/') return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / fallback;
}

}  // namespace

std::filesystem::path defaultDriveC() {
    return xdg("XDG_DATA_HOME", ".local/share") / "dospc" / "drive-c";
}

std::filesystem::path rtcStateFile() {
    return xdg("XDG_STATE_HOME", ".local/state") / "dospc" / "rtc-offset";
}

namespace {
std::mutex linkDirLock;
std::filesystem::path linkDir;
}  // namespace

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
    if (v != nullptr && v[0] == '/') return std::filesystem::path(v) / "serterm";
    return std::filesystem::path("/tmp") / ("serterm-" + std::to_string(getuid()));
}

}  // namespace machine
