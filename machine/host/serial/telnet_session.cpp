/*
 * Turns a Telnet byte stream into plain serial data and back, and mirrors a UART's speed, frame,
 * break, DTR and RTS to a server that accepts COM-PORT-OPTION. A connection starts with open,
 * which resets the parser and queues the offers. After that receive walks the server's bytes
 * through a state machine kept between calls, passing option requests to command and finished
 * subnegotiations to subnegotiation. Settings given to setLine and setOutputs are stored at once
 * but sent only while the option is agreed; the agreement itself makes comPortNow send what was
 * stored. Replies are appended to the caller's out buffer, and events worth logging collect as
 * notes.
 */
#include "machine/host/serial/telnet_session.h"

#include <utility>

namespace machine::endpoint {

namespace {

constexpr std::uint32_t uartClock = 115'200;  // 1.8432 MHz / 16

std::string baudText(std::uint32_t baud) {
    return std::to_string(baud) + " baud";
}

std::string dataSizeText(std::uint8_t bits) {
    return std::to_string(bits) + " data bits";
}

std::string parityText(std::uint8_t value) {
    static const char* const names[] = {"?", "none", "odd", "even", "mark", "space"};
    // Index 0 is only a filler that lets the wire values 1 to 5 index the table directly; 0 and
    // anything above 5 is shown as its number.
    if (value < std::size(names) && value > 0) return std::string("parity ") + names[value];
    return "parity " + std::to_string(value);
}

std::string stopSizeText(std::uint8_t value) {
    switch (value) {
        case 1:
            return "1 stop bit";
        case 2:
            return "2 stop bits";
        case 3:
            return "1.5 stop bits";
        default:
            return "stop size " + std::to_string(value);
    }
}

// A text the server sent, as the log shows it: printable ASCII as it is, anything else as ".".
std::string printable(const std::uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
    return s;
}

}  // namespace

// Answers -1 for an option this side takes no part in. weMay and heMay both refuse a negative
// index, so command can test the result before it indexes us_ or him_ with it.
int TelnetSession::indexOf(std::uint8_t option) {
    switch (option) {
        case optBinary:
            return binaryIndex;
        case optSuppressGoAhead:
            return sgaIndex;
        case optComPort:
            return comPortIndex;
        default:
            return -1;
    }
}

std::uint8_t TelnetSession::optionOf(int index) {
    static constexpr std::uint8_t options[optionCount] = {optBinary, optSuppressGoAhead,
                                                          optComPort};
    return options[index];
}

// The stored UART settings, the notes and refusalNoted_ survive this reset, so a refusal of
// COM-PORT-OPTION is noted once per object, not once per connection.
void TelnetSession::open(Bytes& out) {
    parse_ = Parse::data;
    sub_.clear();
    subTooLong_ = false;
    for (int i = 0; i < optionCount; ++i) us_[i] = him_[i] = State::no;
    askedBaud_ = 0;
    askedDataSize_ = askedParity_ = askedStopSize_ = 0;
    modemState_.reset();
    breakSeen_ = false;
    suspended_ = false;
    for (int i = 0; i < optionCount; ++i) {
        if (weMay(i)) {
            // Marked as wanted when the offer goes out, so that command takes the server's DO or
            // WILL as the answer to it and does not reply again.
            us_[i] = State::wantYes;
            out.insert(out.end(), {iac, will, optionOf(i)});
        }
        if (heMay(i)) {
            him_[i] = State::wantYes;
            out.insert(out.end(), {iac, doOption, optionOf(i)});
        }
    }
}

void TelnetSession::sendData(std::uint8_t byte, Bytes& out) const {
    out.push_back(byte);
    if (byte == iac) {
        out.push_back(iac);
    } else if (byte == '\r' && us_[binaryIndex] != State::yes) {
        // Until the server has agreed that we send binary (its DO BINARY), a bare CR is CR NUL on
        // the wire; in binary it is a byte like any other.
        out.push_back(0);
    }
}

// The parser's state outlives the call, so a sequence split between two reads is picked up where
// it stopped. For example, 41 FF FF 42 becomes 41 FF 42 and the result is 3.
std::size_t TelnetSession::receive(std::uint8_t* bytes, std::size_t n, Bytes& out) {
    // Each data byte is written at or before the place it was read from.
    std::size_t data = 0;
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = bytes[i];
        switch (parse_) {
            case Parse::cr:
                parse_ = Parse::data;
                if (c == 0) {
                    // The padding NUL is skipped, so 0D 00 from the server yields the single data
                    // byte 0D.
                    ++i;
                    continue;
                }
                continue;  // the byte after the CR is read as any other
            case Parse::data:
                if (c == iac) {
                    parse_ = Parse::iac;
                } else {
                    bytes[data++] = c;
                    // Until the server has said it sends binary (its WILL BINARY), its CR is
                    // the NVT's, and a NUL after it only pads it.
                    if (c == '\r' && him_[binaryIndex] != State::yes) parse_ = Parse::cr;
                }
                break;
            case Parse::iac:
                parse_ = Parse::data;
                if (c == iac) {
                    bytes[data++] = iac;
                } else if (c == sb) {
                    sub_.clear();
                    subTooLong_ = false;
                    parse_ = Parse::sub;
                } else if (c >= will && c <= dont) {
                    verb_ = c;
                    parse_ = Parse::verb;
                }
                // Every other command (NOP, GA, DM, AYT, a stray SE) asks nothing of a line.
                break;
            case Parse::verb:
                parse_ = Parse::data;
                command(verb_, c, out);
                break;
            case Parse::sub:
            case Parse::subIac:
                if (parse_ == Parse::sub && c == iac) {
                    parse_ = Parse::subIac;
                    break;
                }
                if (parse_ == Parse::subIac && c == se) {
                    parse_ = Parse::data;
                    // An overlong subnegotiation is dropped whole, as its cut-off value could be
                    // taken for a complete one.
                    if (!subTooLong_) subnegotiation(out);
                    break;
                }
                if (parse_ == Parse::subIac && c != iac) {
                    // A command inside a subnegotiation ends it unfinished: it is dropped and the
                    // command taken as it stands.
                    parse_ = Parse::iac;
                    // Goes round without advancing i, so the same byte is read again as the one
                    // after an IAC. An IAC WILL in the middle of a subnegotiation is thus still
                    // negotiated.
                    continue;
                }
                // Reached by an ordinary byte or by the second IAC of a doubled pair, which stands
                // for one 255 in the content. The limit of 64 counts the option and command bytes
                // too.
                parse_ = Parse::sub;
                if (sub_.size() < subnegotiationLimit) {
                    sub_.push_back(c);
                } else {
                    subTooLong_ = true;
                }
                break;
        }
        ++i;
    }
    return data;
}

// The option negotiation, after RFC 1143's Q method without its queue: an option is asked for
// once; the other side's answer settles it, and a request for what already holds is not answered.
void TelnetSession::command(std::uint8_t verb, std::uint8_t option, Bytes& out) {
    const int i = indexOf(option);
    // DO and DONT speak of what we send, tracked in us_; WILL and WONT speak of what the server
    // sends, tracked in him_.
    const bool ours = verb == doOption || verb == dont;
    if (verb == doOption || verb == will) {
        // This must come before the state is looked up, since i may be -1. The server's own WILL
        // COM-PORT-OPTION is refused here as well: heMay allows only BINARY and SUPPRESS-GO-AHEAD.
        const bool may = ours ? weMay(i) : heMay(i);
        if (!may) {
            out.insert(out.end(), {iac, ours ? wont : dont, option});
            return;
        }
        State& s = ours ? us_[i] : him_[i];
        const State was = s;
        s = was == State::wantNo ? State::no : State::yes;
        // Only a request that finds the option off is answered. From wantYes it is the reply to
        // our offer, and from yes a repeat; answering those could set both sides acknowledging
        // each other without end.
        if (was == State::no) out.insert(out.end(), {iac, ours ? will : doOption, option});
        // Runs only on the change to yes, and after any WILL has been queued, so the server reads
        // our agreement before the first subnegotiation.
        if (ours && i == comPortIndex && s == State::yes && was != State::yes) comPortNow(out);
        return;
    }
    if (i < 0) return;
    State& s = ours ? us_[i] : him_[i];
    const State was = std::exchange(s, State::no);
    // Turning off an option that was on is confirmed; a refusal of our pending offer needs no
    // reply.
    if (was == State::yes) out.insert(out.end(), {iac, ours ? wont : dont, option});
    if (ours && i == comPortIndex && was != State::no && !refusalNoted_) {
        refusalNoted_ = true;
        note(
            "rfc2217: the server refuses COM-PORT-OPTION: a plain binary line, the UART's "
            "settings and modem lines stay here");
    }
}

void TelnetSession::subnegotiation(Bytes& out) {
    // sub_[0] is the option and sub_[1] the command, so anything shorter is ignored. An offer
    // still waiting for its answer is enough to be let through; only the state no shuts the server
    // out.
    if (sub_.size() < 2 || sub_[0] != optComPort || !comPort_ || us_[comPortIndex] == State::no) {
        return;
    }
    const std::uint8_t code = sub_[1];
    const std::uint8_t* value = sub_.data() + 2;
    const std::size_t n = sub_.size() - 2;
    // An empty signature command asks for ours; one with text carries the server's own and goes on
    // to serverSaid.
    if (code == cpServerOffset + cpSignature && n == 0) {
        static constexpr std::uint8_t ours[] = {'s', 'e', 'r', 't', 'e', 'r', 'm'};
        sendComPort(cpSignature, ours, sizeof ours, out);
        return;
    }
    serverSaid(code, value, n);
}

void TelnetSession::answered(const std::string& asked, const std::string& set) {
    // An empty asked means this connection has not requested that setting yet. The note names both
    // values only when they differ, as in "asked for 115200 baud, server set 9600 baud".
    if (asked.empty() || asked == set) {
        note("rfc2217: server set " + set);
    } else {
        note("rfc2217: asked for " + asked + ", server set " + set);
    }
}

void TelnetSession::serverSaid(std::uint8_t code, const std::uint8_t* value, std::size_t n) {
    if (code < cpServerOffset) return;
    switch (code - cpServerOffset) {
        case cpSignature:
            note("rfc2217: server signature: " + printable(value, n));
            break;
        case cpSetBaudRate:
            if (n >= 4) {
                // The speed comes with its highest byte first: 00 00 25 80 is 9600.
                const std::uint32_t v = std::uint32_t{value[0]} << 24 |
                                        std::uint32_t{value[1]} << 16 |
                                        std::uint32_t{value[2]} << 8 | value[3];
                answered(askedBaud_ != 0 ? baudText(askedBaud_) : "", baudText(v));
            }
            break;
        case cpSetDataSize:
            if (n >= 1) {
                answered(askedDataSize_ != 0 ? dataSizeText(askedDataSize_) : "",
                         dataSizeText(value[0]));
            }
            break;
        case cpSetParity:
            if (n >= 1) {
                answered(askedParity_ != 0 ? parityText(askedParity_) : "", parityText(value[0]));
            }
            break;
        case cpSetStopSize:
            if (n >= 1) {
                answered(askedStopSize_ != 0 ? stopSizeText(askedStopSize_) : "",
                         stopSizeText(value[0]));
            }
            break;
        case cpNotifyLineState:
            if (n >= 1) {
                const bool brk = (value[0] & lineStateBreak) != 0;
                // Noted only when the break bit goes from clear to set, so repeated reports during
                // one break give one note.
                if (brk && !breakSeen_) note("rfc2217: break from the far end");
                breakSeen_ = brk;
            }
            break;
        case cpNotifyModemState:
            if (n >= 1) modemState_ = value[0];
            break;
        case cpFlowSuspend:
            // Only the flag changes here. sendData does not look at it, so the caller has to ask
            // suspended() before sending more.
            suspended_ = true;
            break;
        case cpFlowResume:
            suspended_ = false;
            break;
        default:
            break;  // the answers to SET-CONTROL and the masks change nothing here
    }
}

void TelnetSession::sendComPort(std::uint8_t code, const std::uint8_t* value, std::size_t n,
                                Bytes& out) const {
    out.insert(out.end(), {iac, sb, optComPort, code});
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(value[i]);
        // A 255 inside the value is doubled, or the server would read it as the start of a
        // command. The modem mask 0xFF therefore goes out as FF FA 2C 0B FF FF FF F0.
        if (value[i] == iac) out.push_back(iac);
    }
    out.insert(out.end(), {iac, se});
}

void TelnetSession::sendControl(std::uint8_t value, Bytes& out) const {
    sendComPort(cpSetControl, &value, 1, out);
}

// The server has just agreed: it hears of every modem line and break, and of the UART as it is.
void TelnetSession::comPortNow(Bytes& out) {
    const std::uint8_t allModemLines = 0xFF, lineStates = lineStateBreak;
    sendComPort(cpSetModemStateMask, &allModemLines, 1, out);
    sendComPort(cpSetLineStateMask, &lineStates, 1, out);
    // Until setLine has been called, divisor_ and frame_ hold only their defaults, and these are
    // not sent as if the UART had chosen them.
    if (lineGiven_) {
        sendSettings(out);
        if (break_) sendControl(ctlBreakOn, out);
    }
    if (outputsGiven_) {
        sendControl(dtr_ ? ctlDtrOn : ctlDtrOff, out);
        sendControl(rts_ ? ctlRtsOn : ctlRtsOff, out);
    }
}

void TelnetSession::sendSettings(Bytes& out) {
    const std::uint32_t divisor = divisor_ == 0 ? 65536 : divisor_;
    // Adding half the divisor rounds to the nearest baud: divisor 12 gives 9600, and 11 gives
    // 10473 where plain division gives 10472. A divisor of 0 counts as 65536 and gives 2.
    askedBaud_ = fixedBaud_ != 0 ? fixedBaud_ : (uartClock + divisor / 2) / divisor;
    const std::uint8_t baud[4] = {
        static_cast<std::uint8_t>(askedBaud_ >> 24), static_cast<std::uint8_t>(askedBaud_ >> 16),
        static_cast<std::uint8_t>(askedBaud_ >> 8), static_cast<std::uint8_t>(askedBaud_)};
    sendComPort(cpSetBaudRate, baud, sizeof baud, out);
    // The two low bits count up from five data bits, so 0 to 3 mean 5 to 8.
    askedDataSize_ = static_cast<std::uint8_t>(5 + (frame_ & 0x03));
    sendComPort(cpSetDataSize, &askedDataSize_, 1, out);
    // The 8250's LCR: bit 3 parity on, bit 4 even, bit 5 stick (mark when odd, space when even).
    if ((frame_ & 0x08) == 0) {
        askedParity_ = 1;
    } else if ((frame_ & 0x20) != 0) {
        askedParity_ = (frame_ & 0x10) != 0 ? 5 : 4;
    } else {
        askedParity_ = (frame_ & 0x10) != 0 ? 3 : 2;
    }
    // For example, frame 0x1B has bits 3 and 4 set and asks for 3, even; 0x3B adds bit 5 and asks
    // for 5, space.
    sendComPort(cpSetParity, &askedParity_, 1, out);
    // Bit 2: two stop bits, or one and a half with five data bits.
    askedStopSize_ = (frame_ & 0x04) == 0 ? 1 : askedDataSize_ == 5 ? 3 : 2;
    sendComPort(cpSetStopSize, &askedStopSize_, 1, out);
}

void TelnetSession::setLine(std::uint32_t divisor, std::uint8_t lcr, Bytes& out) {
    // Bit 6, the break, is kept apart, and bit 7, which opens the divisor latch, is left out, so a
    // program toggling it does not cause the settings to be sent again.
    const auto frame = static_cast<std::uint8_t>(lcr & 0x3F);
    const bool brk = (lcr & 0x40) != 0;
    const bool settingsChanged = !lineGiven_ || divisor != divisor_ || frame != frame_;
    const bool breakChanged = brk != break_;
    lineGiven_ = true;
    divisor_ = divisor;
    frame_ = frame;
    break_ = brk;
    // Everything is stored before this return, so a change made too early is not lost: comPortNow
    // sends it once the server agrees.
    if (!comPortAgreed()) return;
    if (settingsChanged) sendSettings(out);
    if (breakChanged) sendControl(brk ? ctlBreakOn : ctlBreakOff, out);
}

// Leaves break_ alone, so a host break asked for before the agreement is dropped and comPortNow
// does not repeat it.
void TelnetSession::setBreak(bool on, Bytes& out) const {
    if (comPortAgreed()) sendControl(on ? ctlBreakOn : ctlBreakOff, out);
}

void TelnetSession::setOutputs(bool dtr, bool rts, Bytes& out) {
    // The first call counts both lines as changed, even when they match the defaults, so the
    // server learns their state.
    const bool dtrChanged = !outputsGiven_ || dtr != dtr_;
    const bool rtsChanged = !outputsGiven_ || rts != rts_;
    outputsGiven_ = true;
    dtr_ = dtr;
    rts_ = rts;
    if (!comPortAgreed()) return;
    if (dtrChanged) sendControl(dtr ? ctlDtrOn : ctlDtrOff, out);
    if (rtsChanged) sendControl(rts ? ctlRtsOn : ctlRtsOff, out);
}

}  // namespace machine::endpoint
