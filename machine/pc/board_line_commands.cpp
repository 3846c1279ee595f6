/*
 * Answers command-row requests for the serial line the program is using, which is worked out
 * afresh at each call from the UARTs' registers, so it follows a program that opens another port.
 * The modem lines are put together here from two sources, the UART for the outputs and the serial
 * host for the inputs. The other commands go to the serial host together with the selected base
 * address.
 */
#include "machine/pc/board_line_commands.h"

#include <cstdio>

#include "machine/common/hex.h"
#include "machine/devices/serial_cards.h"
#include "machine/devices/uart8250.h"
#include "machine/pc/serial_host.h"

namespace machine {

namespace {

constexpr std::uint16_t firstLine = 0x3F8;

const char* onOff(bool on) {
    return on ? "on" : "off";
}

}  // namespace

std::uint16_t BoardLineCommands::selected() {
    // The order of the address list settles which line wins when two UARTs qualify; an address
    // with no UART is passed over.
    for (std::uint16_t base : uartAddresses()) {
        const Uart8250* u = host_.cards().uart(base);
        if (u != nullptr && (u->interruptEnable() & Uart8250::ierReceived) != 0 &&
            (u->modemControl() & Uart8250::mcrOut2) != 0) {
            return base;
        }
    }
    return firstLine;
}

std::string BoardLineCommands::selectedLine() {
    return portText(selected());
}

LineCommands::Answer BoardLineCommands::run(Command command, std::string_view file) {
    if (command == Command::modemLines) return {true, status(command)};
    return host_.lineCommand(selected(), command, file);
}

std::string BoardLineCommands::status(Command command) {
    if (command != Command::modemLines) return host_.lineCommandStatus(selected(), command);
    const std::uint16_t base = selected();
    const Uart8250* u = host_.cards().uart(base);
    // Without a UART at this address DTR and RTS read as off, while the inputs still come from the
    // host.
    const std::uint8_t mcr = u != nullptr ? u->modemControl() : 0;
    const ModemInputs in = host_.lineInputs(base);
    return "line " + portText(base) + " · DTR " + onOff((mcr & Uart8250::mcrDtr) != 0) + " RTS " +
           onOff((mcr & Uart8250::mcrRts) != 0) + " · CTS " + onOff(in.cts) + " DSR " +
           onOff(in.dsr) + " DCD " + onOff(in.dcd) + " RI " + onOff(in.ri);
}

}  // namespace machine
