// One Telnet connection's protocol, without the socket: the option negotiation (BINARY both
// ways, SUPPRESS-GO-AHEAD both ways, and our COM-PORT-OPTION, which carries the UART's speed,
// frame and modem lines to a console server; every other option refused), the escaping of the
// data both ways, and the subnegotiations, parsed within fixed bounds whatever the server sends.
// The endpoint hands it the bytes read and the UART's settings; it answers with the data bytes
// and the bytes to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace machine::endpoint {

class TelnetSession {
  public:
    using Bytes = std::vector<std::uint8_t>;

    enum : std::uint8_t {
        se = 240,
        nop = 241,
        sb = 250,
        will = 251,
        wont = 252,
        doOption = 253,
        dont = 254,
        iac = 255,
        optBinary = 0,
        optSuppressGoAhead = 3,
        optComPort = 44,
    };
    // The COM-PORT-OPTION commands as the client sends them; the server answers with 100 more.
    enum : std::uint8_t {
        cpSignature = 0,
        cpSetBaudRate = 1,
        cpSetDataSize = 2,
        cpSetParity = 3,
        cpSetStopSize = 4,
        cpSetControl = 5,
        cpNotifyLineState = 6,
        cpNotifyModemState = 7,
        cpFlowSuspend = 8,
        cpFlowResume = 9,
        cpSetLineStateMask = 10,
        cpSetModemStateMask = 11,
        cpPurgeData = 12,
        cpServerOffset = 100,
    };
    // SET-CONTROL values.
    enum : std::uint8_t {
        ctlBreakOn = 5,
        ctlBreakOff = 6,
        ctlDtrOn = 8,
        ctlDtrOff = 9,
        ctlRtsOn = 11,
        ctlRtsOff = 12,
    };
    static constexpr std::uint8_t lineStateBreak = 0x10;
    // The longest subnegotiation kept; a longer one is read to its end and dropped.
    static constexpr std::size_t subnegotiationLimit = 64;

    // comPort: whether COM-PORT-OPTION is offered (rfc2217:) or the line is plain Telnet.
    explicit TelnetSession(bool comPort) : comPort_(comPort) {}

    // A new connection: what the last one agreed is forgotten (the UART's settings and lines
    // are kept, to be sent again); our offers go to out.
    void open(Bytes& out);
    // n bytes from the server at bytes: its data is decoded in place (never longer than what was
    // read; answers how many data bytes now stand at bytes), what the protocol answers goes to
    // out.
    std::size_t receive(std::uint8_t* bytes, std::size_t n, Bytes& out);
    // One data byte to the server.
    void sendData(std::uint8_t byte, Bytes& out) const;

    // The UART's divisor and line control register (its break bit included), and its DTR and
    // RTS: what changed goes to the server once it has agreed to COM-PORT-OPTION.
    void setLine(std::uint32_t divisor, std::uint8_t lcr, Bytes& out);
    void setOutputs(bool dtr, bool rts, Bytes& out);
    // A break begun or ended by the host (the UART's own break bit aside), once agreed.
    void setBreak(bool on, Bytes& out) const;
    // The speed in baud the server is asked for whatever the divisor, or 0: the divisor's.
    void fixSpeed(std::uint32_t baud) { fixedBaud_ = baud; }

    bool comPortAgreed() const { return comPort_ && us_[comPortIndex] == State::yes; }
    // The server's last NOTIFY-MODEMSTATE (the 8250's MSR layout), none before the first.
    std::optional<std::uint8_t> modemState() const { return modemState_; }
    // The server asked us to stop sending data (FLOWCONTROL-SUSPEND) and has not resumed.
    bool suspended() const { return suspended_; }
    // What the server did to the line, one line of text each, since the last call.
    std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

  private:
    enum class State : std::uint8_t { no, yes, wantYes, wantNo };
    // The options we take part in, as indices of us_ and him_.
    static constexpr int binaryIndex = 0, sgaIndex = 1, comPortIndex = 2, optionCount = 3;
    static int indexOf(std::uint8_t option);
    static std::uint8_t optionOf(int index);
    bool weMay(int index) const { return index >= 0 && (index != comPortIndex || comPort_); }
    bool heMay(int index) const { return index == binaryIndex || index == sgaIndex; }

    void command(std::uint8_t verb, std::uint8_t option, Bytes& out);
    void subnegotiation(Bytes& out);
    void serverSaid(std::uint8_t code, const std::uint8_t* value, std::size_t n);
    void comPortNow(Bytes& out);
    void sendSettings(Bytes& out);
    void sendControl(std::uint8_t value, Bytes& out) const;
    void sendComPort(std::uint8_t code, const std::uint8_t* value, std::size_t n, Bytes& out) const;
    void note(std::string text) { notes_.push_back(std::move(text)); }
    void answered(const std::string& asked, const std::string& set);

    bool comPort_;
    // Where the parser stands between two bytes.
    enum class Parse : std::uint8_t { data, iac, verb, sub, subIac, cr };
    Parse parse_ = Parse::data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    bool subTooLong_ = false;
    State us_[optionCount]{}, him_[optionCount]{};

    // The UART as last given; whether it was given at all.
    bool lineGiven_ = false, outputsGiven_ = false;
    std::uint32_t divisor_ = 12;
    std::uint32_t fixedBaud_ = 0;
    std::uint8_t frame_ = 0x03;
    bool break_ = false, dtr_ = false, rts_ = false;
    // What we asked the server for last, to tell its answers by.
    std::uint32_t askedBaud_ = 0;
    std::uint8_t askedDataSize_ = 0, askedParity_ = 0, askedStopSize_ = 0;

    std::optional<std::uint8_t> modemState_;
    bool breakSeen_ = false;
    bool suspended_ = false;
    bool refusalNoted_ = false;
    std::vector<std::string> notes_;
};

}  // namespace machine::endpoint
