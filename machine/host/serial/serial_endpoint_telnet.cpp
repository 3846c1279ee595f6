#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "machine/common/thread_safety.h"
#include "machine/host/serial/serial_endpoint_tcp.h"
#include "machine/host/serial/telnet_session.h"

namespace machine::endpoint {

namespace {

// A Telnet connection to a console server: plain binary (telnet:), or with COM-PORT-OPTION
// (rfc2217:), which gives the server the UART's speed, frame, DTR, RTS and break and brings its
// modem lines back into the MSR. Dialled again as tcp: is; every connection negotiates afresh
// and hears the UART's settings again.
class TelnetLine : public TcpLine {
  public:
    TelnetLine(const std::string& where, const std::string& option, bool comPort,
               std::uint16_t base)
        : TcpLine(where, option, comPort ? "rfc2217" : "telnet"), session_(comPort) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%04x ", base);
        notePrefix_ = prefix;
    }

    // Data waits for the socket up to the line's limit; the server may hold it back as well.
    bool canSend() const override {
        if (!up_) return true;
        MutexLock lock(mutex_);
        return !session_.suspended() && wire_.size() < wireLimit;
    }
    bool send(std::uint8_t byte, std::int64_t) override {
        if (!up_) return false;
        {
            MutexLock lock(mutex_);
            session_.sendData(byte, wire_);
            dataPending_ = true;
            ++unsentData_;
            if (wire_.size() > stuckLimit) stuck_ = true;
        }
        if (kick_) kick_();
        return true;
    }
    bool sending() const override {
        MutexLock lock(mutex_);
        return dataPending_;
    }

    std::vector<std::string> takeNotes() override {
        std::vector<std::string> notes;
        {
            MutexLock lock(mutex_);
            notes = session_.takeNotes();
        }
        for (std::string& n : notes) n.insert(0, notePrefix_);
        return notes;
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        if (pollIndex_ >= 0 && up_) {
            if (!pumpTelnet(fds[pollIndex_], machineNow)) lost(hostNow);
            return;
        }
        TcpLine::handle(fds, hostNow, machineNow);
    }

  protected:
    // The UART's DTR, RTS, speed and frame, as the program set them: to the server now, or
    // kept by the session for the next connection.
    void outputsChanged(bool dtr, bool rts) override {
        MutexLock lock(mutex_);
        TelnetSession::Bytes unsent;
        session_.setOutputs(dtr, rts, up_ ? wire_ : unsent);
    }
    void settingsChanged(std::uint32_t divisor, std::uint8_t lcr) override {
        MutexLock lock(mutex_);
        TelnetSession::Bytes unsent;
        session_.setLine(divisor, lcr, up_ ? wire_ : unsent);
    }

    bool reach(std::int64_t hostNow, std::int64_t& timeoutNs) override {
        applyRequests();
        bool stuck = false;
        {
            MutexLock lock(mutex_);
            stuck = std::exchange(stuck_, false);
        }
        if (stuck) {
            // A server that has taken none of this much is as good as gone: it is dialled again
            // and hears the UART afresh.
            lost(hostNow);
        }
        return TcpLine::reach(hostNow, timeoutNs);
    }

    void connected() override {
        // Until the server reports its modem lines, they are held as on a line without them.
        buffer_.clearModemLines();
        MutexLock lock(mutex_);
        wire_.clear();
        session_.open(wire_);
        TcpLine::connected();
    }

    void lost(std::int64_t hostNow) override {
        {
            // The data still waiting is lost with the connection.
            MutexLock lock(mutex_);
            lostInFlight_ += unsentData_;
            unsentData_ = 0;
            dataPending_ = false;
            wire_.clear();
        }
        buffer_.clearModemLines();
        TcpLine::lost(hostNow);
    }

    pollfd wanted() const override {
        if (!up_) return TcpLine::wanted();
        MutexLock lock(mutex_);
        short events = 0;
        // Nothing more is read while the answers to what was read cannot be written.
        if (received_.waiting() < ReceivedBytes::readBelow && wire_.size() < wireLimit)
            events |= POLLIN;
        if (!wire_.empty()) events |= POLLOUT;
        return {fd_, events, 0};
    }

  private:
    // The bytes waiting for the socket: protocol and data, already escaped; as much as a line
    // holds from its far end.
    static constexpr std::size_t wireLimit = readAhead;
    static constexpr std::size_t stuckLimit = 16 * wireLimit;

    // As LineEndpoint::pump, with the Telnet session between the socket and the line.
    bool pumpTelnet(const pollfd& p, std::int64_t machineNow) {
        const bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
        const std::size_t waiting = received_.waiting();
        if (((p.revents & POLLIN) != 0 || hangUp) && waiting < ReceivedBytes::readBelow) {
            std::array<std::uint8_t, readAhead> buf;
            const ssize_t n = ::read(fd_, buf.data(), readAhead - waiting);
            if (n > 0) {
                // What the session decodes is never more than was read: it fits the ring.
                std::deque<std::uint8_t> data;
                std::optional<std::uint8_t> msr;
                {
                    MutexLock lock(mutex_);
                    session_.receive(buf.data(), static_cast<std::size_t>(n), data, wire_);
                    msr = session_.modemState();
                }
                while (!data.empty()) {
                    std::size_t length = 0;
                    std::uint8_t* at = received_.space(length);
                    length = std::min(length, data.size());
                    std::copy_n(data.begin(), length, at);
                    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
                    received_.filled(length, machineNow);
                }
                if (msr) {
                    buffer_.setModemLines({(*msr & 0x10) != 0, (*msr & 0x20) != 0,
                                           (*msr & 0x40) != 0, (*msr & 0x80) != 0});
                }
                buffer_.moved();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return false;
            }
        }
        if (hangUp) {
            if (!received_.hasByte()) return false;
            hangUp_ = true;
            return true;
        }
        if ((p.revents & POLLOUT) != 0) {
            MutexLock lock(mutex_);
            if (wire_.empty()) return true;
            const ssize_t n = ::send(fd_, wire_.data(), wire_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                wire_.erase(wire_.begin(), wire_.begin() + n);
                if (wire_.empty()) {
                    dataPending_ = false;
                    unsentData_ = 0;
                }
                buffer_.moved();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    // What the processor's side (send, its checks) and the I/O thread share besides the buffer.
    mutable Mutex mutex_;
    TelnetSession session_ GUARDED_BY(mutex_);
    TelnetSession::Bytes wire_ GUARDED_BY(mutex_);
    std::string notePrefix_;
    std::uint32_t unsentData_ GUARDED_BY(mutex_) = 0;
    bool dataPending_ GUARDED_BY(mutex_) = false;
    bool stuck_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::unique_ptr<LineEndpoint> telnetLine(const std::string& where, const std::string& option,
                                         bool comPort, std::uint16_t base) {
    return std::make_unique<TelnetLine>(where, option, comPort, base);
}

}  // namespace machine::endpoint
