// DOS files on drive C, a folder the host hands in. A DOS path names a file inside that folder
// only: no "..", no other drive, no device name (and the folder follows no link leading out);
// such a path fails as a file that does not exist. Names match case-insensitively in their 8.3
// form, as DOS sees them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/boundary/host_folders.h"

namespace machine {

class DosFiles {
  public:
    explicit DosFiles(std::unique_ptr<DriveFolder> drive);
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    // access 0 = read, 1 = write, 2 = both; never creates a file.
    std::optional<std::uint16_t> open(const char* dosPath, std::uint8_t access);
    std::optional<std::uint16_t> read(std::uint16_t handle, void* buffer, std::uint16_t count);
    // The bytes reach the disk before the call answers: a write the host cannot flush fails.
    std::optional<std::uint16_t> write(std::uint16_t handle, const void* buffer,
                                       std::uint16_t count);
    bool close(std::uint16_t handle);
    void closeAll();

    // The DOS components of a path in their upper-case 8.3 form, or nothing for a path that
    // cannot name a file on drive C.
    static std::optional<std::vector<std::string>> parse(const char* dosPath);

  private:
    std::unique_ptr<DriveFolder> drive_;
    std::map<std::uint16_t, std::unique_ptr<DriveFile>> handles_;
};

}  // namespace machine
