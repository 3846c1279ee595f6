// The Telnet session without a socket: what it offers and answers, the escaping of data and of
// subnegotiation values, the UART's settings and lines as COM-PORT-OPTION commands, and what a
// server's answers, notifications and garbage do to it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "machine/host/serial/telnet_session.h"
#include "tests/machine/rfc2217/rfc2217_fixture.h"

namespace {

using machine::endpoint::TelnetSession;
using Bytes = TelnetSession::Bytes;
using rfc2217_test::comPort;

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// True when needle occurs as one unbroken run, whatever stands around it. An empty needle is found
// in everything, so a test that expects no output must check for emptiness itself.
bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::size_t count(const Bytes& hay, const Bytes& needle) {
    std::size_t n = 0;
    // Each search resumes one byte after the start of the last match, so overlapping matches would
    // count too.
    for (auto it = hay.begin();
         (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it)
        ++n;
    return n;
}

// A session opened on a fresh connection, and what the server sent it so far.
struct Session {
    // Opening in the constructor means that every test starts with the offers already made: a DO
    // or WILL fed later for an offered option is a grant, not a fresh request.
    explicit Session(bool comPortOffered = true) : s(comPortOffered) { s.open(offers); }
    // Takes its input by value because receive() works in that buffer: the first n bytes are then
    // the data, with the Telnet commands removed. Replies are returned for this feed alone, while
    // data piles up over all feeds until a test clears it.
    Bytes feed(Bytes in) {
        Bytes out;
        const std::size_t n = s.receive(in.data(), in.size(), out);
        EXPECT_LE(n, in.size());
        data.insert(data.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }
    // The server agrees to everything we offered.
    Bytes agree() {
        return feed({IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44});
    }
    std::string dataText() const { return std::string(data.begin(), data.end()); }

    TelnetSession s;
    Bytes offers;
    std::deque<std::uint8_t> data;
};

TEST(TelnetSession, OffersBinaryAndSuppressGoAheadAndTheComPort) {
    // BINARY (0) and SGA (3) are offered as both WILL and DO, since Telnet negotiates each
    // direction on its own. COM-PORT-OPTION (44) is offered as WILL, and only when the session was
    // made for it.
    Session rfc(true), plain(false);
    for (Bytes offer :
         {Bytes{IAC, WILL, 0}, Bytes{IAC, DO, 0}, Bytes{IAC, WILL, 3}, Bytes{IAC, DO, 3}}) {
        EXPECT_TRUE(contains(rfc.offers, offer));
        EXPECT_TRUE(contains(plain.offers, offer));
    }
    EXPECT_TRUE(contains(rfc.offers, {IAC, WILL, 44}));
    EXPECT_FALSE(contains(plain.offers, {IAC, WILL, 44}));
}

struct NegotiationCase {
    const char* name;
    bool comPort;
    Bytes request;
    Bytes answer;  // empty: none
};

// The options here are 0 binary, 1 echo, 3 suppress go-ahead, 24 terminal type, 34 linemode and 44
// COM-PORT-OPTION. An option that was not offered is turned down with the opposite verb: DO draws
// WONT, WILL draws DONT. In the answer to DO 44, the two 0xFF bytes are a single value byte of
// 255, doubled as IAC.
const std::vector<NegotiationCase> negotiationCases = {
    // What we offered and the server grants is not answered again.
    {"GrantedBinaryNotAnswered", true, {IAC, DO, 0}, {}},
    {"GrantedSgaNotAnswered", true, {IAC, WILL, 3}, {}},
    {"GrantedComPortStartsIt", true, {IAC, DO, 44}, {IAC, SB, 44, 11, 0xFF, 0xFF, IAC, SE}},
    {"EchoRefused", true, {IAC, WILL, 1}, {IAC, DONT, 1}},
    {"TerminalTypeRefused", true, {IAC, DO, 24}, {IAC, WONT, 24}},
    {"LinemodeRefused", true, {IAC, DO, 34}, {IAC, WONT, 34}},
    {"ServerComPortRefused", true, {IAC, WILL, 44}, {IAC, DONT, 44}},
    {"ComPortRefusedOnPlainTelnet", false, {IAC, DO, 44}, {IAC, WONT, 44}},
    {"DontForWhatIsOffNeedsNoAnswer", true, {IAC, DONT, 24}, {}},
    {"WontForWhatIsOffNeedsNoAnswer", true, {IAC, WONT, 1}, {}},
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, AnswersAsTheProtocolAsks) {
    const NegotiationCase& c = GetParam();
    Session t(c.comPort);
    Bytes out = t.feed(c.request);
    // contains() would accept any output for an empty answer, so silence is checked apart. An
    // expected answer need only be among the replies.
    if (c.answer.empty()) {
        EXPECT_TRUE(out.empty());
    } else {
        EXPECT_TRUE(contains(out, c.answer));
    }
    EXPECT_TRUE(t.data.empty()) << "negotiation is never data";
}

INSTANTIATE_TEST_SUITE_P(Table, Negotiation, ::testing::ValuesIn(negotiationCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TelnetSession, AnOptionTurnedOnAndOffIsAnsweredOnceEachWay) {
    Session t;
    t.agree();
    // A request that changes an option is acknowledged once. The repeat matches the state already
    // reached and must draw nothing, or two ends could go on answering each other for ever.
    EXPECT_EQ(t.feed({IAC, DONT, 0}), (Bytes{IAC, WONT, 0}));
    EXPECT_TRUE(t.feed({IAC, DONT, 0}).empty()) << "no loop";
    EXPECT_EQ(t.feed({IAC, DO, 0}), (Bytes{IAC, WILL, 0}));
    EXPECT_TRUE(t.feed({IAC, DO, 0}).empty());
}

TEST(TelnetSession, DataIsEscapedBothWaysAndCrStaysAloneInBinary) {
    Session t;
    t.agree();
    Bytes out;
    // With binary agreed both ways only FFh changes, going out twice. The CR before 00h and the
    // one before 0Ah pass as they are, with no NUL added.
    for (std::uint8_t b : {0x41, 0xFF, 0x0D, 0x00, 0x0D, 0x0A}) t.s.sendData(b, out);
    EXPECT_EQ(out, (Bytes{0x41, 0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A}));
    // The doubled IAC comes back as one FFh, and IAC 241 (a Telnet no-operation) vanishes without
    // a trace in the data. The NUL after the CR is kept, because in binary it is a byte like any
    // other.
    t.feed({'a', IAC, IAC, 0x0D, 0x00, 'b', IAC, 241, 'c'});
    EXPECT_EQ(t.data, (std::deque<std::uint8_t>{'a', 0xFF, 0x0D, 0x00, 'b', 'c'}));
}

TEST(TelnetSession, WithoutBinaryCrIsCrNul) {
    Session t;
    // Refusing both directions leaves the line in NVT mode. A CR then goes out as CR NUL, while an
    // LF is sent unchanged.
    t.feed({IAC, DONT, 0, IAC, WONT, 0});
    Bytes out;
    t.s.sendData(0x0D, out);
    t.s.sendData(0x0A, out);
    EXPECT_EQ(out, (Bytes{0x0D, 0x00, 0x0A}));
    // Only a NUL right after a CR is dropped; CR LF keeps both its bytes.
    t.feed({'x', 0x0D, 0x00, 'y', 0x0D, 0x0A});
    EXPECT_EQ(t.dataText(), "x\ry\r\n");
}

// CR NUL is the NVT's form of a bare CR: each direction in binary only once its receiver has
// agreed (the server's WILL BINARY for what it sends us, its DO BINARY for what we send it).
struct CrNulCase {
    const char* name;
    Bytes serverSaid;  // what the server answered to our offers, if anything
    bool serverSendsBinary, weSendBinary;
};

class CrNul : public ::testing::TestWithParam<CrNulCase> {};

TEST_P(CrNul, IsStrippedAndSentUnlessThatDirectionIsBinary) {
    const CrNulCase& c = GetParam();
    Session t;
    t.feed(c.serverSaid);
    // A CR at the end of one read and its NUL at the start of the next, then one in a read.
    t.feed({'A', 0x0D});
    t.feed({0x00, 'B', 0x0D, 0x00, 'C', 0x0D, 0x0A});
    // The session has to remember across receive() calls that the last byte was a CR, or the NUL
    // that opens the second feed would slip through as data. The binary string needs its length of
    // 9 given, since a plain literal would end at its first NUL.
    EXPECT_EQ(t.dataText(),
              c.serverSendsBinary ? std::string("A\r\0B\r\0C\r\n", 9) : std::string("A\rB\rC\r\n"));
    Bytes out;
    t.s.sendData(0x0D, out);
    t.s.sendData('x', out);
    EXPECT_EQ(out, c.weSendBinary ? (Bytes{0x0D, 'x'}) : (Bytes{0x0D, 0x00, 'x'}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrNul,
    ::testing::Values(CrNulCase{"NoAnswerYet", {}, false, false},
                      CrNulCase{"BothAgreed", {IAC, WILL, 0, IAC, DO, 0}, true, true},
                      CrNulCase{"BothRefused", {IAC, WONT, 0, IAC, DONT, 0}, false, false},
                      CrNulCase{"OnlyTheServerSendsBinary", {IAC, WILL, 0}, true, false},
                      CrNulCase{"OnlyWeSendBinary", {IAC, DO, 0}, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TelnetSession, SettingsGoOutOncePerChangeWithIacDoubled) {
    Session t;
    Bytes before;
    // Settings made before the server agrees are held back, then sent as part of the reply to its
    // DO 44.
    t.s.setLine(48, 0x03, before);
    EXPECT_TRUE(before.empty()) << "nothing before the server agreed";
    Bytes start = t.agree();
    // The rate is 115200 / divisor in four bytes, high byte first: 115200 / 48 = 2400 = 0960h, so
    // 0, 0, 9, 60h.
    EXPECT_TRUE(contains(start, comPort(1, {0, 0, 9, 0x60})));  // 2400 baud
    EXPECT_TRUE(contains(start, comPort(2, {8})));
    EXPECT_TRUE(contains(start, comPort(3, {1})));
    EXPECT_TRUE(contains(start, comPort(4, {1})));

    Bytes same;
    t.s.setLine(48, 0x03, same);
    EXPECT_TRUE(same.empty()) << "the same settings again send nothing";

    // 115200 / 452 = 254.9: 255 baud, whose low byte is IAC and goes out doubled.
    Bytes odd;
    t.s.setLine(452, 0x03, odd);
    // Of the three 255s in a row, the first two are the rate's low byte and the third opens IAC
    // SE.
    EXPECT_TRUE(contains(odd, {IAC, SB, 44, 1, 0, 0, 0, IAC, IAC, IAC, SE}));
    // Only the divisor differs from the last call, yet rate, data size, parity and stop size all
    // go out again: four commands.
    EXPECT_EQ(count(odd, {IAC, SB, 44}), 4u);
}

struct FrameCase {
    std::uint8_t lcr;
    std::uint8_t dataSize, parity, stopSize;
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, LineControlBecomesDataSizeParityAndStopSize) {
    const FrameCase& c = GetParam();
    Session t;
    t.agree();
    Bytes out;
    // In the line control byte, bits 0 and 1 hold the data bits less five, bit 2 the longer stop,
    // bit 3 parity on, bit 4 even and bit 5 stick parity. 0x1A has 2 in the low bits (7 data
    // bits), bit 2 clear (1 stop bit) and bits 3 and 4 set (even), so it is sent as 7, 3, 1. With
    // 5 data bits, as in 0x04, the longer stop is 1.5 bits, sent as 3.
    t.s.setLine(12, c.lcr, out);
    EXPECT_TRUE(contains(out, comPort(1, {0, 0, 0x25, 0x80})));  // 9600
    EXPECT_TRUE(contains(out, comPort(2, {c.dataSize})));
    EXPECT_TRUE(contains(out, comPort(3, {c.parity})));
    EXPECT_TRUE(contains(out, comPort(4, {c.stopSize})));
}

INSTANTIATE_TEST_SUITE_P(Table, Frames,
                         ::testing::Values(FrameCase{0x03, 8, 1, 1},    // 8N1
                                           FrameCase{0x1A, 7, 3, 1},    // 7E1
                                           FrameCase{0x0A, 7, 2, 1},    // 7O1
                                           FrameCase{0x2B, 8, 4, 1},    // 8 mark 1
                                           FrameCase{0x3B, 8, 5, 1},    // 8 space 1
                                           FrameCase{0x07, 8, 1, 2},    // 8N2
                                           FrameCase{0x04, 5, 1, 3},    // 5N1.5
                                           FrameCase{0x01, 6, 1, 1}));  // 6N1

TEST(TelnetSession, BreakDtrAndRtsAsControlCommands) {
    Session t;
    t.agree();
    Bytes out;
    t.s.setLine(12, 0x03, out);
    out.clear();
    // 0x43 is 0x03 with the break bit (40h) set. The frame is the same, so the four settings must
    // not be repeated; control value 5 turns break on and 6 turns it off.
    t.s.setLine(12, 0x43, out);
    EXPECT_EQ(out, comPort(5, {5})) << "break on, and nothing else";
    out.clear();
    t.s.setLine(12, 0x03, out);
    EXPECT_EQ(out, comPort(5, {6}));
    out.clear();
    // The first call tells the server both lines, as neither has been sent before: 8 is DTR on, 12
    // is RTS off. Later calls send just the line that moved, 11 for RTS on and 9 for DTR off.
    t.s.setOutputs(true, false, out);
    EXPECT_EQ(out, cat({comPort(5, {8}), comPort(5, {12})}));
    out.clear();
    t.s.setOutputs(true, true, out);
    EXPECT_EQ(out, comPort(5, {11})) << "only what changed";
    out.clear();
    t.s.setOutputs(false, true, out);
    EXPECT_EQ(out, comPort(5, {9}));
}

TEST(TelnetSession, ANewConnectionHearsTheUartAgain) {
    Session t;
    t.agree();
    Bytes out;
    t.s.setLine(96, 0x1B, out);
    t.s.setOutputs(true, true, out);
    Bytes offers;
    // Opening again drops what was negotiated but keeps the UART's state. Once the new server
    // agrees, it gets the modem state mask (11), the settings and both output lines without
    // another setLine() or setOutputs(). Divisor 96 gives 1200 = 04B0h, and 0x1B asks for even
    // parity, 3.
    t.s.open(offers);
    EXPECT_TRUE(contains(offers, {IAC, WILL, 44}));
    Bytes again = t.agree();
    EXPECT_TRUE(contains(again, comPort(11, {0xFF})));
    EXPECT_TRUE(contains(again, comPort(1, {0, 0, 4, 0xB0})));  // 1200
    EXPECT_TRUE(contains(again, comPort(3, {3})));
    EXPECT_TRUE(contains(again, comPort(5, {8})));
    EXPECT_TRUE(contains(again, comPort(5, {11})));
}

TEST(TelnetSession, ServerAnswersAreNotedAndChangesNamed) {
    Session t;
    t.agree();
    Bytes out;
    t.s.setLine(48, 0x1A, out);
    // Empties the list, so that the four notes counted below come from the answers alone.
    t.s.takeNotes();
    // A server answers a command with its code plus 100, so 101 answers 1. 0x1A asked for 7 data
    // bits and the server says 8, hence the one note that names both; the other three answers
    // agree with what was asked.
    t.feed(cat(
        {comPort(101, {0, 0, 9, 0x60}), comPort(102, {8}), comPort(103, {3}), comPort(104, {1})}));
    std::vector<std::string> notes = t.s.takeNotes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0], "rfc2217: server set 2400 baud");
    EXPECT_EQ(notes[1], "rfc2217: asked for 7 data bits, server set 8 data bits");
    EXPECT_EQ(notes[2], "rfc2217: server set parity even");
    EXPECT_EQ(notes[3], "rfc2217: server set 1 stop bit");
}

TEST(TelnetSession, ModemStateFlowControlAndBreakFromTheServer) {
    Session t;
    t.agree();
    EXPECT_FALSE(t.s.modemState().has_value());
    t.feed(comPort(107, {0x91}));
    // Command 107 carries the modem lines. Until the first one arrives modemState() is empty,
    // which is not the same as all lines off.
    EXPECT_EQ(t.s.modemState(), 0x91);
    t.feed(comPort(108, {}));
    EXPECT_TRUE(t.s.suspended());
    // Resume (109) and a data byte share one feed: the byte after the command must still come
    // through.
    t.feed(cat({comPort(109, {}), {'z'}}));
    EXPECT_FALSE(t.s.suspended());
    EXPECT_EQ(t.dataText(), "z");
    t.s.takeNotes();
    // 10h is the break bit of the line state (106). The four reports read on, on, off, on, so
    // break begins twice and the repeated "on" adds no note.
    t.feed(
        cat({comPort(106, {0x10}), comPort(106, {0x10}), comPort(106, {0}), comPort(106, {0x10})}));
    EXPECT_EQ(t.s.takeNotes().size(), 2u) << "one note per break";
    t.feed(comPort(108, {}));
    ASSERT_TRUE(t.s.suspended());
    Bytes reopened;
    t.s.open(reopened);
    EXPECT_FALSE(t.s.modemState().has_value()) << "a new connection has not been told yet";
    EXPECT_FALSE(t.s.suspended()) << "nor held back: it may send from the start";
}

TEST(TelnetSession, RefusedComPortLeavesABinaryLineAndOneNote) {
    Session t;
    // Binary is granted and only COM-PORT-OPTION refused, so the line still carries every byte
    // value, as the FFh fed below shows.
    Bytes out = t.feed({IAC, DO, 0, IAC, WILL, 0, IAC, DONT, 44});
    EXPECT_FALSE(t.s.comPortAgreed());
    EXPECT_EQ(t.s.takeNotes().size(), 1u);
    Bytes later;
    t.s.setLine(12, 0x03, later);
    t.s.setOutputs(true, true, later);
    EXPECT_TRUE(later.empty()) << "no COM-PORT-OPTION command to a server that refused it";
    t.feed({'o', 'k', IAC, IAC});
    EXPECT_EQ(t.dataText(), "ok\xff");
    Bytes reopened;
    t.s.open(reopened);
    // The second refusal comes on a new connection. The session remembers across open() that it
    // has already noted one.
    t.feed({IAC, DONT, 44});
    EXPECT_TRUE(t.s.takeNotes().empty()) << "one note for the run, not one per connection";
}

TEST(TelnetSession, SubnegotiationsAreBoundedAndGarbageDoesNotStallTheData) {
    Session t;
    t.agree();
    // A 64 KiB subnegotiation, then data: dropped whole, the data comes through.
    Bytes big{IAC, SB, 44, 107};
    // Every value byte is 10h, so if any part of this were taken as a modem state, modemState()
    // would hold a value below.
    big.insert(big.end(), 65536, 0x10);
    big.insert(big.end(), {IAC, SE, 'd', 'a', 't', 'a'});
    t.feed(big);
    EXPECT_EQ(t.dataText(), "data");
    EXPECT_FALSE(t.s.modemState().has_value());
    // Too short, of another option, cut by a command: nothing taken, nothing stalls.
    t.data.clear();
    // In order: option 44 without a command code, an empty subnegotiation, one of option 24, and a
    // modem state left open. The next feed gives that last one its value, 30h, then cuts it off
    // with IAC WILL 1 before any IAC SE; only the 'x' is data.
    t.feed({IAC, SB, 44, IAC, SE, IAC, SB, IAC, SE, IAC, SB, 24, 1, IAC, SE, IAC, SB, 44, 107});
    t.feed({0x30, IAC, WILL, 1, 'x'});
    EXPECT_EQ(t.dataText(), "x");
    EXPECT_FALSE(t.s.modemState().has_value()) << "a cut subnegotiation is not taken";
    // A subnegotiation fed a byte at a time is the same as one fed whole.
    for (std::uint8_t b : comPort(107, {0xFF})) t.feed({b});
    // The value FFh travels as two bytes, so this run also splits a doubled IAC between two feeds.
    EXPECT_EQ(t.s.modemState(), 0xFF);
}

TEST(TelnetSession, SignatureRequestIsAnswered) {
    Session t;
    t.agree();
    // Code 100 with no value asks for our signature, which goes back under code 0.
    Bytes out = t.feed(comPort(100, {}));
    EXPECT_EQ(out, comPort(0, {'s', 'e', 'r', 't', 'e', 'r', 'm'}));
    // With a value, 100 is the server's own signature. It is noted rather than answered, and the
    // unprintable 1Bh becomes a dot so that it cannot reach the log raw.
    t.feed(comPort(100, {'s', '2', 'n', 0x1B}));
    std::vector<std::string> notes = t.s.takeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "rfc2217: server signature: s2n.");
}

}  // namespace
