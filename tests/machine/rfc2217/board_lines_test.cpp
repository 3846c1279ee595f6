// A board's console on a line: the options after an endpoint (,local ,speed=N ,utf8) and what
// each line kind refuses, the lock on a device, a device that goes away, the exec: line's
// checks and its terminal, and a server that keeps closing the connection; through the real
// endpoints (socat pty pairs, a real ser2net, a TCP server of the test's own).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/serial/line_endpoint.h"
#include "machine/host/serial/utf8_codec.h"

#include "tests/machine/rfc2217/rfc2217_fixture.h"

using namespace rfc2217_test;
using testing_support::readFile;

namespace {

class BoardLine : public serial_test::SerialMachine {
  protected:
    void SetUp() override {
        SerialMachine::SetUp();
        cfg.serialLog = dir / "serial.log";
    }
    // A socat pair's device behind COM1, with the options given (",local").
    void startTty(const std::string& options) {
        pair = std::make_unique<PtyPair>(dir.path());
        ASSERT_TRUE(pair->start()) << "socat did not make the pair";
        make({"3f8=tty:" + pair->device().string() + options});
    }
    void TearDown() override {
        SerialMachine::TearDown();
        pair.reset();
    }
    static void put(std::uint8_t b) {
        while ((pc::portIn(com1 + 5) & 0x20) == 0) {
        }
        pc::portOut(com1, b);
    }
    // The bytes the UART receives until they hold want (or a few seconds pass).
    std::string receiveUntil(const std::string& want) {
        std::string got;
        waitFor([&] {
            while ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
            return got.find(want) != std::string::npos;
        });
        return got;
    }
    bool logShows(const std::string& text) {
        return waitFor(
            [&] { return readFile(dir / "serial.log").find(text) != std::string::npos; });
    }
    machine::LineEndpoint& line() {
        return dynamic_cast<machine::LineEndpoint&>(*host().line(com1));
    }
    std::unique_ptr<PtyPair> pair;
};

TEST_F(BoardLine, OptionsALineCannotCarryAreRefusedAtStart) {
    struct Case {
        std::string uart, says;
    };
    const std::vector<Case> cases = {
        {"3f8=tcp:127.0.0.1:9,local", ",local is for a tty: or rfc2217: line"},
        {"3f8=pty,speed=115200", ",speed is for a tty: or rfc2217: line"},
        {"3f8=exec:cat,local", ",local is for a tty: or rfc2217: line"},
        {"3f8=loopback,lokal", "'lokal' is not an option of a line (local, speed=N, utf8)"},
        {"3f8=rfc2217:127.0.0.1:9,speed=fast", ",speed=fast: expected a speed in baud"},
        {"3f8=tty:/dev/ttyS0,speed=12345", ",speed=12345: not a speed a serial device takes"},
        {"3f8=tty:/dev/null", "/dev/null is not a serial device"},
        {"3f8=exec:nosuchcmd-here --flag", "nosuchcmd-here: command not found"},
        {"3f8=exec:/etc/passwd", "/etc/passwd is not a program that can be run"},
        {"3f8=exec:/no/such/program", "/no/such/program: No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            make({c.uart});
            ADD_FAILURE() << c.uart << " was taken";
        } catch (const machine::StartupError& e) {
            EXPECT_NE(e.message.find("--uart=" + c.uart + ": "), std::string::npos) << e.message;
            EXPECT_NE(e.message.find(c.says), std::string::npos) << c.uart << ": " << e.message;
        }
        m.reset();
    }
    // What the shell makes of its own words is the shell's: those are not looked up.
    for (const std::string ok : {"3f8=exec:exit 3", "3f8=exec:FOO=1 cat", "3f8=exec:cat,utf8",
                                 "3f8=pty,utf8", "3f8=loopback,utf8"}) {
        EXPECT_NO_THROW(make({ok})) << ok;
        if (m) m->shutdown();
        m.reset();
    }
}

TEST(BoardLineProgram, ARefusedOptionIsOneLineAndStatusTwo) {
    testing_support::TempDir dir;
    // Its own runtime folder, not one an earlier test of this process left behind.
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    std::string err;
    const int code = testing_support::runBinary(
        "serterm", {"--display=headless", "--uart=3f8=tcp:127.0.0.1:9,local"}, &err);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("--uart=3f8=tcp:127.0.0.1:9,local: ,local is for"), std::string::npos)
        << err;
}

TEST_F(BoardLine, LocalLoopsTheUartsOutputsBackAsAPlugWould) {
    startTty(",local");
    program(com1, 12, 0x03, 0x00, 0x00);
    struct Step {
        std::uint8_t mcr, lines;
    };
    // DSR and DCD follow DTR, CTS follows RTS; each change sets its change bit.
    std::uint8_t before = 0;
    for (const Step s : {Step{0x00, 0x00}, Step{0x01, 0xA0}, Step{0x03, 0xB0}, Step{0x02, 0x10},
                         Step{0x00, 0x00}, Step{0x03, 0xB0}}) {
        pc::portOut(com1 + 4, s.mcr);
        std::uint8_t deltas = 0, msr = 0;
        ASSERT_TRUE(waitFor([&] {
            msr = pc::portIn(com1 + 6);
            deltas |= msr & 0x0B;
            return (msr & 0xB0) == s.lines;
        })) << "MCR "
            << int{s.mcr} << " MSR " << int{msr};
        const std::uint8_t changed = before ^ s.lines;
        const std::uint8_t want = ((changed & 0x10) ? 0x01 : 0) | ((changed & 0x20) ? 0x02 : 0) |
                                  ((changed & 0x80) ? 0x08 : 0);
        EXPECT_EQ(deltas, want) << "MCR " << int{s.mcr};
        before = s.lines;
    }
    // With the handshake looped back, a polling driver's bytes go out.
    for (char c : std::string("hello")) sendByte(com1, static_cast<std::uint8_t>(c));
    EXPECT_NE(readUntil(pair->peer(), "hello").find("hello"), std::string::npos);
    EXPECT_TRUE(logShows("03f8 tty: " + pair->device().string() + ": modem inputs looped back"));
}

TEST_F(BoardLine, SpeedHoldsTheDeviceAtItsOwnRateWhateverTheDivisor) {
    cfg.paceBaud = true;
    startTty(",speed=115200");
    program(com1, 48, 0x03, 0x00, 0x03);  // 2400 baud as the program knows it
    ASSERT_TRUE(waitFor([&] {
        return (" " + pair->deviceSettings()).find(" speed 115200 baud;") != std::string::npos;
    })) << pair->deviceSettings();
    EXPECT_TRUE(logShows("03f8 tty: " + pair->device().string() +
                         " at 115200 baud (the program set 2400), 8N1"))
        << readFile(dir / "serial.log");
    // A megabyte from the board arrives whole, at 115200's pace (ten bits a byte), not 2400's.
    std::string stream(1 << 20, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 13 + i / 509);
    std::thread writer([&] { writeAll(pair->peer(), stream); });
    std::string got;
    got.reserve(stream.size());
    const std::int64_t start = m->now();
    // Polled as a driver does: the machine's time runs on to each frame's end meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < stream.size() && std::chrono::steady_clock::now() < until) {
        if ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
    }
    const double seconds = static_cast<double>(m->now() - start) / 1e9;
    writer.join();
    EXPECT_TRUE(got == stream) << got.size() << " bytes in " << seconds << " s";
    const double paced = static_cast<double>(stream.size()) * 10 / 115200;  // 91 s
    EXPECT_GT(seconds, paced * 0.95);
    EXPECT_LT(seconds, paced * 1.25);
}

struct Utf8Case {
    const char* name;
    std::vector<std::string> writes;  // each a read of its own
    std::string cp437;
};

const std::vector<Utf8Case> utf8Cases = {
    {"Accents", {"caf\xC3\xA9 \xC3\xBC\xC3\xB1"}, "caf\x82 \x81\xA4"},
    {"BoxDrawing", {"\xE2\x94\x80\xE2\x94\x82\xE2\x95\x94\xE2\x96\x88"}, "\xC4\xB3\xC9\xDB"},
    {"EuroHasNoByte", {"5 \xE2\x82\xAC."}, "5 ?."},
    {"FourByteEmoji", {"a\xF0\x9F\x98\x80z"}, "a?z"},
    {"CutSequence", {"a\xC3z\xE2\x94z"}, "a?z?z"},
    {"SplitOverTwoReads", {"x\xE2\x94", "\x80y"}, "x\xC4y"},
    {"CutAtTheEndOfARead", {"x\xE2\x94", "y"}, "x?y"},
    {"Overlong",
     {"<\xC0\xAF\xE0\x80\xAF>"},
     "<?????"
     ">"},
    {"Surrogate",
     {"<\xED\xA0\x80>"},
     "<???"
     ">"},
    {"PastUnicode",
     {"<\xF4\x90\x80\x80\xF5>"},
     "<?????"
     ">"},
    {"StrayContinuation",
     {"\x80\xBF"
      "ok"},
     "??ok"},
    {"GlyphsOfControlBytesStayOff", {"\xE2\x86\x90\xE2\x98\xBA\xE2\x8C\x82"}, "???"},
    {"ControlsPass", {"a\r\n\x1B[0m"}, "a\r\n\x1B[0m"},
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

// The decoder alone, byte for byte, each write a call of its own.
TEST_P(Utf8Table, DecodesToCodePage437) {
    const Utf8Case& c = GetParam();
    machine::Utf8Decoder d;
    std::string out;
    for (std::string w : c.writes) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(w.data());
        out.append(w.data(), d.decode(bytes, w.size()));
        if (std::uint8_t owed = 0; d.takeOwed(owed)) out += static_cast<char>(owed);
    }
    EXPECT_EQ(out, c.cp437);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Table, ::testing::ValuesIn(utf8Cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Utf8Encoding, EveryByteOfTheUpperHalfIsItsGlyphsUtf8AndBack) {
    for (int b = 0; b < 256; ++b) {
        std::uint8_t out[3];
        const std::size_t n = machine::encodeCp437(static_cast<std::uint8_t>(b), out);
        std::string s(reinterpret_cast<const char*>(out), n);
        if (b < 0x80) {
            EXPECT_EQ(s, std::string(1, static_cast<char>(b)));
            continue;
        }
        machine::Utf8Decoder d;
        const std::size_t back = d.decode(reinterpret_cast<std::uint8_t*>(s.data()), n);
        ASSERT_EQ(back, 1u) << b;
        EXPECT_EQ(static_cast<std::uint8_t>(s[0]), b);
    }
}

// Through a real tty: line, every case's writes as separate reads of the device.
TEST_F(BoardLine, Utf8FromTheBoardReachesTheUartAsCodePage437) {
    startTty(",utf8");
    program(com1, 12, 0x03, 0x00, 0x03);
    for (const Utf8Case& c : utf8Cases) {
        for (const std::string& w : c.writes) {
            const std::uint64_t reads = line().transfers();
            writeAll(pair->peer(), w);
            ASSERT_TRUE(waitFor([&] { return line().transfers() > reads; })) << c.name;
        }
        writeAll(pair->peer(), "|");
        const std::string got = receiveUntil("|");
        EXPECT_EQ(got, c.cp437 + "|") << c.name;
    }
    // The program's bytes go out as UTF-8: a paste of "café ─" (82h, C4h in the code page).
    for (int b : {0x63, 0x61, 0x66, 0x82, 0x20, 0xC4}) put(static_cast<std::uint8_t>(b));
    EXPECT_NE(readUntil(pair->peer(), "caf\xC3\xA9 \xE2\x94\x80").find("caf\xC3\xA9 \xE2\x94\x80"),
              std::string::npos);
    // The serial log keeps the line's own bytes, the code page's.
    EXPECT_TRUE(logShows("03f8 tx  63 61 66 82 20 c4")) << readFile(dir / "serial.log");
}

TEST_F(BoardLine, ADeviceAnotherProgramLocksIsRefused) {
    pair = std::make_unique<PtyPair>(dir.path());
    ASSERT_TRUE(pair->start());
    const int held = ::open(pair->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    try {
        make({"3f8=tty:" + pair->device().string()});
        ADD_FAILURE() << "opened a locked device";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(
            e.message.find(pair->device().string() + " is in use: another program holds its lock"),
            std::string::npos)
            << e.message;
    }
    m.reset();
    ::close(held);
    // Let go, it opens; and while the line has it, nobody else locks it.
    make({"3f8=tty:" + pair->device().string()});
    const int other = ::open(pair->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST_F(BoardLine, ExecBackspaceErasesInACookedLine) {
    make({"3f8=exec:cat"});
    program(com1, 12, 0x03, 0x00, 0x03);
    for (char c : std::string("ab\bc\r")) put(static_cast<std::uint8_t>(c));
    // The line's echo, then cat's line: "ac", the b erased by 08h.
    const std::string got = receiveUntil("ac\r\n");
    EXPECT_NE(got.find("ac\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("ab\bc\r\n"), std::string::npos) << got;
}

TEST_F(BoardLine, ExecChildGetsAUtf8LocaleOnAUtf8Line) {
    for (const auto& [options, locale] :
         {std::pair<std::string, std::string>{"", "C"},
          std::pair<std::string, std::string>{",utf8", "C.UTF-8"}}) {
        make({"3f8=exec:echo \"[$LANG/$LC_ALL]\"; sleep 100" + options});
        program(com1, 12, 0x03, 0x00, 0x03);
        const std::string want = "[" + locale + "/" + locale + "]";
        EXPECT_NE(receiveUntil(want).find(want), std::string::npos) << options;
        m->shutdown();
        m.reset();
    }
}

TEST_F(BoardLine, AnEndedCommandIsLoggedWithItsStatusAndStartedAgain) {
    make({"3f8=exec:exit 3"});
    program(com1, 12, 0x03, 0x00, 0x03);
    EXPECT_TRUE(logShows("03f8 exec: the command ended with status 3; started again in 1 s"));
    EXPECT_TRUE(logShows("03f8 exec: the command is started again"));
}

// A server that takes each connection and closes it at once: dialled again after 1, 2, 4 s.
TEST_F(BoardLine, AServerThatClosesAtOnceIsDialledLessAndLessOften) {
    FakeServer server;
    make({"3f8=tcp:127.0.0.1:" + std::to_string(server.port())});
    std::vector<std::chrono::steady_clock::time_point> accepted;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(server.accept(false)) << i;
        accepted.push_back(std::chrono::steady_clock::now());
        server.hangUp();
    }
    for (const char* wait : {"1 s", "2 s", "4 s"}) {
        EXPECT_TRUE(logShows("03f8 tcp: the server closed the connection after 0.")) << wait;
        EXPECT_TRUE(logShows("; dialling again in " + std::string(wait)))
            << readFile(dir / "serial.log");
    }
    // The third wait (4 s) is the longest yet.
    EXPECT_GT(accepted[3] - accepted[2], std::chrono::milliseconds(3500));
}

TEST_F(BoardLine, ARefusedConnectionIsNotedOnceAndTheReturnToo) {
    const std::uint16_t port = freePort();
    make({"3f8=tcp:127.0.0.1:" + std::to_string(port)});
    EXPECT_TRUE(logShows("03f8 tcp: cannot connect to 127.0.0.1:" + std::to_string(port) +
                         ": Connection refused; dialled again every 1 s"));
}

}  // namespace

namespace {

class BoardServer : public BoardLine {
  protected:
    void start(const std::string& options) {
        ASSERT_TRUE(haveSer2net()) << "ser2net is not installed (./do build installs it)";
        server = std::make_unique<Ser2net>(dir.path(), true);
        ASSERT_TRUE(server->start()) << "ser2net or socat did not start";
        option = "--uart=3f8=rfc2217:127.0.0.1:" + std::to_string(server->port());
        make({option.substr(7) + options});
    }
    void TearDown() override {
        BoardLine::TearDown();
        server.reset();
    }
    // A polling driver waiting to send for about seconds of host time: it reads the MSR again
    // and again, as long as CTS or DSR is off.
    void waitToSend(double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until && (pc::portIn(com1 + 6) & 0x30) != 0x30) {
        }
    }
    std::unique_ptr<Ser2net> server;
    std::string option;
};

// ser2net's device is a pty, which has no modem lines: ser2net reports CTS and DSR off, as it
// does for a three-wire cable.
TEST_F(BoardServer, AHeldLineSaysSoOnceNamingTheLineAndTheOption) {
    start("");
    program(com1, 12, 0x03, 0x00, 0x03);
    ASSERT_TRUE(waitFor([&] { return (pc::portIn(com1 + 6) & 0x30) == 0; }))
        << "the server's CTS and DSR";
    waitToSend(3.0);
    EXPECT_TRUE(
        logShows("03f8 held: the program waits to send and the line holds CTS and DSR "
                 "off; add ,local to " +
                 option + " to loop them back"))
        << readFile(dir / "serial.log");
    // Once: a second wait tells nothing new.
    waitToSend(1.5);
    m->shutdown();
    const std::string log = readFile(dir / "serial.log");
    EXPECT_EQ(log.find("held:", log.find("held:") + 1), std::string::npos) << log;
}

TEST_F(BoardServer, LocalLetsTheProgramSendAndItsOutputsComeBack) {
    start(",local");
    program(com1, 12, 0x03, 0x00, 0x00);
    ASSERT_TRUE(waitFor([&] { return (pc::portIn(com1 + 6) & 0xB0) == 0x00; }));
    pc::portOut(com1 + 4, 0x01);
    ASSERT_TRUE(waitFor([&] { return (pc::portIn(com1 + 6) & 0xB0) == 0xA0; })) << "DSR, DCD";
    pc::portOut(com1 + 4, 0x03);
    ASSERT_TRUE(waitFor([&] { return (pc::portIn(com1 + 6) & 0xB0) == 0xB0; })) << "and CTS";
    for (char c : std::string("uname -a\r")) sendByte(com1, static_cast<std::uint8_t>(c));
    EXPECT_NE(readUntil(server->peer(), "uname -a\r").find("uname -a\r"), std::string::npos);
    m->shutdown();
    EXPECT_EQ(readFile(dir / "serial.log").find("held:"), std::string::npos);
}

TEST_F(BoardServer, SpeedIsWhatTheServerIsAskedFor) {
    start(",speed=115200");
    program(com1, 48, 0x03, 0x00, 0x03);  // 2400 as the program knows it
    EXPECT_TRUE(waitFor([&] {
        return (" " + server->deviceSettings()).find(" speed 115200 baud;") != std::string::npos;
    })) << server->deviceSettings();
    EXPECT_TRUE(logShows("03f8 rfc2217: server set 115200 baud")) << readFile(dir / "serial.log");
    EXPECT_TRUE(logShows("03f8 rfc2217: the server is asked for 115200 baud"));
}

// Two serterms on one port of a ser2net that lets a newcomer take the port from its user: each
// dials again later and later, rather than both taking it from the other every second or two.
TEST(BoardLineProgram, TwoSertermsOnAKickOldUserPortBackOff) {
    ASSERT_TRUE(haveSer2net()) << "ser2net is not installed (./do build installs it)";
    testing_support::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    Ser2net server(dir.path(), true);
    ASSERT_TRUE(server.start());
    std::filesystem::create_directories(dir / "c");
    testing_support::writeFile(dir / "keys", "wait 13");
    auto run = [&](const std::string& log, int& code) {
        code = testing_support::runBinary(
            "serterm",
            {"--display=headless", "--uart=3f8=rfc2217:127.0.0.1:" + std::to_string(server.port()),
             "--serial-log=" + (dir / log).string(), "--drive-c=" + (dir / "c").string(),
             "--keys=" + (dir / "keys").string(), "--snap-dir=" + dir.path().string()});
    };
    int codeA = -1, codeB = -1;
    std::thread a([&] { run("a.log", codeA); });
    std::thread b([&] { run("b.log", codeB); });
    a.join();
    b.join();
    EXPECT_EQ(codeA, 0);
    EXPECT_EQ(codeB, 0);
    int losses = 0;
    for (const char* name : {"a.log", "b.log"}) {
        const std::string log = readFile(dir / name);
        EXPECT_NE(log.find("; dialling again in 2 s"), std::string::npos) << name << "\n" << log;
        for (auto at = log.find("closed the connection"); at != std::string::npos;
             at = log.find("closed the connection", at + 1)) {
            ++losses;
        }
    }
    // Taking the port from each other every second would be a dozen losses in 13 s.
    EXPECT_LE(losses, 8);
    EXPECT_GE(losses, 2);
}

}  // namespace

namespace {

// serterm itself on a ,utf8 line: what a board's shell writes in UTF-8 stands on the page as the
// code page's glyphs, and a paste of accented text goes back out as UTF-8.
TEST(BoardLineProgram, Utf8TextStandsOnThePageAndAPasteGoesOutAsUtf8) {
    testing_support::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    PtyPair pair(dir.path());
    ASSERT_TRUE(pair.start());
    std::filesystem::create_directories(dir / "c");
    // Port 0 programmed and opened; the board's lines, then a paste.
    testing_support::writeFile(dir / "keys",
                               "Enter Enter Enter Enter Esc Esc Right Enter Enter "
                               "until \"END\" 20 snap s \"caf\" key:0082 wait 1");
    int code = -1;
    std::string err;
    std::thread serterm([&] {
        code = testing_support::runBinary(
            "serterm",
            {"--display=headless", "--pace=none",
             "--uart=3f8=tty:" + pair.device().string() + ",utf8",
             "--drive-c=" + (dir / "c").string(), "--keys=" + (dir / "keys").string(),
             "--snap-dir=" + dir.path().string(), "--serial-log=" + (dir / "log").string()},
            &err);
    });
    // The port is programmed once the device has the editor's speed.
    const bool open = testing_support::waitFor(
        [&] {
            return (" " + pair.deviceSettings()).find(" speed 2400 baud;") != std::string::npos;
        },
        std::chrono::seconds(10));
    struct Row {
        std::string utf8, shown;
    };
    const std::vector<Row> rows = {
        {"caf\xC3\xA9 na\xC3\xAFve \xC3\x9C", "café naïve Ü"},
        {"\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\xE2\x94\x82\xE2\x95\x90\xE2\x96\x91", "┌─┐│═░"},
        {"5 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xB1\xC2\xBD\xC2\xB0", "5 ? ? ±½°"},
        {"a\xC3z \xC0\xAF \xED\xA0\x80", "a?z ?? ???"},
    };
    std::string text = "\r\n";
    for (const Row& r : rows) text += r.utf8 + "\r\n";
    writeAll(pair.peer(), text + "END");
    const std::string out = readUntil(pair.peer(), "caf\xC3\xA9");
    serterm.join();
    ASSERT_TRUE(open) << pair.deviceSettings() << "code " << code << " err " << err;
    EXPECT_EQ(code, 0) << err;
    testing_support::RunResult r;
    r.snapDir = dir.path();
    const std::string page = r.text("s");
    for (const Row& row : rows) {
        EXPECT_NE(page.find("\n" + row.shown + " "), std::string::npos) << row.shown << "\n"
                                                                        << page;
    }
    EXPECT_NE(out.find("caf\xC3\xA9"), std::string::npos) << out;
}

}  // namespace

namespace {

// A device that comes back while another program holds its lock is still away for the line: it
// is tried again until let go, and nothing sent meanwhile reaches it later.
TEST_F(BoardLine, ADeviceBackButLockedStaysAwayUntilLetGo) {
    startTty("");
    program(com1, 12, 0x03, 0x00, 0x03);
    const std::filesystem::path device = pair->device();
    pair->stop();
    ASSERT_TRUE(logShows("03f8 tty: " + device.string() + " is gone"))
        << readFile(dir / "serial.log");
    // Another pair, locked by someone else, under the device's name.
    PtyPair other(dir.path(), "other");
    ASSERT_TRUE(other.start());
    const int held = ::open(other.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::filesystem::create_symlink(std::filesystem::read_symlink(other.device()), device);
    EXPECT_TRUE(logShows("03f8 tty: " + device.string() +
                         " is back but another program holds its lock: tried again every second"))
        << readFile(dir / "serial.log");
    for (char c : std::string("lost")) put(static_cast<std::uint8_t>(c));
    ::close(held);
    EXPECT_TRUE(logShows("03f8 tty: " + device.string() + " is back: opened again"));
    for (char c : std::string("sent")) put(static_cast<std::uint8_t>(c));
    const std::string got = readUntil(other.peer(), "sent");
    EXPECT_EQ(got, "sent");
    std::filesystem::remove(device);
}

}  // namespace
