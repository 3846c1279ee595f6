// What the host's command row (Ctrl-\) asks of the serial line the program's terminal talks
// through: the byte the command key keeps from the far end, a break, a pulse of a modem line, the
// modem lines, a capture, a file sent or received. The serial host part implements it for the
// selected line and hands it to the machine (Machine::setLineCommands); without it, the row
// says the command is not available on this line.
#pragma once

#include <string>
#include <string_view>

namespace machine {

class LineCommands {
  public:
    enum class Command {
        sendCommandByte,  // `\`: the byte 1Ch to the far end
        sendBreak,        // `b`: a break of 250 ms
        pulseDtr,         // `d`: DTR off for 250 ms, then back as the program had it
        pulseRts,         // `r`: the same for RTS
        modemLines,       // `m`: the modem lines, shown while the row is open
        capture,          // `c`: start or stop a raw capture of the received bytes
        sendFile,         // `s`: a file sent through the transfer command
        receiveFile,      // `v`: a file received through it
    };
    // What the row shows after a command: what was done ("break sent on 03f8"), or why not.
    struct Answer {
        bool done = false;
        std::string text;
    };

    virtual ~LineCommands() = default;
    // The line the commands act on now, as the row names it ("03f8").
    virtual std::string selectedLine() = 0;
    // Whether the command asks for a file name first (the row asks for it, with line editing).
    virtual bool wantsFileName(Command command) const {
        return command == Command::sendFile || command == Command::receiveFile;
    }
    // Carries the command out on the selected line, on the program's thread, without blocking:
    // what lasts (a pulse, a transfer) goes on on the serial I/O thread. file: the name asked
    // for, else empty.
    virtual Answer run(Command command, std::string_view file) = 0;
    // While the row shows a command that lasts (the modem lines, a transfer's progress): what it
    // shows now; empty once the command is over. Asked at every look at the host meanwhile.
    virtual std::string status(Command command) = 0;
};

}  // namespace machine
