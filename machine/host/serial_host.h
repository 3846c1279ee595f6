// The serial cards on the host: the 8259, the cards' UARTs, one line endpoint behind each UART,
// the line monitor, and the device thread that moves the bytes and enters the interrupt handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "machine/devices/pic8259.h"
#include "machine/devices/port_device.h"
#include "machine/devices/serial_cards.h"
#include "machine/host/serial_endpoints.h"
#include "machine/host/serial_log.h"

namespace machine {

class Machine;
struct MachineConfig;

class SerialHost : public Device {
  public:
    // Opens every endpoint, puts the 8259 and the cards on the port bus and starts the device
    // thread. Throws StartupError for a bad --uart, --serial-irq or --serial-log.
    SerialHost(Machine& m, const MachineConfig& cfg);
    ~SerialHost() override;
    // Stops the thread, puts serial devices back as they were, closes every endpoint and removes
    // the published links.
    void shutdown() override;

    Pic8259& pic() { return pic_; }
    SerialCards& cards() { return *cards_; }
    LineEndpoint* endpoint(std::uint16_t base);

  private:
    void run();
    // Enters the handler for each request the 8259 passes on, moving the next waiting bytes in
    // after each; answers whether a request waits that the processor cannot take now
    // (interrupts off) or that this pass left for the next.
    bool deliver();
    // Keeps the device thread from running ahead of the processor: after a run of interrupts
    // with no service called by the program, waits for one (bounded). False when stopping.
    bool paceToProgram();
    // Wakes the device thread from another thread; calls from the device thread itself, and
    // calls while an earlier one is still unseen, do nothing.
    void kick();

    Machine& m_;
    Pic8259 pic_;
    std::map<std::uint16_t, std::unique_ptr<LineEndpoint>> endpoints_;
    std::unique_ptr<SerialLog> log_;
    std::unique_ptr<SerialCards> cards_;
    int kickFd_ = -1;
    std::atomic<bool> kickPending_{false};
    std::atomic<bool> stop_{false};
    std::uint64_t seenProgress_ = 0;
    int sinceProgress_ = 0;  // interrupts delivered since the program's progress last moved
    std::thread thread_;
    bool shutDown_ = false;
};

// The serial host installed on a machine, or nullptr (tests look at the lines through it).
SerialHost* findSerialHost(Machine& m);

// Parses "ADDR=ENDPOINT" into the UART's address and its endpoint text; throws StartupError
// naming the option for an address the cards do not have.
std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text);

}  // namespace machine
