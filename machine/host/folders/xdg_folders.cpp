#include "machine/host/folders/xdg_folders.h"

#include <fstream>
#include <system_error>

#include "machine/boundary/config.h"
#include "machine/host/folders/drive_folder.h"
#include "machine/host/folders/paths.h"

namespace machine {

std::unique_ptr<DriveFolder> XdgFolders::driveC(const std::filesystem::path& chosen) {
    std::filesystem::path drive = chosen.empty() ? defaultDriveC() : chosen;
    std::error_code ec;
    if (chosen.empty()) std::filesystem::create_directories(drive, ec);
    if (!std::filesystem::is_directory(drive, ec)) {
        throw StartupError{"drive C: " + drive.string() + " is not a folder"};
    }
    return std::make_unique<HostDrive>(drive);
}

std::unique_ptr<RtcBattery> XdgFolders::rtcBattery() {
    return std::make_unique<FileBattery>(rtcStateFile());
}

std::optional<std::int64_t> FileBattery::load() {
    std::ifstream in(file_);
    long long v = 0;
    if (in >> v) return v;
    return std::nullopt;
}

void FileBattery::store(std::int64_t offset) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto tmp = file_;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << offset << '\n';
        if (!out) return;
    }
    std::filesystem::rename(tmp, file_, ec);
}

}  // namespace machine
