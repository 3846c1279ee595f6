// The rfc2217: line against a small server of the test's own, for what a pty behind a real
// server cannot show: DTR, RTS and break as the program drives MCR and LCR, the server's modem
// lines in the MSR with the modem-status interrupt, and the server holding the sender back.
#include <array>
#include <atomic>

#include "machine/boundary/config.h"
#include "machine/host/serial/serial_endpoints.h"
#include "tests/machine/rfc2217/rfc2217_fixture.h"

using namespace rfc2217_test;

namespace {

class FakeServerLine : public serial_test::SerialMachine {
  protected:
    // COM1 on the server, connected, the server's side agreed and the client's first commands in.
    void connect(bool comPortAgreed = true, const std::string& kind = "rfc2217",
                 bool ipv6 = false) {
        server = std::make_unique<FakeServer>(ipv6);
        const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
        make({"3f8=" + kind + ":" + host + ":" + std::to_string(server->port())});
        ASSERT_TRUE(server->accept(comPortAgreed));
        ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; })) << "DCD: up";
        if (comPortAgreed) {
            ASSERT_TRUE(waitForCommand(11, {0xFF})) << "the modem-state mask";
        }
    }
    // Waits until the client sent this COM-PORT-OPTION command (after the first `from` seen).
    bool waitForCommand(std::uint8_t code, const Bytes& value, std::size_t from = 0) {
        return waitFor([&] {
            server->pump();
            for (std::size_t i = from; i < server->commands.size(); ++i) {
                if (server->commands[i].first == code && server->commands[i].second == value)
                    return true;
            }
            return false;
        });
    }
    std::unique_ptr<FakeServer> server;
};

TEST_F(FakeServerLine, DtrRtsAndBreakFollowTheProgram) {
    connect();
    struct Step {
        int offset;
        std::uint8_t value;
        std::vector<Bytes> controls;  // the SET-CONTROL values it sends, in order
    };
    const std::vector<Step> steps = {
        {4, 0x00, {{9}, {12}}},  // MCR: DTR and RTS off
        {4, 0x01, {{8}}},        // DTR on
        {4, 0x03, {{11}}},       // RTS on
        {4, 0x0B, {}},           // OUT2 is the card's, not the line's
        {4, 0x08, {{9}, {12}}},  // both off
        {3, 0x43, {{5}}},        // LCR: break on
        {3, 0x03, {{6}}},        // break off
    };
    std::uint8_t lcr = 0x03;
    std::uint16_t divisor = 12;
    for (const Step& s : steps) {
        const std::size_t from = server->commands.size();
        pc::portOut(com1 + s.offset, s.value);
        if (s.offset == 3) lcr = s.value;
        // A new divisor after it: the SET-CONTROLs before its SET-BAUDRATE are the step's own.
        divisor = divisor == 12 ? 24 : 12;
        pc::portOut(com1 + 3, static_cast<std::uint8_t>(lcr | 0x80));
        pc::portOut(com1, static_cast<std::uint8_t>(divisor));
        pc::portOut(com1 + 1, 0);
        pc::portOut(com1 + 3, lcr);
        const std::uint32_t baud = 115200 / divisor;
        const Bytes marker{0, 0, static_cast<std::uint8_t>(baud >> 8),
                           static_cast<std::uint8_t>(baud)};
        ASSERT_TRUE(waitForCommand(1, marker, from));
        std::vector<Bytes> sent;
        for (std::size_t i = from; i < server->commands.size(); ++i) {
            if (server->commands[i].first == 1 && server->commands[i].second == marker) break;
            if (server->commands[i].first == 5) sent.push_back(server->commands[i].second);
        }
        EXPECT_EQ(sent, s.controls)
            << "after writing " << int(s.value) << " at offset " << s.offset;
    }
}

// The host's command row: a break of 250 ms, and DTR or RTS off for 250 ms and back as the
// program had them, each as the server's SET-CONTROL commands, in order.
TEST_F(FakeServerLine, TheCommandRowsBreakAndPulsesReachTheServer) {
    connect();
    pc::portOut(com1 + 4, 0x0B);  // DTR, RTS, OUT2
    ASSERT_TRUE(waitForCommand(5, {11}));
    struct Step {
        machine::LineCommands::Command command;
        Bytes first, then;
    };
    using C = machine::LineCommands::Command;
    for (const Step& s : {Step{C::sendBreak, {5}, {6}}, Step{C::pulseDtr, {9}, {8}},
                          Step{C::pulseRts, {12}, {11}}}) {
        const std::size_t from = server->commands.size();
        const machine::LineCommands::Answer a = host().lineCommand(com1, s.command, "");
        EXPECT_TRUE(a.done) << a.text;
        ASSERT_TRUE(waitForCommand(5, s.first, from)) << a.text;
        std::size_t at = from;
        while (server->commands[at].first != 5 || server->commands[at].second != s.first) ++at;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForCommand(5, s.then, at + 1)) << a.text;
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
    }
}

// Modem-status interrupts as a driver takes them: IIR, then the MSR, then the end of interrupt.
std::array<std::atomic<std::uint8_t>, 16> msrSeen;
std::atomic<int> modemInterrupts{0};

void modemInterrupt() {
    if ((pc::portIn(com1 + 2) & 0x0F) == 0x00) {
        const int n = modemInterrupts.load();
        msrSeen[static_cast<std::size_t>(n) % msrSeen.size()] = pc::portIn(com1 + 6);
        modemInterrupts.store(n + 1);
    }
    pc::portOut(0x20, 0x20);
}

TEST_F(FakeServerLine, ModemStateReachesTheMsrWithItsInterrupt) {
    connect();
    modemInterrupts = 0;
    EXPECT_EQ(pc::portIn(com1 + 6) & 0xF0, 0xB0) << "CTS, DSR and DCD before the server says";
    pc::setVector(0x0B, modemInterrupt);
    program(com1, 12, 0x03, 0x08, 0x0B);
    pc::portOut(0x21, static_cast<std::uint8_t>(pc::portIn(0x21) & ~0x08));
    pc::portOut(0x2BF, 0x80);
    struct Change {
        std::uint8_t notify;  // what the server reports
        std::uint8_t msr;     // what the handler reads
    };
    const std::vector<Change> changes = {
        {0xA0, 0xA1},  // CTS drops: delta CTS
        {0xB1, 0xB1},  // CTS back
        {0x31, 0x38},  // DCD drops
        {0xF1, 0xF8},  // DCD back, and the ring starts (its leading edge is no change)
        {0xB0, 0xB4},  // the ring's trailing edge
    };
    for (const Change& c : changes) {
        const int before = modemInterrupts.load();
        server->write(comPort(107, {c.notify}));
        ASSERT_TRUE(waitFor([&] { return modemInterrupts.load() > before; }))
            << "notify " << int(c.notify);
        EXPECT_EQ(msrSeen[static_cast<std::size_t>(before) % msrSeen.size()].load(), c.msr)
            << "notify " << int(c.notify);
    }
    pc::setVector(0x0B, nullptr);
}

TEST_F(FakeServerLine, FlowControlSuspendHoldsTheSender) {
    connect();
    program(com1, 12, 0x03, 0x00, 0x03);
    // The suspension, then a byte: once the byte is in, the suspension has been read.
    server->write(comPort(108, {}));
    server->write({'!'});
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 5) & 0x01) != 0; }));
    EXPECT_EQ(pc::portIn(com1), '!');
    pc::portOut(com1, 'a');
    EXPECT_FALSE(waitFor(
        [&] {
            server->pump();
            return !server->data.empty();
        },
        0.3))
        << "nothing goes out while suspended";
    EXPECT_EQ(pc::portIn(com1 + 5) & 0x60, 0x00) << "the byte waits in the THR";
    server->write(comPort(109, {}));
    ASSERT_TRUE(waitFor([&] {
        server->pump();
        return server->data == "a";
    }));
    for (char c : std::string("bc\xff")) sendByte(com1, static_cast<std::uint8_t>(c));
    ASSERT_TRUE(waitFor([&] {
        server->pump();
        return server->data.size() >= 4;
    }));
    EXPECT_EQ(server->data, "abc\xff") << "FFh doubled on the wire, taken once by the server";
    EXPECT_TRUE(waitFor([] { return (pc::portIn(com1 + 5) & 0x60) == 0x60; }))
        << "the transmitter is empty again once the server has every byte";
}

// The line changes nothing of what the UART does with the bytes: received ones are masked to
// the word length, and with --pace=baud they go out no faster than the programmed rate.
TEST_F(FakeServerLine, WordLengthAndPacingAsOnEveryLine) {
    cfg.paceBaud = true;
    connect();
    program(com1, 12, 0x02, 0x00, 0x03);  // 9600 baud, 7N1: 9 bits a byte
    server->write({0xC1, 0xFF, 0xFF});
    std::string got;
    ASSERT_TRUE(waitFor([&] {
        if ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
        return got.size() == 2;
    }));
    EXPECT_EQ(got, "\x41\x7f");
    const int count = 48;
    const std::int64_t start = m->now();
    for (int i = 0; i < count; ++i) sendByte(com1, static_cast<std::uint8_t>('a' + i % 26));
    // The last byte goes into the THR as the one before it leaves: a frame after each other.
    const double seconds = static_cast<double>(m->now() - start) / 1e9;
    const double expected = (count - 1) * 9 * 12 / 115200.0;
    EXPECT_NEAR(seconds, expected, expected * 0.05);
    ASSERT_TRUE(waitFor([&] {
        server->pump();
        return server->data.size() == static_cast<std::size_t>(count);
    }));
}

TEST_F(FakeServerLine, ARefusingServerCarriesBytesAndHearsNoPortCommands) {
    cfg.serialLog = dir / "serial.log";
    connect(false);
    program(com1, 48, 0x1B, 0x00, 0x03);
    server->write({'o', 'k', 0xFF, 0xFF});
    std::string got;
    ASSERT_TRUE(waitFor([&] {
        if ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
        return got.size() == 3;
    }));
    EXPECT_EQ(got, "ok\xff");
    sendByte(com1, 'x');
    ASSERT_TRUE(waitFor([&] {
        server->pump();
        return server->data == "x";
    }));
    EXPECT_TRUE(server->commands.empty());
    m->shutdown();
    const std::string log = testing_support::readFile(dir / "serial.log");
    const std::string note = "03f8 rfc2217: the server refuses COM-PORT-OPTION";
    ASSERT_NE(log.find(note), std::string::npos) << log;
    EXPECT_EQ(log.find(note, log.find(note) + 1), std::string::npos) << "one note";
}

TEST_F(FakeServerLine, PlainTelnetOffersNoComPortAndReachesIpv6) {
    if (FakeServer(true).port() == 0) GTEST_SKIP() << "no IPv6 loopback";
    connect(false, "telnet", true);
    program(com1, 12, 0x03, 0x00, 0x03);
    sendByte(com1, 0xFF);
    sendByte(com1, '\r');
    ASSERT_TRUE(waitFor([&] {
        server->pump();
        return server->data.size() >= 2;
    }));
    EXPECT_EQ(server->data, "\xff\r") << "no CR NUL in binary";
    EXPECT_TRUE(server->commands.empty());
}

TEST_F(FakeServerLine, ReconnectsAndSendsTheSettingsAgain) {
    connect();
    program(com1, 48, 0x03, 0x00, 0x03);
    ASSERT_TRUE(waitForCommand(1, {0, 0, 9, 0x60}));
    server->hangUp();
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) == 0; })) << "DCD drops";
    ASSERT_TRUE(server->accept());
    server->commands.clear();
    ASSERT_TRUE(waitForCommand(1, {0, 0, 9, 0x60}));
    ASSERT_TRUE(waitForCommand(5, {8}));
    ASSERT_TRUE(waitForCommand(5, {11}));
}

struct BadEndpoint {
    const char* endpoint;
    const char* mentions;
};

class BadEndpoints : public ::testing::TestWithParam<BadEndpoint> {};

TEST_P(BadEndpoints, NameWhatIsWrong) {
    try {
        machine::openEndpoint(GetParam().endpoint, com1, "--uart=3f8", "/nonexistent");
        FAIL() << "no error";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(e.message.find(GetParam().mentions), std::string::npos) << e.message;
        EXPECT_EQ(e.message.rfind("--uart=3f8: ", 0), 0u) << e.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadEndpoints,
                         ::testing::Values(BadEndpoint{"rfc2217:", "expected rfc2217:HOST:PORT"},
                                           BadEndpoint{"rfc2217:host", "rfc2217:HOST:PORT"},
                                           BadEndpoint{"rfc2217:host:0", "port 0 is out of range"},
                                           BadEndpoint{"telnet:host:x", "'x' is not a port number"},
                                           BadEndpoint{"rfc2217:no.such.host.invalid:7000",
                                                       "cannot find no.such.host.invalid"}));

}  // namespace
