// The command row's commands on the serial cards' selected line: the modem lines, read from the
// UART and from its line, by the board itself; the commands that act on the line's far end (a
// byte past the program, a break, a pulse, a capture, a transfer) through the serial host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/boundary/line_commands.h"

namespace machine {

class SerialHost;

class BoardLineCommands final : public LineCommands {
  public:
    explicit BoardLineCommands(SerialHost& host) : host_(host) {}

    // The UART the program's terminal talks through: the first whose receive interrupt is on
    // and reaches the card (OUT2), else 03f8 until the program opened one.
    std::string selectedLine() override;
    Answer run(Command command, std::string_view file) override;
    // The modem lines: DTR and RTS as the program set them, CTS DSR DCD RI as the line has them.
    std::string status(Command command) override;

  private:
    std::uint16_t selected();

    SerialHost& host_;
};

}  // namespace machine
