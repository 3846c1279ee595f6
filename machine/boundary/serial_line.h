// The far side of a UART: its line with the modem lines, the monitor that sees every byte, and
// the host's side of all the lines and its opener, which machine/host provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/device_clock.h"
#include "machine/boundary/received_bytes.h"

namespace machine {

// The modem inputs as the far end drives them.
struct ModemInputs {
    bool cts = false, dsr = false, ri = false, dcd = false;
};

// The far side of a UART's line. Every call comes from the processor's thread, but modem(),
// which any thread may ask; the host's side hands bytes over on a thread of its own.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Sending: whether the line takes a byte now (it has room, or nobody is at its end to hold
    // it back), the byte with the machine time its frame's last bit leaves the UART, answering
    // false when it was lost because no far end is there; and whether a byte handed over has not
    // yet reached the far end.
    virtual bool canSend() const = 0;
    virtual bool send(std::uint8_t byte, std::int64_t frameEnd) = 0;
    virtual bool sending() const = 0;
    // Receiving: the next byte the far end has sent, left on the line until the UART takes it,
    // and the machine time since which it has been waiting.
    virtual bool hasByte() const = 0;
    virtual std::uint8_t nextByte() const = 0;
    virtual std::int64_t nextByteSince() const = 0;
    virtual void takeByte() = 0;
    // The three above in one, for the receiver's read of the RBR: the next byte taken off the
    // line into byte, answering whether there was one.
    virtual bool takeNextByte(std::uint8_t& byte) = 0;
    // The ring the received bytes wait in, where the line has one (for as long as the line
    // lasts): the receiver's read of the RBR then takes the next byte from it in place, and tells
    // the line with bytesTaken only when the count left is one the ring watches. nullptr: every
    // byte through takeNextByte.
    virtual ReceivedBytes* receivedBytes() { return nullptr; }
    virtual void bytesTaken(std::size_t /*left*/) {}
    virtual ModemInputs modem() const = 0;
    virtual void setModemOutputs(bool /*dtr*/, bool /*rts*/) {}
    // The line's speed and frame, handed over once the divisor latch is closed again.
    virtual void setLineSettings(std::uint32_t /*divisor*/, std::uint8_t /*lcr*/) {}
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
