#include <fcntl.h>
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

// A real serial device in raw mode: the UART's speed, frame and DTR/RTS drive it, its CTS, DSR,
// RI and DCD come back into the MSR.
class TtyLine : public HostLine {
  public:
    TtyLine(std::string device, const std::string& option) : device_(std::move(device)) {
        // The device's own lines, all down until they are first read.
        buffer_.setModemLines({});
        if (!openDevice()) {
            throw StartupError{option + ": cannot open " + device_ + ": " + errnoText()};
        }
    }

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
            lost(hostNow);
        }
        if (!up_ && !reconnect(hostNow, timeoutNs)) return false;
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

    // Unplugged, the lines stay down until the device opens again.
    bool reopen() override { return openDevice(); }

  private:
    bool openDevice() {
        int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios t{};
        if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
            errno = ENOTTY;
            ::close(fd);
            return false;
        }
        if (!saved_) saved_ = t;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            const int why = errno;
            ::close(fd);
            errno = why;
            return false;
        }
        fd_ = fd;
        farEndCame();
        lastModemPoll_ = -modemPollNs;
        if (settingsGiven_) applySettings();
        if (outputsGiven_) applyOutputs();
        return true;
    }

    void applySettings() {
        if (fd_ < 0) return;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return;
        speed_t s = ttySpeed(divisor_);
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
        ttyFrame(t, lcr_);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) refuse();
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
    std::optional<termios> saved_;
    bool dtr_ = false, rts_ = false, outputsGiven_ = false, settingsGiven_ = false;
    bool refused_ = false;
    std::uint32_t divisor_ = 12;
    std::uint8_t lcr_ = 0x03;
    std::int64_t lastModemPoll_ = -modemPollNs;
};

}  // namespace

std::unique_ptr<LineEndpoint> ttyLine(const std::string& device, const std::string& option) {
    return std::make_unique<TtyLine>(device, option);
}

}  // namespace machine::endpoint
