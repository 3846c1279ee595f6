#include "machine/host/folders/xdg_folders.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "machine/boundary/config.h"
#include "machine/common/user_files.h"
#include "machine/host/folders/drive_folder.h"
#include "machine/host/folders/paths.h"

namespace machine {

std::unique_ptr<DriveFolder> XdgFolders::driveC(const std::filesystem::path& chosen) {
    return std::make_unique<HostDrive>(driveCFolder(chosen));
}

std::unique_ptr<RtcBattery> XdgFolders::rtcBattery() {
    return std::make_unique<FileBattery>(rtcStateFile());
}

std::optional<std::int64_t> FileBattery::load() {
    // A state file that is not a regular file (a FIFO would wait for a writer) keeps nothing.
    FileRefusal refusal;
    const int fd = openUserFile(file_, FileUse::read, refusal);
    if (fd < 0) return std::nullopt;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long v = 0;
    if (n > 0 && std::sscanf(text, "%lld", &v) == 1) return v;
    return std::nullopt;
}

void FileBattery::store(std::int64_t offset) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Written whole under a fresh name and renamed: never through a link someone left there.
    replaceFile(file_, std::to_string(offset) + "\n");
}

}  // namespace machine
