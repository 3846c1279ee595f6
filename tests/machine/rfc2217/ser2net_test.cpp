// The rfc2217: and telnet: lines against a real ser2net whose device is a socat pty pair: the
// UART's speed and frame on the device, every byte value both ways, ser2net going away and
// coming back, and a ser2net that does not speak COM-PORT-OPTION.
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "tests/machine/rfc2217/rfc2217_fixture.h"

using namespace rfc2217_test;

namespace {

class Ser2netLine : public serial_test::SerialMachine {
  protected:
    void start(bool rfc2217 = true, const std::string& kind = "rfc2217") {
        ASSERT_TRUE(haveSer2net()) << "ser2net is not installed (./do build installs it)";
        cfg.serialLog = dir / "serial.log";
        server = std::make_unique<Ser2net>(dir.path(), rfc2217);
        ASSERT_TRUE(server->start()) << "ser2net or socat did not start";
        make({"3f8=" + kind + ":127.0.0.1:" + std::to_string(server->port())});
    }
    void TearDown() override {
        SerialMachine::TearDown();
        server.reset();
    }
    // The device's settings as stty shows them, once they hold the word wanted (host time).
    // A server that closed a connection soon after taking it is dialled again after 1, 2, 4 … s:
    // a restarted ser2net on a loaded machine may take two of those turns.
    bool deviceShows(const std::string& word) {
        return waitFor(
            [&] {
                const std::string s = " " + server->deviceSettings() + " ";
                return s.find(" " + word + " ") != std::string::npos;
            },
            20.0);
    }
    // Sends as a driver that does not look at the modem lines: THRE, then the THR. A pty behind
    // ser2net has none, and ser2net reports them all off.
    static void put(std::uint8_t b) {
        while ((pc::portIn(com1 + 5) & 0x20) == 0) {
        }
        pc::portOut(com1, b);
    }
    // Whether the serial log comes to hold text (it is written out twice a second).
    bool logShows(const std::string& text) {
        return waitFor([&] {
            return testing_support::readFile(dir / "serial.log").find(text) != std::string::npos;
        });
    }
    std::string log() {
        m->shutdown();
        return testing_support::readFile(dir / "serial.log");
    }
    std::unique_ptr<Ser2net> server;
};

struct LineCase {
    const char* name;
    std::uint16_t divisor;
    std::uint8_t lcr;
    // Words of stty -a on the device. A pty keeps the speed, the stop bits and the parity's
    // sense, but always reads as eight bits without parity: those are in the server's answers.
    std::vector<std::string> stty;
    std::vector<std::string> notes;  // what the serial log says ser2net set
};

const std::vector<LineCase> lineCases = {
    {"At2400With8N1",
     48,
     0x03,
     {"speed 2400 baud;", "-cstopb", "-cmspar"},
     {"server set 2400 baud", "server set 8 data bits", "server set parity none",
      "server set 1 stop bit"}},
    {"At9600With7E2",
     12,
     0x1E,
     {"speed 9600 baud;", "-parodd", "cstopb"},
     {"server set 9600 baud", "server set 7 data bits", "server set parity even",
      "server set 2 stop bits"}},
    {"At1200With8Odd",
     96,
     0x0B,
     {"speed 1200 baud;", "parodd", "-cmspar"},
     {"server set 1200 baud", "server set parity odd"}},
    {"At4800With8Mark",
     24,
     0x2B,
     {"speed 4800 baud;", "parodd", "cmspar"},
     {"server set 4800 baud", "server set parity mark"}},
    {"At38400With6Space",
     3,
     0x39,
     {"speed 38400 baud;", "-parodd", "cmspar"},
     {"server set 38400 baud", "server set 6 data bits", "server set parity space"}},
};

class Ser2netSettings : public Ser2netLine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Ser2netSettings, ReachTheDeviceAndTheServersAnswersAreLogged) {
    start();
    const LineCase& c = GetParam();
    program(com1, c.divisor, c.lcr, 0x00, 0x03);
    for (const std::string& w : c.stty)
        ASSERT_TRUE(deviceShows(w)) << w << " in " << server->deviceSettings();
    for (const std::string& n : c.notes) {
        EXPECT_TRUE(logShows("03f8 rfc2217: " + n))
            << n << "\n"
            << testing_support::readFile(dir / "serial.log");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Ser2netSettings, ::testing::ValuesIn(lineCases),
                         [](const auto& p) { return std::string(p.param.name); });

std::string everyByteValue(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Reads count bytes from the non-blocking fd, giving up after seconds without any.
std::string readAll(int fd, std::size_t count) {
    std::string got;
    char buf[65536];
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Bytes of every value both ways, FFh (Telnet's IAC) among them, byte for byte.
void bothWays(int peer, std::size_t size, const std::function<void(std::uint8_t)>& put) {
    const std::string stream = everyByteValue(size);
    std::thread writer([&] { writeAll(peer, stream); });
    std::string got;
    got.reserve(size);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < size && std::chrono::steady_clock::now() < until) {
        if ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
    }
    writer.join();
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == stream) << "device to UART";

    std::string back;
    std::thread reader([&] { back = readAll(peer, size); });
    for (char c : stream) put(static_cast<std::uint8_t>(c));
    reader.join();
    EXPECT_EQ(back.size(), size);
    EXPECT_TRUE(back == stream) << "UART to device";
}

TEST_F(Ser2netLine, AMegabyteOfEveryByteValueBothWays) {
    start();
    program(com1, 1, 0x03, 0x00, 0x03);
    ASSERT_TRUE(deviceShows("115200"));
    bothWays(server->peer(), 1 << 20, put);
}

TEST_F(Ser2netLine, RestartedServerIsReachedAgainAndHearsTheSettings) {
    start();
    program(com1, 48, 0x03, 0x00, 0x03);
    ASSERT_TRUE(deviceShows("2400"));
    server->stop();
    server->setDeviceSpeed(4800);
    ASSERT_TRUE(deviceShows("4800"));
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(deviceShows("2400")) << "the settings again on the new connection";
    put('k');
    EXPECT_EQ(readAll(server->peer(), 1), "k");
    const std::string text = log();
    const std::string note = "03f8 rfc2217: server set 2400 baud";
    const auto first = text.find(note);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(note, first + 1), std::string::npos) << "answered twice\n" << text;
}

TEST_F(Ser2netLine, APlainTelnetServerStillCarriesTheBytes) {
    start(false);
    program(com1, 12, 0x03, 0x00, 0x03);
    bothWays(server->peer(), 4096, put);
    const std::string text = log();
    const std::string note = "03f8 rfc2217: the server refuses COM-PORT-OPTION";
    const auto first = text.find(note);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(note, first + 1), std::string::npos) << "one note\n" << text;
    EXPECT_EQ(text.find("server set"), std::string::npos) << text;
}

TEST_F(Ser2netLine, TelnetLineCarriesTheBytesAndLeavesTheDeviceAlone) {
    start(false, "telnet");
    program(com1, 48, 0x03, 0x00, 0x03);
    bothWays(server->peer(), 4096, put);
    EXPECT_NE(server->deviceSettings().find("speed 19200 baud"), std::string::npos)
        << "ser2net's own 19200, not the UART's 2400";
}

// serterm itself, its port programmed in its editor: the baud rate chosen there is the device's
// while serterm shows the device's bytes in its terminal.
TEST(Ser2netSerterm, EditorBaudRatesReachTheDevice) {
    ASSERT_TRUE(haveSer2net()) << "ser2net is not installed (./do build installs it)";
    struct Case {
        const char* speed;
        const char* editorKeys;
    };
    for (const Case& c : {Case{"speed 2400 baud;", ""}, Case{"speed 9600 baud;", "Right Right"}}) {
        testing_support::TempDir dir;
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);  // the other UARTs' pty links
        Ser2net server(dir.path(), true);
        ASSERT_TRUE(server.start());
        // Port 0 programmed in the editor, then its terminal until the device's word is shown.
        testing_support::writeFile(dir / "keys", std::string("Enter Enter Enter ") + c.editorKeys +
                                                     " Enter Esc Esc Right Enter Enter "
                                                     "until \"ready\" 20 snap s");
        std::filesystem::create_directories(dir / "c");
        int code = -1;
        std::string err;
        std::thread serterm([&] {
            code = testing_support::runBinary(
                "serterm",
                {"--display=headless",
                 "--uart=3f8=rfc2217:127.0.0.1:" + std::to_string(server.port()),
                 "--drive-c=" + (dir / "c").string(), "--keys=" + (dir / "keys").string(),
                 "--snap-dir=" + dir.path().string()},
                &err);
        });
        const bool reached = testing_support::waitFor(
            [&] {
                return (" " + server.deviceSettings()).find(" " + std::string(c.speed)) !=
                       std::string::npos;
            },
            std::chrono::seconds(10));
        writeAll(server.peer(), "ready");
        serterm.join();
        EXPECT_TRUE(reached) << c.speed << " in " << server.deviceSettings();
        EXPECT_EQ(code, 0) << err;
        testing_support::RunResult r;
        r.snapDir = dir.path();
        EXPECT_EQ(r.cells("s", 1, 0, 5), "ready") << c.speed;
    }
}

}  // namespace
