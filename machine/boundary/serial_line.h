// The far side of a UART: its line with the modem lines, the monitor that sees every byte, and
// the host's side of all the lines and its opener, which machine/host provides.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/byte_ring.h"
#include "machine/boundary/device_clock.h"
#include "machine/boundary/line_commands.h"
#include "machine/boundary/received_bytes.h"

namespace machine {

// The modem inputs as the far end drives them.
struct ModemInputs {
    bool cts = false, dsr = false, ri = false, dcd = false;
};

// The bytes a UART has handed to its line and the far end has not yet been given: a ring with
// one writer, the UART on the processor's thread, and one reader, whoever hands them on (the
// host's I/O thread, or the loopback plug at once). A full ring holds the transmitter.
using SendBytes = ByteRing<4096>;

// The far side of a UART's line: a ring each way and the modem lines. The UART takes received
// bytes only from the one ring and sends only into the other; what stands behind them (a host
// descriptor, a plug, a test's far end) moves the bytes on the other side. Every call comes from
// the processor's thread, but modem(), which any thread may ask, and the host's side of the
// rings and flags.
class SerialLine {
  public:
    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    virtual ~SerialLine() = default;

    // Sending: whether the line takes a byte now (its ring has room and the far end does not
    // hold it back, or nobody is at its end), the byte with the machine time its frame's last bit
    // leaves the UART, answering false when it was lost because no far end is there; and whether
    // a byte handed over has not yet reached the far end.
    bool canSend() const {
        return !farEnd() || (!held_.load(std::memory_order_acquire) && toSend_.room() > 0);
    }
    bool send(std::uint8_t byte, std::int64_t frameEnd) {
        // A byte handed over just as the far end goes waits in the ring; the host's side drops
        // it, counted lost, before a far end is there again.
        if (!farEnd() || !toSend_.push(byte)) return false;
        queued(frameEnd);
        return true;
    }
    bool sending() const {
        return farEnd() && (toSend_.waiting() > 0 || onWire_.load(std::memory_order_acquire));
    }

    // Receiving: the ring the far end's bytes wait in, until the UART takes them; the line hears
    // of a take only when the count left is one the ring watches.
    ReceivedBytes& received() { return received_; }
    const ReceivedBytes& received() const { return received_; }
    virtual void bytesTaken(std::size_t /*left*/) {}

    virtual ModemInputs modem() const = 0;
    virtual void setModemOutputs(bool /*dtr*/, bool /*rts*/) {}
    // The line's speed and frame, handed over once the divisor latch is closed again.
    virtual void setLineSettings(std::uint32_t /*divisor*/, std::uint8_t /*lcr*/) {}
    // The speed in baud a line runs at whatever divisor the program sets (a host device held at
    // its own speed), or 0 where the divisor gives it; asked once, when the UART is made.
    virtual std::uint32_t fixedSpeed() const { return 0; }

    // The far side's view: whether the far end is there, and the bytes to hand it.
    bool farEnd() const { return up_.load(std::memory_order_acquire); }
    SendBytes& toSend() { return toSend_; }
    const SendBytes& toSend() const { return toSend_; }

  protected:
    // A byte went into the send ring: whoever hands the bytes on is told.
    virtual void queued(std::int64_t /*frameEnd*/) {}

    // Kept by the far side: whether the far end is there, whether it asked us to stop sending
    // (flow control), and whether bytes taken from the send ring are still on their way to it.
    std::atomic<bool> up_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> onWire_{false};

  private:
    ReceivedBytes received_;
    SendBytes toSend_;
};

// Sees every byte that crosses a UART's line; toLine is the direction from the UART outwards.
class LineMonitor {
  public:
    virtual ~LineMonitor() = default;
    virtual void lineByte(std::int64_t now, std::uint16_t base, bool toLine, std::uint8_t byte) = 0;
    // Bytes that went out on a line with nobody at its end, and so were lost.
    virtual void lineLost(std::int64_t now, std::uint16_t base, std::uint32_t count) = 0;
};

// The host's side of the serial lines: one endpoint behind each UART, the line monitor, and the
// I/O thread that moves bytes between the endpoints' descriptors and the lines.
class SerialLines {
  public:
    virtual ~SerialLines() = default;
    // The line behind the UART at base; it lasts as long as this.
    virtual SerialLine* line(std::uint16_t base) = 0;
    // The serial log, or nullptr.
    virtual LineMonitor* monitor() = 0;
    // Starts the I/O thread. clock stamps the bytes and hears the news; failed ends the run when
    // the thread cannot go on.
    virtual void start(DeviceClock& clock, std::function<void()> failed) = 0;
    // Stops the thread, puts serial devices back as they were, closes every endpoint and removes
    // the published links; safe to call more than once.
    virtual void shutdown() = 0;
    // A line in the serial log, where there is one, at machine time now.
    virtual void note(std::int64_t now, std::string_view text) = 0;
    virtual std::string logFailure() = 0;
    // The host's command row on the line at base, from the program's thread, without blocking:
    // a break, a pulse of DTR or RTS, a capture into the file named, a file sent or received
    // through the transfer command. What lasts goes on on the I/O thread; status tells how it
    // stands (empty once it is over).
    struct CommandRequest {
        LineCommands::Command command;
        // The capture's file, the file to send, or the folder a received file goes into.
        std::filesystem::path file;
        // A transfer: the command's words (the file to send already among them).
        std::vector<std::string> program;
    };
    virtual LineCommands::Answer command(std::uint16_t /*base*/, const CommandRequest& /*r*/) {
        return {false, "not possible on this line"};
    }
    virtual std::string commandStatus(std::uint16_t /*base*/, LineCommands::Command /*c*/) {
        return {};
    }
};

// One UART's line as the options choose it: its address, the endpoint ("pty", "tcp:…") and the
// option that names it in messages.
struct LineChoice {
    std::uint16_t base;
    std::string endpoint;
    std::string option;
};

// The host's side of the serial cards, as the board asks for it.
class SerialLineOpener {
  public:
    virtual ~SerialLineOpener() = default;
    // Opens every line in the order given (and the log); lockFolder takes the folder of the
    // published links first: linkDir, or (empty) the runtime folder's, or the next free one
    // beside it. Throws StartupError for an endpoint, a folder or a log that cannot be opened.
    virtual std::unique_ptr<SerialLines> open(const std::vector<LineChoice>& lines,
                                              const std::optional<std::filesystem::path>& log,
                                              bool lockFolder,
                                              const std::filesystem::path& linkDir) = 0;
};

}  // namespace machine
