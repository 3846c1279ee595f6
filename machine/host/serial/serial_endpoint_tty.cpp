#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "machine/boundary/config.h"
#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

namespace {

// A real serial device in raw mode: the UART's speed (or the line's own), frame and DTR/RTS drive
// it, its CTS, DSR, RI and DCD come back into the MSR, or, with ,local, DTR and RTS loop back as
// on a plug (DSR and DCD follow DTR, CTS follows RTS). The device is locked (flock, as picocom
// and its kin take it) while the line has it open. A device that goes away (unplugged, its pty
// pair ended) leaves a line without a far end, CTS and DSR on and DCD off, looked for again every
// second and opened, once it is back and free, with the line's settings as they are then.
class TtyLine : public HostLine {
  public:
    TtyLine(std::string device, const LineOptions& o, std::uint16_t base, const std::string& option)
        : HostLine(base), device_(std::move(device)), local_(o.local), speed_(o.speed) {
        // The device's own lines, all down until they are first read.
        buffer_.setModemLines({});
        switch (openDevice()) {
            case Open::ok:
                break;
            case Open::notSerial:
                throw StartupError{option + ": " + device_ + " is not a serial device"};
            case Open::locked:
                throw StartupError{option + ": " + device_ +
                                   " is in use: another program holds its lock"};
            case Open::failed:
                throw StartupError{option + ": cannot open " + device_ + ": " + errnoText()};
        }
        if (speed_ != 0) {
            note("tty: " + device_ + " runs at " + std::to_string(speed_) +
                 " baud whatever divisor the program sets");
        }
        if (local_)
            note("tty: " + device_ + ": modem inputs looped back from DTR and RTS (,local)");
    }

    std::uint32_t fixedSpeed() const override { return speed_; }

    void close() override {
        if (fd_ >= 0 && saved_) tcsetattr(fd_, TCSANOW, &*saved_);
        LineEndpoint::close();
    }

    bool breaks() const override { return true; }
    bool drivesModemOutputs() const override { return true; }

  protected:
    void setBreak(bool on) override {
        if (fd_ >= 0) ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }
    void outputsChanged(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        outputsGiven_ = true;
        if (local_ && up_) buffer_.setModemLines(looped());
        applyOutputs();
    }

    void settingsChanged(std::uint32_t divisor, std::uint8_t lcr) override {
        divisor_ = divisor;
        lcr_ = lcr;
        settingsGiven_ = true;
        applySettings();
    }

    bool prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) override {
        // What the program asked meanwhile, given to the device that is open now (or kept for
        // the next open).
        applyRequests();
        if (refused_) {
            // The device would not take the UART's speed, frame or lines: it is taken for
            // unplugged, and opened again (with them) a while later.
            refused_ = false;
            note("tty: " + device_ + " refused the line's settings: closed, opened again in 1 s");
            letGo(hostNow);
        }
        if (!up_ && !reconnect(hostNow, timeoutNs)) return false;
        if (local_) return true;
        if (hostNow - lastModemPoll_ >= modemPollNs) {
            lastModemPoll_ = hostNow;
            int bits = 0;
            if (ioctl(fd_, TIOCMGET, &bits) == 0) {
                buffer_.setModemLines({(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                                       (bits & TIOCM_RNG) != 0, (bits & TIOCM_CAR) != 0});
            } else if (errno == ENOTTY || errno == EINVAL) {
                // A device without modem lines (a pty, a three-wire adapter): hold CTS, DSR and
                // DCD on, as the other endpoints without lines do, or no byte would ever go out.
                buffer_.setModemLines({true, true, false, true});
            }
        }
        lower(timeoutNs, modemPollNs - (hostNow - lastModemPoll_));
        return true;
    }

    bool reopen() override {
        switch (openDevice()) {
            case Open::ok:
                if (missing_) note("tty: " + device_ + " is back: opened again");
                missing_ = false;
                heldByOther_ = false;
                return true;
            case Open::locked:
                if (!heldByOther_) {
                    note("tty: " + device_ +
                         " is back but another program holds its lock: tried again every second");
                }
                heldByOther_ = true;
                return false;
            default:
                return false;
        }
    }

    void lost(std::int64_t hostNow) override {
        if (up_) note("tty: " + device_ + " is gone: the line has no far end until it is back");
        letGo(hostNow);
    }

    void letGo(std::int64_t hostNow) {
        missing_ = true;
        HostLine::lost(hostNow);
        // A line without a far end: CTS and DSR on, DCD off, so the program's bytes go (and are
        // counted lost) rather than wait for ever.
        buffer_.clearModemLines();
    }

  private:
    enum class Open { ok, notSerial, locked, failed };

    ModemInputs looped() const { return {rts_, dtr_, false, dtr_}; }

    Open openDevice() {
        int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Open::failed;
        termios t{};
        if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
            ::close(fd);
            return Open::notSerial;
        }
        // One program at a time on a device: both would read half of its bytes.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(fd);
            errno = why;
            return why == EWOULDBLOCK ? Open::locked : Open::failed;
        }
        if (!saved_) saved_ = t;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (speed_ != 0) {
            cfsetispeed(&t, exactTtySpeed(speed_));
            cfsetospeed(&t, exactTtySpeed(speed_));
        }
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            const int why = errno;
            ::close(fd);
            errno = why;
            return Open::failed;
        }
        fd_ = fd;
        farEndCame();
        lastModemPoll_ = -modemPollNs;
        if (local_) {
            buffer_.setModemLines(looped());
        } else {
            buffer_.setModemLines({});
        }
        if (settingsGiven_) applySettings();
        if (outputsGiven_) applyOutputs();
        return Open::ok;
    }

    void applySettings() {
        if (fd_ < 0) return;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return;
        const speed_t s = speed_ != 0 ? exactTtySpeed(speed_) : ttySpeed(divisor_);
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
        ttyFrame(t, lcr_);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) {
            refuse();
            return;
        }
        const std::string said = settingsText();
        if (said != lastSaid_) note(said);
        lastSaid_ = said;
    }

    // What the serial log says of the device's settings.
    std::string settingsText() const {
        const std::uint32_t divisor = divisor_ == 0 ? 65536 : divisor_;
        const std::uint32_t asked = (115200 + divisor / 2) / divisor;
        std::string s = "tty: " + device_ + " at ";
        if (speed_ != 0) {
            s += std::to_string(speed_) + " baud (the program set " + std::to_string(asked) + ")";
        } else {
            s += std::to_string(asked) + " baud";
        }
        return s + ", " + frameText(lcr_);
    }

    void applyOutputs() {
        if (fd_ < 0) return;
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return;
        bits = dtr_ ? bits | TIOCM_DTR : bits & ~TIOCM_DTR;
        bits = rts_ ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
        if (ioctl(fd_, TIOCMSET, &bits) != 0) refuse();
    }

    // The I/O thread lets the device go at its next turn.
    void refuse() { refused_ = true; }

    std::string device_;
    bool local_;
    std::uint32_t speed_;
    std::optional<termios> saved_;
    bool dtr_ = false, rts_ = false, outputsGiven_ = false, settingsGiven_ = false;
    bool refused_ = false;
    bool missing_ = false, heldByOther_ = false;
    std::string lastSaid_;
    std::uint32_t divisor_ = 12;
    std::uint8_t lcr_ = 0x03;
    std::int64_t lastModemPoll_ = -modemPollNs;
};

}  // namespace

std::unique_ptr<LineEndpoint> ttyLine(const std::string& device, const LineOptions& options,
                                      std::uint16_t base, const std::string& option) {
    return std::make_unique<TtyLine>(device, options, base, option);
}

}  // namespace machine::endpoint
