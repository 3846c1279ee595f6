#include <cstdio>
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
    TelnetLine(const std::string& where, const std::string& option, bool comPort,
               std::uint16_t base)
        : TcpLine(where, option, comPort ? "rfc2217" : "telnet"),
          codec_(comPort),
          comPort_(comPort) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%04x ", base);
        notePrefix_ = prefix;
        useCodec(&codec_);
    }

    // A console server with COM-PORT-OPTION sends a break and drives DTR and RTS for us.
    bool breaks() const override { return comPort_; }
    bool drivesModemOutputs() const override { return comPort_; }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        TcpLine::handle(fds, hostNow, machineNow);
        // What the server said of the modem lines, into the MSR.
        if (const auto msr = codec_.session.modemState(); msr && up()) {
            buffer_.setModemLines(
                {(*msr & 0x10) != 0, (*msr & 0x20) != 0, (*msr & 0x40) != 0, (*msr & 0x80) != 0});
        }
    }

  protected:
    std::vector<std::string> sessionNotes() override {
        std::vector<std::string> notes = codec_.session.takeNotes();
        for (std::string& n : notes) n.insert(0, notePrefix_);
        return notes;
    }

    // The UART's DTR, RTS, speed and frame, as the program set them: to the server now, or
    // kept by the session for the next connection.
    void outputsChanged(bool dtr, bool rts) override {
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
        // Until the server reports its modem lines, they are held as on a line without them.
        buffer_.clearModemLines();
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
    TelnetCodec codec_;
    bool comPort_;
    std::string notePrefix_;
};

}  // namespace

std::unique_ptr<LineEndpoint> telnetLine(const std::string& where, const std::string& option,
                                         bool comPort, std::uint16_t base) {
    return std::make_unique<TelnetLine>(where, option, comPort, base);
}

}  // namespace machine::endpoint
