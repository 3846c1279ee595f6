// The far ends of the UARTs' lines on the host: a pseudo-terminal, a loopback plug, a real
// serial device, a TCP connection (made or accepted) or a program on a pseudo-terminal. What the
// processor's side and the I/O thread share lives in the line's LineBuffer: the SerialLine calls
// come from the processor's side, everything else (prepare, handle, reopening the far end, the
// fds) runs on the I/O thread alone, without a lock the processor's side waits on.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/serial_line.h"
#include "machine/host/serial/serial_line_buffer.h"

namespace machine {

class LineEndpoint : public SerialLine {
  public:
    LineEndpoint() = default;
    LineEndpoint(const LineEndpoint&) = delete;
    LineEndpoint& operator=(const LineEndpoint&) = delete;
    ~LineEndpoint() override;

    // SerialLine: a byte handed over waits in the buffer until the I/O thread has written it.
    // While no far end is there the line takes every byte and loses it, as a cable with nothing
    // at its end does; a far end that is there but does not read holds the transmitter.
    bool canSend() const override { return !buffer_.up() || !buffer_.outPending(); }
    bool send(std::uint8_t byte, std::int64_t frameEnd) override;
    bool sending() const override { return buffer_.outPending(); }
    bool hasByte() const override { return received_.hasByte(); }
    std::uint8_t nextByte() const override { return received_.nextByte(); }
    std::int64_t nextByteSince() const override { return received_.nextByteSince(); }
    void takeByte() override;
    bool takeNextByte(std::uint8_t& byte) override;
    ReceivedBytes* receivedBytes() final { return &received_; }
    void bytesTaken(std::size_t left) final;
    // A device with modem lines reports them (while it is there); every other line holds CTS
    // and DSR on at all times and DCD on while its far end is there.
    ModemInputs modem() const final;
    // Handed to the I/O thread, which gives them to the device (outputsChanged, settingsChanged).
    void setModemOutputs(bool dtr, bool rts) final;
    void setLineSettings(std::uint32_t divisor, std::uint8_t lcr) final;

    // Called when the I/O thread has something new to do for this line (a byte to write, room
    // to read into, a setting to apply); from either side.
    void onWork(std::function<void()> kick) { kick_ = std::move(kick); }
    std::size_t waiting() const { return received_.waiting(); }
    // Counts what the I/O thread moved (reads, writes), so the machine hears of every move,
    // even one that leaves the line's buffer as full as before.
    std::uint64_t moves() const { return buffer_.moves(); }
    // Bytes that were on their way to a far end when it went away, since the last call (I/O
    // thread).
    std::uint32_t takeLostInFlight() { return std::exchange(lostInFlight_, 0); }
    // What the far end did to the line that the serial log should tell, since the last call.
    virtual std::vector<std::string> takeNotes() { return {}; }

    // I/O thread: adds the fds to wait on (remembering where), lowers timeoutNs (host time)
    // to the next thing it must do of its own accord, then handles what poll found.
    virtual void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs);
    virtual void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                        std::int64_t machineNow);
    // Puts back what was taken from the host and closes everything; called once, when the I/O
    // thread has ended.
    virtual void close();

    bool up() const { return buffer_.up(); }

    // At most this many bytes from the far end wait on the line; once the ring is nearly full,
    // more are read when a quarter is left, so a program that does not take them stalls the far
    // end.
    static constexpr std::size_t readAhead = ReceivedBytes::capacity;

  protected:
    // I/O thread: the DTR and RTS, the speed and the frame the program asked for (a device
    // that has them applies them; the others ignore them).
    virtual void outputsChanged(bool /*dtr*/, bool /*rts*/) {}
    virtual void settingsChanged(std::uint32_t /*divisor*/, std::uint8_t /*lcr*/) {}
    // I/O thread: what the program asked since the last look, handed to the two above.
    void applyRequests();
    // The standard handling of one fd that carries the bytes both ways: reads when the bytes
    // read before are taken, writes the waiting byte; answers false when the far end is gone.
    bool pump(const pollfd& p, std::int64_t machineNow);
    pollfd dataPoll() const;
    void dropConnection();  // the far end went away: closes fd_, lines down
    void farEndGone();      // lines down; a byte still on its way to the far end is lost
    // The far end hung up with bytes still to hand on: its fd is not waited on until they are.
    bool draining() const { return hangUp_ && received_.hasByte(); }

    LineBuffer buffer_;
    int fd_ = -1;
    // Whether the far end is there: the buffer's, so both sides see it.
    std::atomic<bool>& up_ = buffer_.upFlag();
    ReceivedBytes& received_ = buffer_.received();
    bool hangUp_ = false;
    int pollIndex_ = -1;
    std::uint32_t lostInFlight_ = 0;
    std::function<void()> kick_;
    // The program emptied the ring: the next turn of the I/O thread tries a read.
    std::atomic<bool> readAsked_{false};
    // A read since the ring was last emptied took at least bulkRead bytes: the far end sends
    // faster than it is read.
    static constexpr std::size_t bulkRead = 2048;
    std::atomic<bool> bulk_{false};
};

// The link folder's owner: an exclusive lock (flock) on a file in the folder that holds the
// owner's pid. Two machines never share a folder; the lock of a process that is gone is gone
// with it, so its folder is taken over.
class LinkFolderLock {
  public:
    ~LinkFolderLock();
    LinkFolderLock(const LinkFolderLock&) = delete;
    LinkFolderLock& operator=(const LinkFolderLock&) = delete;
    // The lock, or nullptr when another machine holds the folder (holder: its pid as written).
    static std::unique_ptr<LinkFolderLock> tryTake(const std::filesystem::path& dir,
                                                   std::string& holder);
    // Removes the lock file and lets the folder go; called once the links are gone.
    void release();

  private:
    LinkFolderLock() = default;
    // Answers false when another machine holds the folder; throws StartupError when it cannot
    // tell.
    bool take(const std::filesystem::path& dir, std::string& holder);

    std::filesystem::path file_;
    int fd_ = -1;
};

// The folder a machine publishes its links in, taken: the one asked for (refused while another
// machine has it), else the runtime folder's serterm/ or, while that is in use, the first free
// one of serterm-2 … serterm-16 beside it. notice says which and why when it is not the usual one.
struct TakenLinkFolder {
    std::unique_ptr<LinkFolderLock> lock;
    std::filesystem::path dir;
    std::string notice;
};
TakenLinkFolder takeLinkFolder(const std::filesystem::path& wanted);

// Parses one endpoint ("pty", "loopback", "none", "tty:DEV", "tcp:HOST:PORT",
// "rfc2217:HOST:PORT", "telnet:HOST:PORT", "listen:[ADDR:]PORT", "exec:COMMAND") for the UART at
// base and opens it; option names the option in messages, linkDir is where a pty publishes its
// link. Throws StartupError for an
// unknown endpoint or one that cannot be opened.
std::unique_ptr<LineEndpoint> openEndpoint(const std::string& choice, std::uint16_t base,
                                           const std::string& option,
                                           const std::filesystem::path& linkDir);

// A folder of published pty links, made private to this user; throws StartupError when it
// exists and belongs to someone else or others may enter it.
std::filesystem::path serialLinkDir(const std::filesystem::path& dir);

// The speed of a host serial line for a divisor of the 115,200 Hz clock: the nearest standard
// rate, as a termios constant, and the termios frame for an LCR value.
speed_t ttySpeed(std::uint32_t divisor);
void ttyFrame(termios& t, std::uint8_t lcr);

}  // namespace machine
