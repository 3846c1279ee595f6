/*
 * Carries a UART's bytes to and from a far end: a loopback, a pseudo-terminal, a serial device, a
 * TCP connection in either direction or a child program. openEndpoint picks the class from the
 * option text, and a far end that cannot be set up throws StartupError. In each round prepare
 * reopens what is due, adds its descriptors to the poll list and lowers the timeout; handle then
 * reads the results from that same list, mostly through pump. Received bytes queue in rx_, while a
 * single outgoing byte waits in outByte_. The remaining functions guard the folder of pty links
 * and turn UART register values into termios settings.
 */
#include "machine/host/serial_endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "machine/boundary/config.h"
#include "machine/boundary/paths.h"
#include "machine/host/exec_terminal.h"

namespace machine {

namespace {

constexpr std::int64_t msNs = 1'000'000;
constexpr std::int64_t retryNs = 1000 * msNs;    // reconnecting to a far end that went away
constexpr std::int64_t ptyCheckNs = 100 * msNs;  // looking whether a pty's peer is back
constexpr std::int64_t modemPollNs = 20 * msNs;  // reading a serial device's modem lines

// F_SETFL replaces the whole set of status flags, so the present ones are read first and kept. If
// they cannot be read, the descriptor is left as it is.
void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Brings the poll timeout down to value, never up, so several waits can be merged and the shortest
// wins. A wait already over becomes 0: with a timeout of 5 ms and a value of -3 ms the result is
// 0, not a negative number.
void lower(std::int64_t& timeout, std::int64_t value) {
    if (value < timeout) timeout = std::max<std::int64_t>(value, 0);
}

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failure and this.
std::string errnoText() {
    return std::strerror(errno);
}

// Accepts decimal digits only, over the whole string: "80x" fails because parsing stops before the
// end, "70000" because it exceeds 65535, and an empty string or a sign fails too. port is written
// only on success. Zero passes, so a caller that cannot use it has to check.
bool parsePort(const std::string& s, std::uint16_t& port) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

// Closes the descriptor directly: when this runs the derived part is already gone, so its close()
// could not be reached. It also frees fd_ when a derived constructor throws, since the base is
// complete by then.
LineEndpoint::~LineEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

// Only stores the byte; pump writes it later, once the descriptor is writable. There is room for
// one, so a second call while outPending_ is set would overwrite the first. With the line down
// nothing is stored and the result is false.
bool LineEndpoint::send(std::uint8_t byte, std::int64_t) {
    if (!up_) return false;
    outByte_ = byte;
    outPending_ = true;
    if (kick_) kick_();
    return true;
}

void LineEndpoint::takeByte() {
    rx_.pop_front();
    // Just below half: the I/O thread starts reading again.
    if (rx_.size() + 1 == readAhead / 2 && kick_) kick_();
}

// Reading is asked for only while rx_ is under half full, which leaves the rest to the kernel's
// buffer and slows the sender down. An entry with no events is still useful, as poll reports
// hang-ups and errors regardless.
pollfd LineEndpoint::dataPoll() const {
    short events = 0;
    if (rx_.size() < readAhead / 2) events |= POLLIN;
    if (outPending_) events |= POLLOUT;
    return {fd_, events, 0};
}

// pollIndex_ is cleared first in every round, so handle does nothing unless this round really
// added an entry. While draining() the descriptor stays out of the list, because a hung-up one
// would end each poll at once.
void LineEndpoint::prepare(std::vector<pollfd>& fds, std::int64_t, std::int64_t&) {
    pollIndex_ = -1;
    if (fd_ < 0 || !up_ || draining()) return;
    pollIndex_ = static_cast<int>(fds.size());
    fds.push_back(dataPoll());
}

void LineEndpoint::handle(const std::vector<pollfd>& fds, std::int64_t, std::int64_t machineNow) {
    if (pollIndex_ < 0) return;
    if (!pump(fds[pollIndex_], machineNow)) dropConnection();
}

// Moves bytes both ways for one polled descriptor. False means the far end is gone, and the caller
// decides whether to drop the descriptor or keep it. EAGAIN and EINTR are not failures: the work
// is simply tried again in a later round.
bool LineEndpoint::pump(const pollfd& p, std::int64_t machineNow) {
    bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
    // A hang-up is followed by a read even without POLLIN, so bytes still held by the kernel are
    // fetched before the line is given up.
    if (((p.revents & POLLIN) != 0 || hangUp) && rx_.size() < readAhead / 2) {
        std::array<std::uint8_t, readAhead> buf;
        // Asking for no more than the free space keeps rx_ within readAhead. As reading starts
        // only below half, there is always room for more than half a buffer.
        ssize_t n = ::read(fd_, buf.data(), readAhead - rx_.size());
        if (n > 0) {
            // Stamped only when the queue was empty, so the time belongs to the oldest group of
            // waiting bytes and is not moved on by later arrivals.
            if (rx_.empty()) rxSince_ = machineNow;
            rx_.insert(rx_.end(), buf.begin(), buf.begin() + n);
            ++moves_;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    if (hangUp) {
        // The far end went away; what it sent before is handed on first.
        if (rx_.empty()) return false;
        hangUp_ = true;
        return true;
    }
    if ((p.revents & POLLOUT) != 0 && outPending_) {
        // send is tried first because MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
        // Terminals answer ENOTSOCK and get a plain write, whose result and errno the checks below
        // then judge.
        ssize_t n = ::send(fd_, &outByte_, 1, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, &outByte_, 1);
        if (n == 1) {
            outPending_ = false;
            ++moves_;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Marks the line down but leaves the descriptor open and rx_ untouched, so what already arrived
// can still be taken. A byte accepted by send and not yet written is counted in lostInFlight_
// rather than kept for the next peer.
void LineEndpoint::farEndGone() {
    hangUp_ = false;
    up_ = false;
    if (outPending_) {
        outPending_ = false;
        ++lostInFlight_;
    }
}

// Goes further than farEndGone by closing the descriptor too. It may be called repeatedly, since
// fd_ becomes -1 and a second call finds nothing to close or count.
void LineEndpoint::dropConnection() {
    farEndGone();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LineEndpoint::close() {
    dropConnection();
}

namespace {

// A loopback plug: what is sent comes back, through a wire that holds a few bytes, each at the
// end of its frame.
class LoopbackLine : public LineEndpoint {
  public:
    // Up from the start and without a descriptor, so prepare and handle have nothing to do.
    LoopbackLine() { up_ = true; }
    bool canSend() const override { return rx_.size() < 16; }
    bool send(std::uint8_t byte, std::int64_t frameEnd) override {
        // rx_ and arrivals_ grow and shrink together: the front of one is always the arrival time
        // of the front of the other. That is why takeByte must pop both, and why nextByteSince
        // needs a waiting byte.
        rx_.push_back(byte);
        arrivals_.push_back(frameEnd);
        return true;
    }
    bool sending() const override { return false; }
    std::int64_t nextByteSince() const override { return arrivals_.front(); }
    void takeByte() override {
        rx_.pop_front();
        arrivals_.pop_front();
    }
    void prepare(std::vector<pollfd>&, std::int64_t, std::int64_t&) override {}
    void handle(const std::vector<pollfd>&, std::int64_t, std::int64_t) override {}
    void close() override {}

  private:
    std::deque<std::int64_t> arrivals_;
};

// A pseudo-terminal whose other side is published as a link. Its peer is there while some
// program has the other side open: the master then reports no hang-up.
class PtyLine : public LineEndpoint {
  public:
    // If any step throws, the destructor of this class does not run, but the base closes the
    // master. The link is made last, so a failed start leaves no new link behind.
    PtyLine(std::uint16_t base, const std::string& option) {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 ||
            ptsname_r(fd_, name, sizeof name) != 0) {
            throw StartupError{option + ": cannot make a pseudo-terminal: " + errnoText()};
        }
        slave_ = name;
        // A raw line: the far end gets the bytes as they are sent, nothing echoed or changed.
        termios t{};
        if (tcgetattr(fd_, &t) != 0 || (cfmakeraw(&t), tcsetattr(fd_, TCSANOW, &t) != 0)) {
            throw StartupError{option + ": cannot make the pseudo-terminal raw: " + errnoText()};
        }
        // Opened and closed once, so the master reports a hang-up until a real peer opens it;
        // then made the owner's alone, so that no tool of the tty group (write, wall) can type
        // into the line.
        int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s >= 0) {
            ::fchmod(s, 0600);
            ::close(s);
        }

        char file[16];
        // A 16-bit base gives at most four hex digits, so 0x3f8 becomes "uart-03f8", which fits
        // the 16 bytes with its terminator.
        std::snprintf(file, sizeof file, "uart-%04x", base);
        link_ = serialLinkDir() / file;
        struct stat st {};
        // lstat looks at the link itself, so one that points to a terminal long gone is still
        // found and replaced.
        if (lstat(link_.c_str(), &st) == 0) {
            // A link left by an earlier run is replaced; anything else is not ours to remove.
            if (!S_ISLNK(st.st_mode)) {
                throw StartupError{option + ": " + link_.string() + " exists and is not a link"};
            }
            ::unlink(link_.c_str());
        }
        if (symlink(name, link_.c_str()) != 0) {
            throw StartupError{option + ": cannot make the link " + link_.string() + ": " +
                               errnoText()};
        }
    }
    ~PtyLine() override { removeLink(); }

    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        pollIndex_ = -1;
        if (fd_ < 0) return;
        if (!up_) {
            // A master without a peer reports a hang-up at once and forever: look again now and
            // then instead of waiting on it.
            if (hostNow - lastCheck_ >= ptyCheckNs) {
                lastCheck_ = hostNow;
                pollfd p{fd_, 0, 0};
                // No events are asked for, as POLLHUP is reported anyway. A result of 0, or one
                // without POLLHUP, means some program has the other side open.
                if (::poll(&p, 1, 0) == 0 || (p.revents & POLLHUP) == 0) up_ = true;
            }
            if (!up_) {
                // Only the rest of the interval is waited for: 30 ms after the last look the
                // timeout becomes at most 70 ms.
                lower(timeoutNs, ptyCheckNs - (hostNow - lastCheck_));
                return;
            }
        }
        if (draining()) return;
        pollIndex_ = static_cast<int>(fds.size());
        fds.push_back(dataPoll());
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        if (pollIndex_ < 0) return;
        if (!pump(fds[pollIndex_], machineNow)) {
            // The peer closed its side; the pty stays for the next one.
            farEndGone();
            // The check time is set to now so the next look comes a full interval later.
            lastCheck_ = hostNow;
        }
    }

    void close() override {
        removeLink();
        LineEndpoint::close();
    }

  private:
    void removeLink() {
        if (link_.empty()) return;
        std::error_code ec;
        // The link is removed only while it still points to our terminal, so one that another run
        // has since put there survives. Clearing link_ makes the destructor's call after close()
        // do nothing.
        if (std::filesystem::read_symlink(link_, ec) == slave_) std::filesystem::remove(link_, ec);
        link_.clear();
    }

    std::string slave_;
    std::filesystem::path link_;
    // One interval in the past, so the very first prepare looks for a peer at once.
    std::int64_t lastCheck_ = -ptyCheckNs;
};

// A real serial device in raw mode: the UART's speed, frame and DTR/RTS drive it, its CTS, DSR,
// RI and DCD come back into the MSR.
class TtyLine : public LineEndpoint {
  public:
    TtyLine(std::string device, const std::string& option) : device_(std::move(device)) {
        if (!openDevice()) {
            throw StartupError{option + ": cannot open " + device_ + ": " + errnoText()};
        }
    }

    // While the device is away all inputs read as off, whatever lines_ last held.
    ModemInputs modem() const override { return up_ ? lines_ : ModemInputs{}; }

    // The values are remembered even when no device is open. outputsGiven_ tells openDevice to
    // apply them after a reopening; until the first call the device keeps the lines it came with.
    void setModemOutputs(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        outputsGiven_ = true;
        applyOutputs();
    }

    void setLineSettings(std::uint32_t divisor, std::uint8_t lcr) override {
        divisor_ = divisor;
        lcr_ = lcr;
        settingsGiven_ = true;
        applySettings();
    }

    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        pollIndex_ = -1;
        if (refused_) {
            // The device would not take the UART's speed, frame or lines: it is taken for
            // unplugged, and opened again (with them) a while later.
            refused_ = false;
            dropConnection();
            // Counting from now makes the reopening wait a full second, so a device that refuses
            // again is not tried in a tight loop.
            lastTry_ = hostNow;
        }
        if (!up_) {
            if (hostNow - lastTry_ >= retryNs) {
                lastTry_ = hostNow;
                openDevice();
            }
            if (!up_) {
                lower(timeoutNs, retryNs - (hostNow - lastTry_));
                return;
            }
        }
        if (hostNow - lastModemPoll_ >= modemPollNs) {
            lastModemPoll_ = hostNow;
            int bits = 0;
            // An error other than the two handled below leaves lines_ as last read.
            if (ioctl(fd_, TIOCMGET, &bits) == 0) {
                lines_ = {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                          (bits & TIOCM_CAR) != 0};
            } else if (errno == ENOTTY || errno == EINVAL) {
                // A device without modem lines (a pty, a three-wire adapter): hold CTS, DSR and
                // DCD on, as the other endpoints without lines do, or no byte would ever go out.
                lines_ = {true, true, false, true};
            }
        }
        // poll does not report a change of modem lines, so the thread has to wake every 20 ms
        // while the device is open, even with no data moving. This comes before the draining()
        // test so the lines stay current during draining as well.
        lower(timeoutNs, modemPollNs - (hostNow - lastModemPoll_));
        if (draining()) return;
        pollIndex_ = static_cast<int>(fds.size());
        fds.push_back(dataPoll());
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        if (pollIndex_ < 0) return;
        if (!pump(fds[pollIndex_], machineNow)) {
            // Unplugged: the lines go down until the device is back.
            dropConnection();
            lastTry_ = hostNow;
        }
    }

    void close() override {
        // Gives the device back the settings it had before we first opened it. This must happen
        // before the base closes the descriptor.
        if (fd_ >= 0 && saved_) tcsetattr(fd_, TCSANOW, &*saved_);
        LineEndpoint::close();
    }

  private:
    bool openDevice() {
        int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios t{};
        if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
            // Set by hand because the caller's message is built from errno, and neither isatty's
            // nor tcgetattr's value is relied on.
            errno = ENOTTY;
            ::close(fd);
            return false;
        }
        // Kept from the first opening only: after a reopening the device may still carry our own
        // raw settings, which must not replace the original ones.
        if (!saved_) saved_ = t;
        cfmakeraw(&t);
        // CLOCAL makes the driver ignore the carrier line, so a missing DCD does not hang up the
        // terminal; CREAD turns the receiver on.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            // close may change errno, which the caller reports, so it is saved across the call.
            const int why = errno;
            ::close(fd);
            errno = why;
            return false;
        }
        fd_ = fd;
        up_ = true;
        // Makes the next prepare read the modem lines immediately instead of trusting those from
        // before the device went away.
        lastModemPoll_ = -modemPollNs;
        if (settingsGiven_) applySettings();
        if (outputsGiven_) applyOutputs();
        return true;
    }

    void applySettings() {
        if (fd_ < 0) return;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return;
        // Starts from the device's present settings and changes just the speed and the frame, so
        // the raw mode set in openDevice stays in force.
        speed_t s = ttySpeed(divisor_);
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
        ttyFrame(t, lcr_);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) refuse();
    }

    void applyOutputs() {
        if (fd_ < 0) return;
        int bits = 0;
        // A device that cannot report its lines has none to set. That is not a refusal; treating
        // it as one would close and reopen such a device over and over.
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return;
        bits = dtr_ ? bits | TIOCM_DTR : bits & ~TIOCM_DTR;
        bits = rts_ ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
        if (ioctl(fd_, TIOCMSET, &bits) != 0) refuse();
    }

    // Called with the lock held on the processor's thread: the I/O thread lets the device go.
    void refuse() {
        // Only a flag is set here, since the I/O thread may be polling the descriptor. The next
        // prepare there closes it.
        refused_ = true;
        if (kick_) kick_();
    }

    std::string device_;
    std::optional<termios> saved_;
    ModemInputs lines_{};
    bool dtr_ = false, rts_ = false, outputsGiven_ = false, settingsGiven_ = false;
    bool refused_ = false;
    std::uint32_t divisor_ = 12;
    std::uint8_t lcr_ = 0x03;
    std::int64_t lastTry_ = 0, lastModemPoll_ = -modemPollNs;
};

// A TCP connection made to HOST:PORT, made again a second after it is lost or refused.
class TcpLine : public LineEndpoint {
  public:
    // The name is looked up once, here, and the first address found serves every later attempt.
    // Nothing is connected yet: a far end that is not there is no startup error, but a name that
    // cannot be found is.
    TcpLine(const std::string& where, const std::string& option) {
        // The last colon divides host and port, so an IPv6 address may be given in brackets:
        // "[::1]:2323" gives host "::1" and port 2323.
        auto colon = where.rfind(':');
        std::uint16_t port = 0;
        if (colon == std::string::npos || colon == 0 || !parsePort(where.substr(colon + 1), port) ||
            port == 0) {
            throw StartupError{option + ": expected tcp:HOST:PORT"};
        }
        std::string host = where.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
        if (rc != 0 || res == nullptr) {
            throw StartupError{option + ": cannot find " + host + ": " + gai_strerror(rc)};
        }
        std::memcpy(&addr_, res->ai_addr, res->ai_addrlen);
        addrLen_ = res->ai_addrlen;
        family_ = res->ai_family;
        freeaddrinfo(res);
    }

    // Three states follow from fd_ and up_: no descriptor means waiting to retry, a descriptor
    // with up_ false means the connection is being made, and up_ true means connected.
    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        pollIndex_ = -1;
        if (fd_ < 0) {
            if (hostNow - lastTry_ < retryNs) {
                lower(timeoutNs, retryNs - (hostNow - lastTry_));
                return;
            }
            lastTry_ = hostNow;
            fd_ = ::socket(family_, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return;
            int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr_), addrLen_);
            if (rc == 0) {
                connected();
            } else if (errno != EINPROGRESS) {
                dropConnection();
                lower(timeoutNs, retryNs);
                return;
            }
        }
        if (draining()) return;
        pollIndex_ = static_cast<int>(fds.size());
        // While connecting, writability is the sign that the attempt has ended, well or badly;
        // handle finds out which.
        fds.push_back(up_ ? dataPoll() : pollfd{fd_, POLLOUT, 0});
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        if (pollIndex_ < 0) return;
        const pollfd& p = fds[pollIndex_];
        if (!up_) {
            if (p.revents == 0) return;
            int err = 0;
            socklen_t len = sizeof err;
            // A non-blocking connect reports its outcome through SO_ERROR: zero together with
            // POLLOUT means connected, anything else a failed attempt, which is dropped and timed
            // for a retry.
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0 && (p.revents & POLLOUT) != 0) {
                connected();
            } else {
                dropConnection();
                lastTry_ = hostNow;
            }
            return;
        }
        if (!pump(p, machineNow)) {
            dropConnection();
            lastTry_ = hostNow;
        }
    }

  private:
    void connected() {
        int one = 1;
        // Bytes are written one at a time. Without this option TCP could hold a small segment back
        // until the previous one is acknowledged.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        up_ = true;
    }

    sockaddr_storage addr_{};
    socklen_t addrLen_ = 0;
    int family_ = AF_INET;
    // One retry interval in the past, so the first prepare connects without waiting.
    std::int64_t lastTry_ = -retryNs;
};

// A TCP port that takes one peer at a time; others are turned away while one is connected.
class ListenLine : public LineEndpoint {
  public:
    ListenLine(const std::string& where, const std::string& option) {
        std::string host = "127.0.0.1";
        std::string portText = where;
        auto colon = where.rfind(':');
        if (colon != std::string::npos) {
            host = where.substr(0, colon);
            portText = where.substr(colon + 1);
        }
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        std::uint16_t port = 0;
        if (!parsePort(portText, port) || host.empty()) {
            throw StartupError{option + ": expected listen:PORT or listen:ADDR:PORT"};
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
        if (rc != 0 || res == nullptr) {
            throw StartupError{option + ": cannot find " + host + ": " + gai_strerror(rc)};
        }
        listenFd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        // Allows the port to be bound again soon after a previous run, while old connections are
        // still in TIME_WAIT.
        if (listenFd_ >= 0) setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listenFd_ < 0 || ::bind(listenFd_, res->ai_addr, res->ai_addrlen) != 0 ||
            ::listen(listenFd_, 4) != 0) {
            // The text is taken before freeaddrinfo, which might change errno.
            std::string why = errnoText();
            freeaddrinfo(res);
            throw StartupError{option + ": cannot listen on " + host + " port " + portText + ": " +
                               why};
        }
        freeaddrinfo(res);
    }
    ~ListenLine() override {
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    // The listening socket is polled even while a peer is connected, so that others can be turned
    // away. It has its own index because pollIndex_ belongs to the peer.
    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        listenIndex_ = -1;
        if (listenFd_ >= 0) {
            listenIndex_ = static_cast<int>(fds.size());
            fds.push_back({listenFd_, POLLIN, 0});
        }
        LineEndpoint::prepare(fds, hostNow, timeoutNs);
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        // The present peer is served first: if it has just gone, fd_ is -1 by the time of the
        // accept below, and a newcomer in the same round gets the line.
        LineEndpoint::handle(fds, hostNow, machineNow);
        if (listenIndex_ < 0 || (fds[listenIndex_].revents & POLLIN) == 0) return;
        int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) return;
        // An extra peer is accepted and closed rather than ignored; left in the queue it would
        // keep the listening socket readable and end every poll at once.
        if (fd_ >= 0) {
            ::close(peer);  // the line has its peer already
            return;
        }
        int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = peer;
        up_ = true;
    }

    void close() override {
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        LineEndpoint::close();
    }

  private:
    int listenFd_ = -1;
    int listenIndex_ = -1;
};

// A program on a pseudo-terminal as the far end (a shell, a device simulator), started again a
// second after it ends, hung up and reaped when the machine stops.
class ExecLine : public LineEndpoint {
  public:
    ExecLine(std::string command, const std::string& option) : command_(std::move(command)) {
        if (command_.empty()) throw StartupError{option + ": expected exec:COMMAND"};
        if (!start()) throw StartupError{option + ": cannot start the command: " + errnoText()};
    }
    ~ExecLine() override { stop(); }

    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        pollIndex_ = -1;
        // The terminal may close before the program ends, so the process is collected here in
        // later rounds. A new one is started only when the old one is reaped and its descriptor
        // closed.
        if (pid_ > 0 && !up_) reap();
        if (pid_ <= 0 && fd_ < 0) {
            if (hostNow - endedAt_ >= retryNs) {
                start();
            } else {
                lower(timeoutNs, retryNs - (hostNow - endedAt_));
            }
        }
        if (fd_ < 0) return;
        if (!up_) {
            // The program closed the terminal but has not ended yet: look again shortly.
            lower(timeoutNs, ptyCheckNs);
            return;
        }
        if (draining()) return;
        pollIndex_ = static_cast<int>(fds.size());
        fds.push_back(dataPoll());
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        if (pollIndex_ < 0) return;
        if (!pump(fds[pollIndex_], machineNow)) {
            dropConnection();
            // The one-second pause before a restart counts from here, when the terminal closed,
            // which keeps a command that ends at once from being started in a tight loop.
            endedAt_ = hostNow;
            reap();
        }
    }

    void close() override {
        // The program is ended while the master is still open, and only then is the descriptor
        // closed.
        stop();
        LineEndpoint::close();
    }

  private:
    // Opens a terminal pair and runs the command on the slave side through /bin/sh. fd_, pid_ and
    // up_ are set only once the fork has succeeded, so a failure leaves the endpoint as it was.
    bool start() {
        int master = -1, slave = -1;
        winsize ws{25, 80, 0, 0};  // the console's page
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fchmod(slave, 0600);
        // Everything the child needs is made before the fork: after it, only exec-safe calls.
        std::vector<std::string> env = execEnvironment(environ);
        // These pointers refer into the strings of env, which therefore must stay unchanged until
        // execve; the list ends with a null pointer as execve requires.
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string sh = "/bin/sh";
        std::string dashC = "-c";
        char* argv[] = {sh.data(), dashC.data(), command_.data(), nullptr};

        pid_t pid = fork();
        if (pid < 0) {
            ::close(master);
            ::close(slave);
            return false;
        }
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            // A blocked signal mask and ignored signals survive execve, so both are reset;
            // otherwise the command could be deaf to the SIGHUP that stop sends.
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_DFL);
            // Without its terminal the command could not be stopped by the line's hang-up.
            if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
            // The copies made by dup2 do not carry the close-on-exec flag, so the command keeps
            // these three.
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            // Only the standard streams go to the command, whatever this process inherited.
            ::close_range(3, ~0U, 0);
            execve(argv[0], argv, envp.data());
            // Reached only if execve failed. _exit skips the exit handlers and the buffered output
            // copied from the parent, which exit would run and write a second time.
            _exit(127);
        }
        ::close(slave);
        // The parent has to give up its slave first: while it held one open, the master would
        // never report that the command had closed the terminal.
        setNonBlocking(master);
        fd_ = master;
        pid_ = pid;
        up_ = true;
        return true;
    }

    // Does not wait: pid_ becomes -1 only when the process has ended and been collected, and
    // otherwise stays for another try.
    void reap() {
        if (pid_ <= 0) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    }

    void stop() {
        // setsid made the child the leader of a group numbered like its pid, so the negative
        // number reaches its children as well. The second signal covers a child that has not got
        // as far as setsid. The number cannot have been reused, because an unreaped process keeps
        // it.
        if (pid_ > 0) {
            ::kill(-pid_, SIGHUP);
            ::kill(pid_, SIGHUP);
            // Gives the command about 100 ms, 50 tries 2 ms apart, to end by itself. After that
            // SIGKILL cannot be caught, so the blocking waitpid below may be used.
            for (int i = 0; i < 50 && pid_ > 0; ++i) {
                reap();
                if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (pid_ > 0) {
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }

    std::string command_;
    pid_t pid_ = -1;
    std::int64_t endedAt_ = 0;
};

}  // namespace

// Returns the folder for the pty links, made if need be. An existing one is accepted only if it
// passes the same checks as a new one.
std::filesystem::path serialLinkDir() {
    std::filesystem::path dir = runtimeDir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw StartupError{"serial links: cannot make " + dir.string() + ": " + errnoText()};
    }
    struct stat st {};
    // lstat makes a symbolic link in this place fail the folder test. Any permission bit for group
    // or others fails as well: mode 0750 & 077 leaves 050.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        throw StartupError{"serial links: " + dir.string() +
                           " is not a folder private to this user (owner only, mode 700)"};
    }
    return dir;
}

// Holds an exclusive flock on the file "lock" for as long as fd_ is open, so two processes cannot
// use the folder together. The pid inside is there only for the error message; the lock itself
// decides.
LinkFolderLock::LinkFolderLock(const std::filesystem::path& dir) : file_(dir / "lock") {
    // The file may be removed by its last owner between our open and our lock: a lock taken on a
    // file no longer in the folder is let go and taken again.
    for (int tries = 0; tries < 100; ++tries) {
        // O_CLOEXEC matters beyond tidiness: a program started with this descriptor would share
        // the lock and hold it after we let go. O_NOFOLLOW refuses a symbolic link in place of the
        // file.
        int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw StartupError{"serial links: cannot open " + file_.string() + ": " + errnoText()};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, since pread and close may change errno and the kind of failure is
            // tested after them.
            const int err = errno;
            char pid[32] = {};
            // One byte fewer than the zeroed buffer, so the text always ends in a null. An empty
            // or unreadable file gives the "(pid unknown)" message.
            [[maybe_unused]] ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
            ::close(fd);
            if (err != EWOULDBLOCK) {
                errno = err;
                throw StartupError{"serial links: cannot lock " + file_.string() + ": " +
                                   errnoText()};
            }
            std::string owner = pid;
            while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' '))
                owner.pop_back();
            throw StartupError{"serial links: " + dir.string() + " is in use by process " +
                               (owner.empty() ? std::string("(pid unknown)") : owner)};
        }
        struct stat held {
        }, named{};
        // Same inode on the same device means the name still leads to the file we locked. If not,
        // the descriptor is closed and the loop starts over with whatever file is there now.
        if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Emptied before writing, or a shorter pid would keep the tail of a longer one: "99"
            // and a newline over "12345" would leave "45" behind. A failure here is ignored, as
            // the lock is already held.
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
            }
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    throw StartupError{"serial links: cannot lock " + file_.string() + ": it keeps changing"};
}

LinkFolderLock::~LinkFolderLock() {
    release();
}

// May be called early and again by the destructor; the second call finds fd_ at -1 and does
// nothing. Closing the descriptor is what lets the lock go.
void LinkFolderLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so a newcomer either finds our file locked or makes a new one.
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// Turns the UART's divisor into the nearest rate in the table, 115200 being divisor 1. Divisor 12
// gives 9600 exactly; divisor 5 asks for 23040 and gets B19200, which is 3840 away against 15360
// for B38400.
speed_t ttySpeed(std::uint32_t divisor) {
    static constexpr std::pair<std::uint32_t, speed_t> rates[] = {
        {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
        {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}};
    // A divisor of 0 counts as 65536, which also avoids dividing by zero. The rate wanted is then
    // about 1.76, so the lowest entry, B50, is chosen.
    double want = 115200.0 / (divisor == 0 ? 65536 : divisor);
    speed_t best = B9600;
    double bestDiff = 1e18;
    for (auto [rate, s] : rates) {
        double d = std::abs(want - rate);
        if (d < bestDiff) {
            bestDiff = d;
            best = s;
        }
    }
    return best;
}

// Sets the character size, stop bits and parity from the line control register and leaves the
// other flags alone. 0x03 gives 8 data bits, no parity, one stop bit; 0x1a gives 7 data bits with
// even parity, as its 0x08 turns parity on and its 0x10 keeps PARODD off.
void ttyFrame(termios& t, std::uint8_t lcr) {
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Cleared first, because the new values are only or-ed in and bits of the previous frame would
    // otherwise remain.
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= sizes[lcr & 0x03];
    if ((lcr & 0x04) != 0) t.c_cflag |= CSTOPB;
    if ((lcr & 0x08) != 0) {
        t.c_cflag |= PARENB;
        if ((lcr & 0x10) == 0) t.c_cflag |= PARODD;
    }
}

std::unique_ptr<LineEndpoint> openEndpoint(const std::string& choice, std::uint16_t base,
                                           const std::string& option) {
    // Gives what follows the prefix, or nothing if choice does not begin with it. An empty rest is
    // still a match, so "tty:" alone gets its own message instead of "unknown endpoint". The rest
    // keeps its colons, which addresses and commands may contain.
    auto after = [&](const char* prefix) -> std::optional<std::string> {
        std::size_t n = std::strlen(prefix);
        if (choice.compare(0, n, prefix) == 0) return choice.substr(n);
        return std::nullopt;
    };
    // These two take no argument and must match in full, so "pty:" or "loopback1" falls through to
    // the error at the end.
    if (choice == "pty") return std::make_unique<PtyLine>(base, option);
    if (choice == "loopback") return std::make_unique<LoopbackLine>();
    if (auto dev = after("tty:")) {
        if (dev->empty()) throw StartupError{option + ": expected tty:DEVICE"};
        return std::make_unique<TtyLine>(*dev, option);
    }
    if (auto where = after("tcp:")) return std::make_unique<TcpLine>(*where, option);
    if (auto where = after("listen:")) return std::make_unique<ListenLine>(*where, option);
    if (auto cmd = after("exec:")) return std::make_unique<ExecLine>(*cmd, option);
    throw StartupError{option + ": unknown endpoint '" + choice +
                       "' (pty, loopback, tty:DEVICE, tcp:HOST:PORT, listen:[ADDR:]PORT, "
                       "exec:COMMAND)"};
}

}  // namespace machine
