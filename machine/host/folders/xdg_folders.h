// The host folders the board is handed: drive C (by default a folder under the XDG data folder),
// and the clock's battery as a file in the XDG state folder.
#pragma once

#include <filesystem>
#include <memory>

#include "machine/boundary/host_folders.h"

namespace machine {

class XdgFolders : public HostFolders {
  public:
    std::unique_ptr<DriveFolder> driveC(const std::filesystem::path& chosen) override;
    std::unique_ptr<RtcBattery> rtcBattery() override;
};

// The clock's offset in a file of its own: one decimal number of seconds and a newline.
class FileBattery : public RtcBattery {
  public:
    explicit FileBattery(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<std::int64_t> load() override;
    void store(std::int64_t offset) override;

  private:
    std::filesystem::path file_;
};

}  // namespace machine
