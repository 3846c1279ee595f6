// A UART's line on the host: the line's two rings with a host descriptor behind them, and the
// one pump that moves bytes between them. The SerialLine calls come from the processor's side;
// everything else (prepare, handle, reopening the far end, the fds, the codec) runs on the I/O
// thread alone, without a lock the processor's side waits on. What the two sides share besides
// the rings is in the line's LineBuffer.
//
// A codec may stand between the descriptor and the rings (the Telnet protocol, a translation):
// it decodes what was read in place in the received ring, and encodes the bytes to send into the
// wire buffer, which the pump writes to the descriptor with whatever the codec itself has to say.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/boundary/serial_line.h"
#include "machine/common/hex.h"
#include "machine/host/serial/line_transfer.h"
#include "machine/host/serial/serial_line_buffer.h"

namespace machine {

// The bytes on their way to the descriptor after a codec: appended at the end, written from the
// front (an offset, not an erase a write).
class WireBytes {
  public:
    std::vector<std::uint8_t>& tail() { return bytes_; }  // append here
    bool empty() const { return sent_ == bytes_.size(); }
    std::size_t size() const { return bytes_.size() - sent_; }
    const std::uint8_t* data() const { return bytes_.data() + sent_; }
    void written(std::size_t n) {
        sent_ += n;
        if (sent_ == bytes_.size()) clear();
    }
    void clear() {
        bytes_.clear();
        sent_ = 0;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t sent_ = 0;
};

class LineCodec {
  public:
    virtual ~LineCodec() = default;
    // n bytes read from the descriptor, at bytes: their data is decoded in place (to at most n
    // bytes from bytes on; answers how many), what the protocol answers goes to wire.
    virtual std::size_t decode(std::uint8_t* bytes, std::size_t n, WireBytes& wire) = 0;
    // One data byte the UART sent, encoded onto wire.
    virtual void encode(std::uint8_t byte, WireBytes& wire) = 0;
    // The far end asked us to stop sending (flow control).
    virtual bool holdsSending() const { return false; }
    // A translation may decode one byte more than it was given (a sequence an earlier read left
    // open turned out cut): that byte, which did not fit, goes right after what decode answered.
    // The pump keeps a byte of the ring free for it.
    virtual bool owed(std::uint8_t& /*byte*/) { return false; }
};

class LineEndpoint : public SerialLine {
  public:
    LineEndpoint() = default;
    // base: the UART's address, which the line's notes in the serial log begin with.
    explicit LineEndpoint(std::uint16_t base) : notePrefix_(portText(base) + " ") {}
    ~LineEndpoint() override;

    // SerialLine. A device with modem lines reports them (while it is there); every other line
    // holds CTS and DSR on at all times and DCD on while its far end is there.
    void bytesTaken(std::size_t left) override;
    ModemInputs modem() const final;
    // Handed to the I/O thread, which gives them to the device (outputsChanged, settingsChanged).
    void setModemOutputs(bool dtr, bool rts) final;
    void setLineSettings(std::uint32_t divisor, std::uint8_t lcr) final;

    // Called when the I/O thread has something new to do for this line (a byte to write, room
    // to read into, a setting to apply); from either side.
    void onWork(std::function<void()> wake) { wakeIoThread_ = std::move(wake); }
    std::size_t waiting() const { return received().waiting(); }
    // Counts what the I/O thread moved (reads, writes), so the machine hears of every move,
    // even one that leaves the line's rings as full as before.
    std::uint64_t transfers() const { return buffer_.transfers(); }
    // Bytes that were on their way to a far end when it went away, since the last call (I/O
    // thread).
    std::uint32_t takeLostInFlight() { return std::exchange(lostInFlight_, 0); }
    // What the far end did to the line that the serial log should tell, since the last call.
    std::vector<std::string> takeNotes();

    // The host's command row, on the program's side: what the line can do (a break, DTR and RTS
    // of its own), what lasts on it now (a capture, a transfer), and asking the I/O thread.
    virtual bool breaks() const { return false; }
    virtual bool drivesModemOutputs() const { return false; }
    bool capturing() const { return capturing_.load(std::memory_order_acquire); }
    bool transferring() const { return transferring_.load(std::memory_order_acquire); }
    void ask(LineBuffer::Action action);
    std::string transferProgress() const { return buffer_.progress(); }
    // I/O thread, each turn: carries out what the row asked (ending a break or a pulse once its
    // time is up), adds a transfer command's descriptors to the wait; then takes up what the
    // wait found for them.
    void serveCommands(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs);
    void commandsAfterWait(const std::vector<pollfd>& fds, std::int64_t hostNow);

    // Whether the I/O thread serves this line at all (a plug that is its own far end on the
    // processor's side has nothing for it to do, and no news for the machine).
    virtual bool served() const { return true; }
    // I/O thread: adds the fds to wait on (remembering where), lowers timeoutNs (host time)
    // to the next thing it must do of its own accord, then handles what poll found.
    virtual void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs);
    virtual void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                        std::int64_t machineNow);
    // Puts back what was taken from the host and closes everything; called once, when the I/O
    // thread has ended.
    virtual void close();

    bool up() const { return farEnd(); }

    // A codec over the line's own (a translation of its characters), kept by the line: make is
    // handed the line's own codec, or nullptr, and answers the one to use. Before the I/O thread
    // starts.
    template <class Make>
    void stackCodec(Make make) {
        stacked_ = make(codec_);
        codec_ = stacked_.get();
    }

    // A read that takes at least this many bytes means the far end sends faster than the line is
    // read: once the program empties the ring, the next turn reads whatever the descriptor said.
    static constexpr std::size_t bulkRead = 2048;
    // The most the wire buffer holds before the pump stops encoding more into it.
    static constexpr std::size_t wireLimit = 16384;

  protected:
    void queued(std::int64_t /*frameEnd*/) override {
        if (wakeIoThread_) wakeIoThread_();
    }
    // A line for the serial log, after the UART's address.
    void note(std::string text) { notes_.push_back(std::move(text)); }
    // What the far end's own protocol has to tell the log (the Telnet session's).
    virtual std::vector<std::string> sessionNotes() { return {}; }
    // I/O thread: a break on the line on or off (a line whose breaks() is true does it).
    virtual void setBreak(bool /*on*/) {}
    // I/O thread: the DTR and RTS, the speed and the frame the program asked for (a device
    // that has them applies them; the others ignore them).
    virtual void outputsChanged(bool /*dtr*/, bool /*rts*/) {}
    virtual void settingsChanged(std::uint32_t /*divisor*/, std::uint8_t /*lcr*/) {}
    // I/O thread: what the program asked since the last look, handed to the two above.
    void applyRequests();
    // The one handling of the data fd, both ways: reads while the ring has room (with the
    // hysteresis of ReceivedBytes), writes what waits to be sent; answers false when the far end
    // is gone.
    bool pump(const pollfd& p, std::int64_t machineNow);
    pollfd dataPoll() const;
    // The far end is there (again): bytes the program sent while it was away, which a race with
    // its going may have left in the send ring, are dropped and counted lost first.
    void farEndCame();
    void dropConnection();  // the far end went away: closes fd_, lines down
    void farEndGone();      // lines down; bytes still on their way to the far end are lost
    // The far end hung up with bytes still to hand on: its fd is not waited on until they are.
    bool draining() const { return hangUp_ && received().hasByte(); }
    // The codec between the descriptor and the rings, or none (set before the first pump).
    void useCodec(LineCodec* codec) { codec_ = protocol_ = codec; }
    WireBytes& wire() { return wire_; }

    LineBuffer buffer_;
    int fd_ = -1;
    bool hangUp_ = false;
    int pollIndex_ = -1;
    std::uint32_t lostInFlight_ = 0;
    std::function<void()> wakeIoThread_;

  private:
    void takeAsked(std::int64_t hostNow);
    bool pumpTransfer(const pollfd& p);
    void endTransfer(const std::string& why);
    // Whether the ring takes a read now: reading stops at readBelow and starts again once the
    // program is down to resumeMark.
    bool readable() const;
    bool readFarEnd(std::int64_t machineNow);
    bool writeFarEnd();
    ssize_t writeSome(const std::uint8_t* bytes, std::size_t n);

    LineCodec* codec_ = nullptr;
    // The line's own protocol alone, without a translation stacked over it: a file transfer's
    // bytes are binary and pass untranslated.
    LineCodec* protocol_ = nullptr;
    std::unique_ptr<LineCodec> stacked_;
    WireBytes wire_;
    std::size_t wireData_ = 0;  // data bytes the wire holds (lost if the far end goes)
    mutable bool reading_ = true;
    int kindOf_ = -1;  // the fd whose kind is known
    bool socket_ = false;
    // The program emptied the ring: the next turn of the I/O thread tries a read.
    std::atomic<bool> readAsked_{false};
    // A read since the ring was last emptied took at least bulkRead bytes.
    std::atomic<bool> bulk_{false};
    // The far end hung up and its last bytes wait in the ring (hangUp_, for the program's side).
    std::atomic<bool> draining_{false};

    // What the command row started: a capture's file, a transfer command, a break or a pulse
    // under way (the host time it ends, or -1; which output the pulse holds off).
    std::string notePrefix_;
    std::vector<std::string> notes_;
    int captureFd_ = -1;
    std::unique_ptr<LineTransfer> transfer_;
    std::int64_t breakUntil_ = -1, pulseUntil_ = -1;
    bool pulseDtr_ = false;
    std::atomic<bool> capturing_{false}, transferring_{false};
    std::atomic<bool> asked_{false};  // the row asked something the I/O thread has not taken
};

}  // namespace machine
