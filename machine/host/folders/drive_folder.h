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

    // For a tool that works on drive C's files from outside the machine: the host file at names,
    // found exactly as open() finds it (any case, no link followed), opened with flags. path is
    // where it is or would be; fd is -1 with errno set when it cannot be opened (ENOENT: no
    // name matches; ELOOP: the name is a link).
    struct Found {
        std::filesystem::path path;
        int fd = -1;
    };
    Found find(const std::vector<std::string>& names, int flags);

  private:
    int openHost(const std::vector<std::string>& names, int flags, std::filesystem::path* path);
    std::filesystem::path folder_;
    int rootFd_ = -1;
};

}  // namespace machine
