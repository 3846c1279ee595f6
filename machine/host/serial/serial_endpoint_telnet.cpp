#include <memory>
#include <string>
#include <vector>

#include "machine/host/serial/serial_endpoint_tcp.h"
#include "machine/host/serial/telnet_session.h"

namespace machine::endpoint {

namespace {

// The Telnet protocol between the socket and the line's rings.
class TelnetCodec : public LineCodec {
  public:
    explicit TelnetCodec(bool comPort) : session(comPort) {}
    std::size_t decode(std::uint8_t* bytes, std::size_t n, WireBytes& wire) override {
        return session.receive(bytes, n, wire.tail());
    }
    void encode(std::uint8_t byte, WireBytes& wire) override {
        session.sendData(byte, wire.tail());
    }
    bool holdsSending() const override { return session.suspended(); }

    TelnetSession session;
};

// A Telnet connection to a console server: plain binary (telnet:), or with COM-PORT-OPTION
// (rfc2217:), which gives the server the UART's speed, frame, DTR, RTS and break and brings its
// modem lines back into the MSR. Dialled again as tcp: is; every connection negotiates afresh
// and hears the UART's settings again. The session is the I/O thread's alone.
class TelnetLine : public TcpLine {
  public:
    TelnetLine(const std::string& where, const LineOptions& o, bool comPort, std::uint16_t base,
               const std::string& option)
        : TcpLine(where, base, option, comPort ? "rfc2217" : "telnet"),
          codec_(comPort),
          comPort_(comPort),
          local_(o.local),
          speed_(o.speed) {
        useCodec(&codec_);
        codec_.session.fixSpeed(speed_);
        if (speed_ != 0) {
            note("rfc2217: the server is asked for " + std::to_string(speed_) +
                 " baud whatever divisor the program sets");
        }
        if (local_) note("rfc2217: modem inputs looped back from DTR and RTS (,local)");
    }

    // A console server with COM-PORT-OPTION sends a break and drives DTR and RTS for us.
    bool breaks() const override { return comPort_; }
    bool drivesModemOutputs() const override { return comPort_; }

    std::uint32_t fixedSpeed() const override { return speed_; }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        TcpLine::handle(fds, hostNow, machineNow);
        // What the server said of the modem lines, into the MSR.
        if (const auto msr = codec_.session.modemState(); msr && up() && !local_) {
            buffer_.setModemLines(
                {(*msr & 0x10) != 0, (*msr & 0x20) != 0, (*msr & 0x40) != 0, (*msr & 0x80) != 0});
        }
    }

  protected:
    std::vector<std::string> sessionNotes() override { return codec_.session.takeNotes(); }

    // The UART's DTR, RTS, speed and frame, as the program set them: to the server now, or
    // kept by the session for the next connection.
    void outputsChanged(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        if (local_ && up()) buffer_.setModemLines(looped());
        TelnetSession::Bytes unsent;
        codec_.session.setOutputs(dtr, rts, up() ? wire().tail() : unsent);
    }
    void settingsChanged(std::uint32_t divisor, std::uint8_t lcr) override {
        TelnetSession::Bytes unsent;
        codec_.session.setLine(divisor, lcr, up() ? wire().tail() : unsent);
    }

    bool prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) override {
        applyRequests();
        return TcpLine::prepareFarEnd(hostNow, timeoutNs);
    }

    void connected() override {
        // Until the server reports its modem lines, they are held as on a line without them;
        // looped back, they are the UART's own.
        if (local_) {
            buffer_.setModemLines(looped());
        } else {
            buffer_.clearModemLines();
        }
        wire().clear();
        codec_.session.open(wire().tail());
        TcpLine::connected();
    }

    void lost(std::int64_t hostNow) override {
        buffer_.clearModemLines();
        TcpLine::lost(hostNow);
    }

    void setBreak(bool on) override {
        if (up()) codec_.session.setBreak(on, wire().tail());
    }

  private:
    ModemInputs looped() const { return {rts_, dtr_, false, dtr_}; }

    TelnetCodec codec_;
    bool comPort_;
    bool local_;
    std::uint32_t speed_;
    bool dtr_ = false, rts_ = false;
};

}  // namespace

std::unique_ptr<LineEndpoint> telnetLine(const std::string& where, const LineOptions& options,
                                         bool comPort, std::uint16_t base,
                                         const std::string& option) {
    return std::make_unique<TelnetLine>(where, options, comPort, base, option);
}

}  // namespace machine::endpoint
