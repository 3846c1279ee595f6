#include "machine/host/serial/line_endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "machine/common/host_clock.h"
#include "machine/common/write_all.h"
#include "machine/host/serial/host_line.h"

namespace machine {

LineEndpoint::~LineEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

void LineEndpoint::bytesTaken(std::size_t left) {
    // Down to the resume mark: the I/O thread starts reading again. Emptied in the middle of a bulk
    // transfer: it reads at once, whatever the descriptor said, since a pty's master whose line
    // discipline filled up can hold bytes its POLLIN has not announced (they wait in the kernel's
    // flip buffer until a read of the master moves them on). A trickle never fills it, and
    // costs no wake-up here.
    if (left == 0 && bulk_.exchange(false, std::memory_order_relaxed)) {
        readAsked_.store(true, std::memory_order_relaxed);
        if (wakeIoThread_) wakeIoThread_();
    } else if (left == 0 && draining_.load(std::memory_order_acquire)) {
        // The last bytes of a far end that hung up are handed on: it can be let go now.
        if (wakeIoThread_) wakeIoThread_();
    } else if (left == ReceivedBytes::resumeMark && wakeIoThread_) {
        wakeIoThread_();
    }
}

ModemInputs LineEndpoint::modem() const {
    const bool up = farEnd();
    if (buffer_.hasModemLines()) return up ? buffer_.modemLines() : ModemInputs{};
    return {true, true, false, up};
}

void LineEndpoint::setModemOutputs(bool dtr, bool rts) {
    buffer_.requestOutputs(dtr, rts);
    if (wakeIoThread_) wakeIoThread_();
}

void LineEndpoint::setLineSettings(std::uint32_t divisor, std::uint8_t lcr) {
    buffer_.requestSettings(divisor, lcr);
    if (wakeIoThread_) wakeIoThread_();
}

void LineEndpoint::applyRequests() {
    for (const LineBuffer::Request& r : buffer_.takeRequests()) {
        if (r.outputs) {
            outputsChanged(r.dtr, r.rts);
        } else {
            settingsChanged(r.divisor, r.lcr);
        }
    }
}

bool LineEndpoint::readable() const {
    const std::size_t waiting = received().waiting();
    if (reading_ && waiting >= ReceivedBytes::readBelow) {
        reading_ = false;
    } else if (!reading_ && waiting <= ReceivedBytes::resumeMark) {
        reading_ = true;
    }
    // Nothing more is read while the answers to what was read cannot be written.
    return reading_ && wire_.size() < wireLimit;
}

pollfd LineEndpoint::dataPoll() const {
    short events = 0;
    if (transfer_) {
        // The transfer command has the line: the far end's bytes go to it, its own to the far end.
        if (transfer_->takesInput()) events |= POLLIN;
        if (!wire_.empty() || !transfer_->output().empty()) events |= POLLOUT;
        return {fd_, events, 0};
    }
    if (readable()) events |= POLLIN;
    if (!wire_.empty() || toSend().waiting() > 0) events |= POLLOUT;
    return {fd_, events, 0};
}

void LineEndpoint::prepare(std::vector<pollfd>& fds, std::int64_t, std::int64_t&) {
    pollIndex_ = -1;
    if (fd_ < 0 || !farEnd() || draining()) return;
    pollIndex_ = static_cast<int>(fds.size());
    fds.push_back(dataPoll());
}

void LineEndpoint::handle(const std::vector<pollfd>& fds, std::int64_t, std::int64_t machineNow) {
    if (pollIndex_ < 0) return;
    if (!pump(fds[pollIndex_], machineNow)) dropConnection();
}

bool LineEndpoint::pump(const pollfd& p, std::int64_t machineNow) {
    if (transfer_) return pumpTransfer(p);
    const bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
    const bool asked = readAsked_.exchange(false, std::memory_order_relaxed);
    if (((p.revents & POLLIN) != 0 || hangUp || asked) && readable() && !readFarEnd(machineNow)) {
        return false;
    }
    if (codec_ != nullptr) held_.store(codec_->holdsSending(), std::memory_order_release);
    if (hangUp) {
        // The far end went away; what it sent before is handed on first.
        if (!received().hasByte()) return false;
        hangUp_ = true;
        draining_.store(true, std::memory_order_release);
        return true;
    }
    // Written whenever something waits, POLLOUT or not: a wake-up for a byte to send needs no turn
    // of its own to learn that the descriptor takes it.
    if ((p.revents & POLLOUT) != 0 || !wire_.empty() || toSend().waiting() > 0) {
        return writeFarEnd();
    }
    return true;
}

// Straight into the ring: first the piece up to its end, then what wraps round. A codec decodes
// each piece where it lies.
bool LineEndpoint::readFarEnd(std::int64_t machineNow) {
    // A capture asked for before these bytes came holds them, whenever the thread last looked.
    if (asked_.load(std::memory_order_seq_cst)) takeAsked(steadyNs());
    ReceivedBytes& ring = received();
    std::size_t want = ring.capacity - ring.waiting();
    // Room for the byte a codec may owe beyond what it decodes in place.
    if (codec_ != nullptr) want = want > 0 ? want - 1 : 0;
    bool any = false;
    while (want > 0) {
        std::size_t length = 0;
        std::uint8_t* at = ring.space(length);
        length = std::min(length, want);
        const ssize_t n = ::read(fd_, at, length);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            any = true;
            const std::size_t data = codec_ != nullptr ? codec_->decode(at, got, wire_) : got;
            // A translation may owe one byte beyond what it decoded in place.
            std::uint8_t owed = 0;
            const bool owes = codec_ != nullptr && codec_->owed(owed);
            // A capture keeps the bytes as the UART will see them.
            if (captureFd_ >= 0 &&
                (!writeAll(captureFd_, {reinterpret_cast<const char*>(at), data}) ||
                 (owes && !writeAll(captureFd_, {reinterpret_cast<const char*>(&owed), 1})))) {
                note("capture: " + endpoint::errnoText() + "; ended");
                ::close(captureFd_);
                captureFd_ = -1;
                capturing_.store(false, std::memory_order_release);
            }
            ring.filled(data, machineNow);
            if (owes) ring.put(&owed, 1, machineNow);
            buffer_.transferred();
            if (got >= bulkRead) bulk_.store(true, std::memory_order_relaxed);
            want -= got;
            if (got < length) break;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The far end closed, or its descriptor failed: gone, unless this turn read from it.
            return any;
        } else {
            break;
        }
    }
    return true;
}

ssize_t LineEndpoint::writeSome(const std::uint8_t* bytes, std::size_t n) {
    if (kindOf_ != fd_) {
        struct stat st {};
        kindOf_ = fd_;
        socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
    }
    // A socket's peer that went away must not raise SIGPIPE; every other descriptor is written.
    return socket_ ? ::send(fd_, bytes, n, MSG_NOSIGNAL) : ::write(fd_, bytes, n);
}

// Everything that waits, as far as the descriptor takes it: straight from the send ring, or
// through the codec's wire buffer.
bool LineEndpoint::writeFarEnd() {
    SendBytes& out = toSend();
    for (;;) {
        const std::uint8_t* at = nullptr;
        std::size_t length = 0;
        if (codec_ != nullptr) {
            // Encoded a piece at a time, as long as the wire has room; the bytes on the wire are
            // said to be on their way before they leave the ring, so the UART never sees a
            // moment with neither.
            std::size_t n = 0;
            const std::uint8_t* data = out.piece(n);
            std::size_t taken = 0;
            if (n > 0) onWire_.store(true, std::memory_order_release);
            while (taken < n && wire_.size() < wireLimit) codec_->encode(data[taken++], wire_);
            out.taken(taken);
            wireData_ += taken;
            at = wire_.data();
            length = wire_.size();
        } else {
            at = out.piece(length);
        }
        if (length == 0) break;
        const ssize_t n = writeSome(at, length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            return false;
        }
        buffer_.transferred();
        const auto done = static_cast<std::size_t>(n);
        if (codec_ != nullptr) {
            wire_.written(done);
            if (wire_.empty()) {
                wireData_ = 0;
                onWire_.store(false, std::memory_order_release);
            }
        } else {
            out.taken(done);
        }
        if (done < length) break;
    }
    return true;
}

void LineEndpoint::farEndCame() {
    lostInFlight_ += static_cast<std::uint32_t>(toSend().discard());
    reading_ = true;
    up_.store(true, std::memory_order_seq_cst);
}

void LineEndpoint::farEndGone() {
    if (transfer_) endTransfer("the far end went away");
    hangUp_ = false;
    draining_.store(false, std::memory_order_release);
    up_.store(false, std::memory_order_seq_cst);
    lostInFlight_ += static_cast<std::uint32_t>(toSend().discard() + wireData_);
    wireData_ = 0;
    wire_.clear();
    onWire_.store(false, std::memory_order_release);
    held_.store(false, std::memory_order_release);
}

void LineEndpoint::dropConnection() {
    farEndGone();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    kindOf_ = -1;
}

void LineEndpoint::close() {
    dropConnection();
    if (captureFd_ >= 0) ::close(captureFd_);
    captureFd_ = -1;
}

std::vector<std::string> LineEndpoint::takeNotes() {
    std::vector<std::string> notes = std::exchange(notes_, {});
    for (std::string& n : sessionNotes()) notes.push_back(std::move(n));
    for (std::string& n : notes) n.insert(0, notePrefix_);
    return notes;
}

void LineEndpoint::ask(LineBuffer::Action action) {
    using Kind = LineBuffer::Action::Kind;
    if (action.kind == Kind::captureStart) capturing_.store(true, std::memory_order_release);
    if (action.kind == Kind::captureStop) capturing_.store(false, std::memory_order_release);
    if (action.kind == Kind::transfer) {
        buffer_.setProgress("starting " + (action.program.empty() ? "" : action.program[0]));
        transferring_.store(true, std::memory_order_release);
    }
    buffer_.ask(std::move(action));
    asked_.store(true, std::memory_order_seq_cst);
    if (wakeIoThread_) wakeIoThread_();
}

void LineEndpoint::takeAsked(std::int64_t hostNow) {
    using Kind = LineBuffer::Action::Kind;
    constexpr std::int64_t pulseNs = 250'000'000;
    asked_.store(false, std::memory_order_seq_cst);
    for (LineBuffer::Action& a : buffer_.takeActions()) {
        switch (a.kind) {
            case Kind::breakPulse:
                setBreak(true);
                breakUntil_ = hostNow + pulseNs;
                note("break for 250 ms (the host's command row)");
                break;
            case Kind::dtrPulse:
            case Kind::rtsPulse: {
                pulseDtr_ = a.kind == Kind::dtrPulse;
                const LineBuffer::Requests last = buffer_.lastRequests();
                outputsChanged(pulseDtr_ ? false : last.dtr, pulseDtr_ ? last.rts : false);
                pulseUntil_ = hostNow + pulseNs;
                note(std::string(pulseDtr_ ? "DTR" : "RTS") +
                     " off for 250 ms (the host's command row)");
                break;
            }
            case Kind::captureStart:
                if (captureFd_ >= 0) ::close(captureFd_);
                captureFd_ = a.fd;
                note("capture begun: " + a.folder.string());
                break;
            case Kind::captureStop:
                if (captureFd_ >= 0) ::close(captureFd_);
                captureFd_ = -1;
                note("capture ended");
                break;
            case Kind::transfer: {
                std::string why;
                transfer_ = farEnd() ? LineTransfer::start(a.program, a.folder, why) : nullptr;
                if (!transfer_) {
                    note("transfer not started: " + (farEnd() ? why : "no far end"));
                    transferring_.store(false, std::memory_order_release);
                    buffer_.setProgress({});
                } else {
                    note("transfer started: " + transfer_->name());
                    // The program's sends wait, and what comes in goes to the command.
                    held_.store(true, std::memory_order_release);
                }
                break;
            }
        }
    }
}

void LineEndpoint::serveCommands(std::vector<pollfd>& fds, std::int64_t hostNow,
                                 std::int64_t& timeoutNs) {
    takeAsked(hostNow);
    if (breakUntil_ >= 0) {
        if (hostNow >= breakUntil_) {
            setBreak(false);
            breakUntil_ = -1;
        } else {
            endpoint::lower(timeoutNs, breakUntil_ - hostNow);
        }
    }
    if (pulseUntil_ >= 0) {
        if (hostNow >= pulseUntil_) {
            // Back as the program has it now.
            const LineBuffer::Requests last = buffer_.lastRequests();
            outputsChanged(last.dtr, last.rts);
            pulseUntil_ = -1;
        } else {
            endpoint::lower(timeoutNs, pulseUntil_ - hostNow);
        }
    }
    if (transfer_) {
        int status = 0;
        if (transfer_->ended(status)) {
            endTransfer("exit status " + std::to_string(status));
        } else {
            transfer_->prepare(fds);
            // Its progress is looked at now and then even when it says nothing.
            endpoint::lower(timeoutNs, 100'000'000);
        }
    }
}

void LineEndpoint::commandsAfterWait(const std::vector<pollfd>& fds, std::int64_t hostNow) {
    // What was asked while the thread waited comes first: a capture asked for before the far end's
    // bytes that woke the wait holds them.
    takeAsked(hostNow);
    if (!transfer_) return;
    transfer_->handle(fds);
    buffer_.setProgress(transfer_->name() + ": " + transfer_->progress());
}

void LineEndpoint::endTransfer(const std::string& why) {
    note("transfer ended (" + transfer_->name() + "): " + why);
    transfer_.reset();
    buffer_.setProgress({});
    transferring_.store(false, std::memory_order_release);
    held_.store(codec_ != nullptr && codec_->holdsSending(), std::memory_order_release);
}

// While a transfer command has the line: the far end's data (through the line's own protocol,
// never a translation) goes to the command, the command's bytes to the far end.
bool LineEndpoint::pumpTransfer(const pollfd& p) {
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && transfer_->takesInput()) {
        std::uint8_t buf[16384];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            transfer_->input(buf, protocol_ != nullptr ? protocol_->decode(buf, got, wire_) : got);
            buffer_.transferred();
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    const std::vector<std::uint8_t>& out = transfer_->output();
    if (protocol_ != nullptr) {
        std::size_t taken = 0;
        while (taken < out.size() && wire_.size() < wireLimit) {
            protocol_->encode(out[taken++], wire_);
        }
        transfer_->written(taken);
        while (!wire_.empty()) {
            const ssize_t n = writeSome(wire_.data(), wire_.size());
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            wire_.written(static_cast<std::size_t>(n));
        }
    } else if (!out.empty()) {
        const ssize_t n = writeSome(out.data(), out.size());
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        transfer_->written(static_cast<std::size_t>(n));
        buffer_.transferred();
    }
    return true;
}

}  // namespace machine
