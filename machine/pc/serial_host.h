// The serial cards on the board with the host's lines behind their UARTs. Everything emulated
// (the UARTs, the 8259, the handlers) runs on the processor's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/boundary/serial_line.h"
#include "machine/devices/port_device.h"
#include "machine/devices/serial_cards.h"

namespace machine {

class Machine;
struct MachineConfig;

// Besides, it watches for a program held by its line: one that waits to send (it reads the MSR
// again and again) while the far end keeps CTS or DSR off, as a three-wire cable does, is told
// about on the host's note row and in the serial log once, with the option that loops them back.
class SerialHost : public Device, public TimedDevice {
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
    std::string logFailure() override { return lines_->logFailure(); }

    SerialCards& cards() { return *cards_; }
    // The line behind the UART at base.
    SerialLine* line(std::uint16_t base) { return lines_->line(base); }

    // TimedDevice: the look for held lines, every half second while one may be held.
    void advanceTo(std::int64_t now) override;
    std::int64_t nextEventAt(std::int64_t now) override;
    // How long a program waits on a held line before it is told.
    static constexpr std::int64_t heldNs = 1'000'000'000;
    static constexpr std::int64_t heldLookNs = 500'000'000;
    // What the line behind the UART at base presents to it now (from any thread, as a watcher
    // of the far end asks); no line there presents nothing.
    ModemInputs lineInputs(std::uint16_t base) const;
    // The host's command row on the line at base: the byte 1Ch past the program, and what the
    // host's side of the line carries out (a break, a pulse, a capture into --snap-dir, a file
    // sent or received through --send-cmd or --receive-cmd); status while one lasts.
    LineCommands::Answer lineCommand(std::uint16_t base, LineCommands::Command c,
                                     std::string_view file);
    std::string lineCommandStatus(std::uint16_t base, LineCommands::Command c);

  private:
    // A line that may hold the program: its UART and how it was chosen; since when the program
    // has been seen waiting on it (or -1); whether it was told.
    struct Watched {
        std::uint16_t base;
        std::string option;
        bool local;
        std::int64_t waitingSince = -1;
        bool told = false;
    };
    // The CTS and DSR the program waits for and the line holds off ("CTS and DSR"), or "".
    std::string missingInputs(const Watched& w) const;
    void tell(Watched& w, std::int64_t now, const std::string& missing);

    Machine& m_;
    std::vector<Watched> watched_;
    // Declared first, so the lines are let go after the cards that use them.
    std::unique_ptr<SerialLines> lines_;
    std::unique_ptr<SerialCards> cards_;
    bool shutDown_ = false;
};

// Parses "ADDR=ENDPOINT" into the UART's address and its endpoint text; throws StartupError
// naming the option for an address the cards do not have.
std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text);
// The line behind every UART of the cards, from the --uart options (pty where none is given);
// throws StartupError for a bad option or a UART given twice.
std::vector<LineChoice> chooseLines(const MachineConfig& cfg);
// Whether a line is a pty, whose link is published in the host's runtime folder.
bool publishesLinks(const std::vector<LineChoice>& lines);

}  // namespace machine
