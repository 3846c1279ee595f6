// A host folder as drive C. A path is resolved inside that folder only: no link leading out,
// nothing but a regular file opened; each name is matched in any case.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/boundary/host_folders.h"

namespace machine {

class HostDrive : public DriveFolder {
  public:
    explicit HostDrive(const std::filesystem::path& folder);
    ~HostDrive() override;
    HostDrive(const HostDrive&) = delete;
    HostDrive& operator=(const HostDrive&) = delete;

    std::unique_ptr<DriveFile> open(const std::vector<std::string>& names, Access access) override;

  private:
    int rootFd_ = -1;
};

}  // namespace machine
