// The host's folders as the board sees them: the folder that is drive C, and the battery that
// keeps the real-time clock's offset from one run to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace machine {

// A file of drive C, open.
class DriveFile {
  public:
    virtual ~DriveFile() = default;
    // Up to count bytes, fewer only at the end of the file; nothing on an error.
    virtual std::optional<std::size_t> read(void* buffer, std::size_t count) = 0;
    // All of the bytes, on the disk before it answers true.
    virtual bool write(const void* buffer, std::size_t count) = 0;
    // False when the host reports an error; the file is closed either way.
    virtual bool close() = 0;
};

// The folder that is drive C. The board names a file by its DOS names (each a valid 8.3 name in
// upper case, the folders first); the folder finds each in any case.
class DriveFolder {
  public:
    virtual ~DriveFolder() = default;
    enum class Access { read, write, both };
    // The regular file at that path inside the folder, never created, never reached through a
    // link; nullptr when there is none.
    virtual std::unique_ptr<DriveFile> open(const std::vector<std::string>& names,
                                            Access access) = 0;
};

// What keeps the real-time clock's offset from the host's clock while the PC is off.
class RtcBattery {
  public:
    virtual ~RtcBattery() = default;
    // The offset in seconds kept by an earlier run, or nothing.
    virtual std::optional<std::int64_t> load() = 0;
    // Keeps offset for the next run; one that cannot be kept is lost, as with a flat battery.
    virtual void store(std::int64_t offset) = 0;
};

class HostFolders {
  public:
    virtual ~HostFolders() = default;
    // Drive C: the folder chosen, or when that is empty the default folder, made when missing.
    // Throws StartupError when it is not a folder.
    virtual std::unique_ptr<DriveFolder> driveC(const std::filesystem::path& chosen) = 0;
    // The battery of a clock that runs on the host's clock.
    virtual std::unique_ptr<RtcBattery> rtcBattery() = 0;
};

}  // namespace machine
