// The host's folders as the board sees them: drive C's folder, and the battery that keeps the
// real-time clock's offset from one run to the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace machine {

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
    // The folder that is drive C: chosen, or when that is empty the default folder, made when
    // missing. Throws StartupError when it is not a folder.
    virtual std::filesystem::path driveC(const std::filesystem::path& chosen) = 0;
    // The battery of a clock that runs on the host's clock.
    virtual std::unique_ptr<RtcBattery> rtcBattery() = 0;
};

}  // namespace machine
