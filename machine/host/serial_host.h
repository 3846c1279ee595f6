// The serial cards on the host: the cards' UARTs, one line endpoint behind each UART, the line
// monitor, and the I/O thread that moves bytes between the endpoints' descriptors and the lines.
// Everything emulated (the UARTs, the 8259, the handlers) runs on the processor's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/devices/port_device.h"
#include "machine/devices/serial_cards.h"
#include "machine/host/serial_endpoints.h"
#include "machine/host/serial_log.h"

namespace machine {

class Machine;
struct MachineConfig;

class SerialHost : public Device {
  public:
    // Opens every endpoint, puts the cards on the port bus and the board's 8259 line and starts
    // the I/O thread. Throws StartupError for a bad --uart, --serial-irq or --serial-log.
    SerialHost(Machine& m, const MachineConfig& cfg);
    ~SerialHost() override;
    // Stops the thread, puts serial devices back as they were, closes every endpoint and removes
    // the published links.
    void shutdown() override;
    // A line in the serial log, where there is one.
    void logNote(std::string_view text) override;
    std::string logFailure() override { return log_ ? log_->failure() : std::string(); }

    SerialCards& cards() { return *cards_; }
    LineEndpoint* endpoint(std::uint16_t base);

  private:
    void run();
    // Wakes the I/O thread; while an earlier kick is still unseen nothing more is done.
    void kick();

    Machine& m_;
    // Declared first, so it is let go last: after the links are gone.
    std::unique_ptr<LinkFolderLock> folderLock_;
    std::map<std::uint16_t, std::unique_ptr<LineEndpoint>> endpoints_;
    std::unique_ptr<SerialLog> log_;
    std::unique_ptr<SerialCards> cards_;
    int kickFd_ = -1;
    std::atomic<bool> kickPending_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool shutDown_ = false;
};

// Parses "ADDR=ENDPOINT" into the UART's address and its endpoint text; throws StartupError
// naming the option for an address the cards do not have.
std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text);

}  // namespace machine
