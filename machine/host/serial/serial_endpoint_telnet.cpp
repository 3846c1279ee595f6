#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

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
        return !up_ || (!session_.suspended() && wire_.size() < wireLimit);
    }
    bool send(std::uint8_t byte, std::int64_t) override {
        if (!up_) return false;
        session_.sendData(byte, wire_);
        outPending_ = true;
        ++unsentData_;
        wrote();
        return true;
    }

    // Until the server reports its modem lines, they are held as on a line without them.
    ModemInputs modem() const override {
        const auto msr = session_.modemState();
        if (!up_ || !msr) return LineEndpoint::modem();
        return {(*msr & 0x10) != 0, (*msr & 0x20) != 0, (*msr & 0x40) != 0, (*msr & 0x80) != 0};
    }
    void setModemOutputs(bool dtr, bool rts) override {
        TelnetSession::Bytes unsent;
        session_.setOutputs(dtr, rts, up_ ? wire_ : unsent);
        wrote();
    }
    void setLineSettings(std::uint32_t divisor, std::uint8_t lcr) override {
        TelnetSession::Bytes unsent;
        session_.setLine(divisor, lcr, up_ ? wire_ : unsent);
        wrote();
    }

    std::vector<std::string> takeNotes() override {
        std::vector<std::string> notes = session_.takeNotes();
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
    bool reach(std::int64_t hostNow, std::int64_t& timeoutNs) override {
        if (stuck_) {
            // A server that has taken none of this much is as good as gone: it is dialled again
            // and hears the UART afresh.
            stuck_ = false;
            lost(hostNow);
        }
        return TcpLine::reach(hostNow, timeoutNs);
    }

    void connected() override {
        TcpLine::connected();
        wire_.clear();
        session_.open(wire_);
    }

    void lost(std::int64_t hostNow) override {
        // The data still waiting is lost with the connection (one byte of it is counted there).
        if (unsentData_ > 1) lostInFlight_ += unsentData_ - 1;
        unsentData_ = 0;
        wire_.clear();
        TcpLine::lost(hostNow);
    }

    pollfd wanted() const override {
        if (!up_) return TcpLine::wanted();
        short events = 0;
        // Nothing more is read while the answers to what was read cannot be written.
        if (rx_.size() < readAhead / 2 && wire_.size() < wireLimit) events |= POLLIN;
        if (!wire_.empty()) events |= POLLOUT;
        return {fd_, events, 0};
    }

  private:
    // The bytes waiting for the socket: protocol and data, already escaped; as much as a line
    // holds from its far end.
    static constexpr std::size_t wireLimit = readAhead;
    static constexpr std::size_t stuckLimit = 16 * wireLimit;

    // Called with the lock held when something was put on the wire from the processor's side.
    void wrote() {
        if (wire_.size() > stuckLimit) stuck_ = true;
        if (kick_) kick_();
    }

    // As LineEndpoint::pump, with the Telnet session between the socket and the line.
    bool pumpTelnet(const pollfd& p, std::int64_t machineNow) {
        const bool hangUp = (p.revents & (POLLHUP | POLLERR)) != 0;
        if (((p.revents & POLLIN) != 0 || hangUp) && rx_.size() < readAhead / 2) {
            std::array<std::uint8_t, readAhead> buf;
            const ssize_t n = ::read(fd_, buf.data(), readAhead - rx_.size());
            if (n > 0) {
                const bool wasEmpty = rx_.empty();
                session_.receive(buf.data(), static_cast<std::size_t>(n), rx_, wire_);
                if (wasEmpty && !rx_.empty()) rxSince_ = machineNow;
                ++moves_;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return false;
            }
        }
        if (hangUp) {
            if (rx_.empty()) return false;
            hangUp_ = true;
            return true;
        }
        if ((p.revents & POLLOUT) != 0 && !wire_.empty()) {
            const ssize_t n = ::send(fd_, wire_.data(), wire_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                wire_.erase(wire_.begin(), wire_.begin() + n);
                if (wire_.empty()) {
                    outPending_ = false;
                    unsentData_ = 0;
                }
                ++moves_;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    TelnetSession session_;
    TelnetSession::Bytes wire_;
    std::string notePrefix_;
    std::uint32_t unsentData_ = 0;
    bool stuck_ = false;
};

}  // namespace

std::unique_ptr<LineEndpoint> telnetLine(const std::string& where, const std::string& option,
                                         bool comPort, std::uint16_t base) {
    return std::make_unique<TelnetLine>(where, option, comPort, base);
}

}  // namespace machine::endpoint
