// The serial lines on the host: one line endpoint behind each UART, the line monitor, and the
// I/O thread that moves bytes between the endpoints' descriptors and the lines' buffers. The
// thread only moves bytes, and takes no lock the processor's side waits on (it reopens far ends,
// forks commands and connects sockets on its own); everything emulated runs on the processor's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "machine/boundary/serial_line.h"
#include "machine/host/serial/serial_endpoints.h"
#include "machine/host/serial/serial_log.h"

namespace machine {

class HostSerialLines : public SerialLines {
  public:
    HostSerialLines(const std::vector<LineChoice>& lines,
                    const std::optional<std::filesystem::path>& log, bool lockFolder,
                    const std::filesystem::path& linkDir);
    ~HostSerialLines() override;
    HostSerialLines(const HostSerialLines&) = delete;
    HostSerialLines& operator=(const HostSerialLines&) = delete;

    SerialLine* line(std::uint16_t base) override;
    LineMonitor* monitor() override { return log_.get(); }
    void start(DeviceClock& clock, std::function<void()> failed) override;
    void shutdown() override;
    void note(std::int64_t now, std::string_view text) override;
    std::string logFailure() override { return log_ ? log_->failure() : std::string(); }
    LineCommands::Answer command(std::uint16_t base, const CommandRequest& r) override;
    std::string commandStatus(std::uint16_t base, LineCommands::Command c) override;

  private:
    void run();
    // Wakes the I/O thread; while an earlier one is still unseen nothing more is done.
    void wakeIoThread();

    // Declared first, so it is let go last: after the links are gone.
    std::unique_ptr<LinkFolderLock> folderLock_;
    std::filesystem::path linkDir_;  // where the pty links are published, or empty
    std::map<std::uint16_t, std::unique_ptr<LineEndpoint>> endpoints_;
    std::unique_ptr<SerialLog> log_;
    DeviceClock* clock_ = nullptr;
    std::function<void()> failed_;
    int wakeFd_ = -1;
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool shutDown_ = false;
};

// Opens every line in the order given (and the log); lockFolder takes the folder of the
// published links first: linkDir, or (empty) the runtime folder's, or the next free one beside
// it. Throws StartupError for an endpoint, a folder or a log that cannot be opened.
std::unique_ptr<SerialLines> openSerialLines(const std::vector<LineChoice>& lines,
                                             const std::optional<std::filesystem::path>& log,
                                             bool lockFolder, const std::filesystem::path& linkDir);

// The endpoints as the board's serial line opener.
class EndpointOpener : public SerialLineOpener {
  public:
    std::unique_ptr<SerialLines> open(const std::vector<LineChoice>& lines,
                                      const std::optional<std::filesystem::path>& log,
                                      bool lockFolder,
                                      const std::filesystem::path& linkDir) override {
        return openSerialLines(lines, log, lockFolder, linkDir);
    }
};

}  // namespace machine
