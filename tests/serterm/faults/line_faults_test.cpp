// serterm's terminal while its far end fails: a pty peer that closes in the middle of a stream and
// comes back, a serial device that is unplugged and plugged in again (a link to a pty that goes
// away and is made again, as a USB adapter's device node does), a TCP peer that resets the
// connection. Only the serial device has modem lines: on the others CTS and DSR stay on and DCD
// tells whether the far end is there; what is typed while it is gone goes out, is lost and is
// counted in the serial log, and the program never waits on the line. The program runs on the host
// clock on a thread of its own, its keys typed through a display the test feeds; the test looks at
// the text page, at the UART's modem status and at what the far end got.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "machine/devices/serial_cards.h"
#include "machine/pc/machine.h"
#include "machine/pc/serial_host.h"
#include "machine/services.h"
#include "serterm/flow/program.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t com1 = 0x3F8;

// Keys typed by the test, and the last page the machine presented.
class FeedDisplay : public machine::Display {
  public:
    void present(const machine::ScreenView& view) override {
        std::lock_guard lock(mutex_);
        if (view.kind == machine::ScreenView::Kind::text && view.cells != nullptr) {
            page_.assign(reinterpret_cast<const char*>(view.cells), 4000);
        }
    }
    std::optional<machine::HostInput> pollInput() override {
        std::lock_guard lock(mutex_);
        if (keys_.empty()) return std::nullopt;
        machine::HostInput in{machine::HostInput::Kind::key, keys_.front()};
        keys_.pop_front();
        return in;
    }
    void type(std::uint16_t code) {
        std::lock_guard lock(mutex_);
        keys_.push_back(code);
    }
    void type(const std::string& text) {
        for (char c : text) type(static_cast<std::uint16_t>(static_cast<unsigned char>(c)));
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        std::string t;
        for (std::size_t i = 0; i < page_.size(); i += 2) {
            t += page_[i];
            if ((i / 2) % 80 == 79) t += '\n';
        }
        return t;
    }

  private:
    std::mutex mutex_;
    std::string page_;
    std::deque<std::uint16_t> keys_;
};

void writeAll(int fd, const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// What arrived on fd within the time, until want is in it.
std::string readUntil(int fd, const std::string& want, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = Clock::now() + limit;
    while (got.find(want) == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1 && (p.revents & POLLIN) != 0) {
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return got;
}

void makeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

// serterm on the host clock with COM1 on the endpoint given and every other UART on a loopback
// plug; port 0 opened at 9600 baud, then the terminal on it.
class LineFaults : public ::testing::Test {
  protected:
    void start(const std::string& endpoint) {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        cfg = headlessConfig(dir);
        cfg.virtualClock = false;
        cfg.serialCards = true;
        cfg.paceBaud = true;
        cfg.uarts = {"3f8=" + endpoint};
        cfg.serialLog = dir / "serial.log";
        for (std::uint16_t a : machine::uartAddresses()) {
            char binding[24];
            std::snprintf(binding, sizeof binding, "%x=loopback", a);
            if (a != com1) cfg.uarts.emplace_back(binding);
        }
        auto display = std::make_unique<FeedDisplay>();
        feed = display.get();
        m = std::make_unique<machine::Machine>(cfg, machine::linuxHost(), std::move(display));
        program = std::thread([this] { code = m->run(serterm::sertermMain); });
        for (std::uint16_t k : {pc::key::enter, pc::key::enter, pc::key::enter, pc::key::right,
                                pc::key::right, pc::key::enter, pc::key::esc, pc::key::esc,
                                pc::key::right, pc::key::enter, pc::key::enter}) {
            feed->type(k);
        }
        ASSERT_TRUE(screenShows("Terminal Emulator Version 1.0")) << feed->text();
    }
    // Leaves the terminal with F2 and the program with Esc: it must still answer its keys.
    void finish() {
        feed->type(pc::key::f2);
        ASSERT_TRUE(screenShows("Config    Telnet")) << "F2 left the terminal\n" << feed->text();
        feed->type(pc::key::esc);
        feed->type(pc::key::esc);
        program.join();
        EXPECT_EQ(code, 0);
        const std::uint8_t ier = host().cards().uart(com1)->interruptEnable();
        const std::uint8_t mcr = host().cards().uart(com1)->modemControl();
        EXPECT_EQ(ier, 0) << "the receive interrupt is off again";
        EXPECT_EQ(mcr & 0x08, 0) << "OUT2 is off again";
    }
    void TearDown() override {
        if (program.joinable()) {
            m->requestStop(0);
            program.join();
        }
        m.reset();
    }
    bool screenShows(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        return waitFor([&] { return feed->text().find(text) != std::string::npos; }, limit);
    }
    machine::SerialHost& host() { return *m->findDevice<machine::SerialHost>(); }
    // What COM1's line presents to the UART, as the modem status register's top bits: DCD (80h),
    // RI (40h), DSR (20h), CTS (10h).
    std::uint8_t modemStatus() {
        const machine::ModemInputs in = host().lineInputs(com1);
        return static_cast<std::uint8_t>((in.dcd ? 0x80 : 0) | (in.ri ? 0x40 : 0) |
                                         (in.dsr ? 0x20 : 0) | (in.cts ? 0x10 : 0));
    }
    // DCD: the far end is there. CTS and DSR are on whether it is or not.
    bool carrier() {
        const std::uint8_t msr = modemStatus();
        EXPECT_EQ(msr & 0x30, 0x30) << "CTS and DSR stay on";
        return (msr & 0x80) != 0;
    }
    bool farEndGone() {
        return waitFor([&] { return !carrier(); }, std::chrono::milliseconds(5000));
    }
    bool farEndThere() {
        return waitFor([&] { return carrier(); }, std::chrono::milliseconds(5000));
    }
    // The serial log, flushed at least twice a second, comes to hold text.
    bool logShows(const std::string& text) {
        return waitFor(
            [&] {
                std::error_code ec;
                return std::filesystem::exists(cfg.serialLog.value(), ec) &&
                       readFile(cfg.serialLog.value()).find(text) != std::string::npos;
            },
            std::chrono::milliseconds(5000));
    }
    // Typed while nobody is at the end of the line: the keys go out and are lost, the log counts
    // them, and the program goes on answering its keys (F2 leaves the terminal, Enter opens it).
    void typeIntoNothing(const std::string& text) {
        feed->type(text);
        EXPECT_TRUE(
            logShows("03f8 tx " + std::to_string(text.size()) + " bytes dropped: no far end"))
            << readFile(cfg.serialLog.value());
        feed->type(pc::key::f2);
        EXPECT_TRUE(screenShows("Config    Telnet")) << feed->text();
        feed->type(pc::key::enter);
        EXPECT_TRUE(screenShows("Terminal Emulator Version 1.0")) << feed->text();
    }

    TempDir dir;
    machine::MachineConfig cfg;
    std::unique_ptr<machine::Machine> m;
    FeedDisplay* feed = nullptr;
    std::thread program;
    int code = -1;
};

// Numbered lines, so that any byte lost or doubled shows on the page.
std::string lineText(int i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %04d", i);
    return line;
}
std::string numberedLines(int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) s += lineText(i) + "\r\n";
    return s;
}

TEST_F(LineFaults, PtyPeerClosesMidStreamAndComesBack) {
    start("pty");
    const std::filesystem::path link = dir / "serterm" / "uart-03f8";
    for (int round = 0; round < 2; ++round) {
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << "round " << round;
        makeRaw(fd);
        ASSERT_TRUE(farEndThere()) << "round " << round << ": the peer is there";
        // Typing goes out to whoever has the other side now.
        feed->type("hi" + std::to_string(round));
        EXPECT_NE(readUntil(fd, "hi" + std::to_string(round), std::chrono::seconds(5))
                      .find("hi" + std::to_string(round)),
                  std::string::npos)
            << "round " << round;
        // A stream longer than the page, cut off while it is still arriving: what was written
        // before the close is all shown, in order.
        const std::string stream = numberedLines(100 * round, 40);
        writeAll(fd, stream);
        ::close(fd);
        const std::string last = lineText(100 * round + 39);
        EXPECT_TRUE(screenShows(last, std::chrono::seconds(10))) << "round " << round << "\n"
                                                                 << feed->text();
        const std::string page = feed->text();
        // Row after row, each line followed by the next.
        for (int i = 100 * round + 16; i < 100 * round + 39; ++i) {
            EXPECT_NE(page.find(lineText(i) + std::string(71, ' ') + "\n" + lineText(i + 1)),
                      std::string::npos)
                << "round " << round << " line " << i << "\n"
                << page;
        }
        EXPECT_TRUE(farEndGone()) << "round " << round << ": DCD drops with the peer";
        typeIntoNothing(round == 0 ? "zz" : "zzz");
    }
    finish();
}

// A pty pair made by the test, its far side published under a fixed name, as the device node of
// a USB adapter is: unplugging closes the pair and removes the name, plugging makes a new pair.
class Adapter {
  public:
    explicit Adapter(std::filesystem::path link) : link_(std::move(link)) { plug(); }
    ~Adapter() { unplug(); }
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;
    void plug() {
        int slave = -1;
        char name[128];
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        makeRaw(slave);
        ::close(slave);
        std::filesystem::create_symlink(name, link_);
    }
    void unplug() {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    int fd() const { return master_; }

  private:
    std::filesystem::path link_;
    int master_ = -1;
};

TEST_F(LineFaults, SerialDeviceUnpluggedAndPluggedInAgain) {
    const std::filesystem::path node = dir / "ttyUSB0";
    Adapter adapter(node);
    ASSERT_GE(adapter.fd(), 0);
    start("tty:" + node.string());
    for (int round = 0; round < 2; ++round) {
        const std::string text = "plugged " + std::to_string(round);
        writeAll(adapter.fd(), text + "\r\n");
        EXPECT_TRUE(screenShows(text)) << "round " << round << "\n" << feed->text();
        adapter.unplug();
        // The program keeps running while the device is away: F2 and back to the terminal.
        feed->type(pc::key::f2);
        EXPECT_TRUE(screenShows("Config    Telnet")) << "round " << round;
        feed->type(pc::key::enter);
        EXPECT_TRUE(screenShows("Terminal Emulator Version 1.0")) << "round " << round;
        // A device that is gone is a line without a far end: CTS and DSR on, DCD off, so what
        // is typed meanwhile goes out into nothing instead of holding the program.
        ASSERT_TRUE(
            waitFor([&] { return (modemStatus() & 0xB0) == 0x30; }, std::chrono::seconds(5)))
            << "round " << round;
        typeIntoNothing("lost" + std::to_string(round));
        EXPECT_TRUE(logShows("03f8 tty: " + node.string() + " is gone"));
        adapter.plug();
        ASSERT_GE(adapter.fd(), 0);
        // Opened again within the second the line waits between tries.
        ASSERT_TRUE(
            waitFor([&] { return (modemStatus() & 0xB0) == 0xB0; }, std::chrono::seconds(5)))
            << "round " << round;
        EXPECT_TRUE(logShows("03f8 tty: " + node.string() + " is back"));
        const std::string again = "back " + std::to_string(round);
        writeAll(adapter.fd(), again + "\r\n");
        EXPECT_TRUE(screenShows(again)) << "round " << round << "\n" << feed->text();
        // A device that reports no modem lines holds CTS and DSR on: typed keys go out.
        const std::string typed = "typed" + std::to_string(round);
        feed->type(typed);
        const std::string got = readUntil(adapter.fd(), typed, std::chrono::seconds(5));
        EXPECT_NE(got.find(typed), std::string::npos) << "round " << round;
        // What was typed while the device was away never reaches it.
        EXPECT_EQ(got.find("lost"), std::string::npos) << "round " << round << ": " << got;
    }
    finish();
}

// Listens on port, or on a free one when it is 0 (the port then says which).
int listenOn(std::uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 4);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

int acceptWithin(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    return ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
}

// Closes with a reset rather than a goodbye: the far end of the line sees ECONNRESET.
void reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

TEST_F(LineFaults, TcpPeerResetsAndTheLineDialsAgain) {
    std::uint16_t port = 0;
    int server = listenOn(port);
    ASSERT_GE(server, 0);
    start("tcp:127.0.0.1:" + std::to_string(port));
    for (int round = 0; round < 2; ++round) {
        int peer = acceptWithin(server, 5000);
        ASSERT_GE(peer, 0) << "round " << round << ": the line dials";
        ASSERT_TRUE(farEndThere()) << "round " << round;
        const std::string text = "peer " + std::to_string(round);
        writeAll(peer, text + "\r\n");
        EXPECT_TRUE(screenShows(text)) << "round " << round << "\n" << feed->text();
        const std::string typed = "typed" + std::to_string(round);
        feed->type(typed);
        EXPECT_NE(readUntil(peer, typed, std::chrono::seconds(5)).find(typed), std::string::npos)
            << "round " << round;
        // A reset, and nobody to dial: what is typed meanwhile is lost.
        ::close(server);
        reset(peer);
        EXPECT_TRUE(farEndGone()) << "round " << round;
        typeIntoNothing(round == 0 ? "lost" : "lost!");
        server = listenOn(port);
        ASSERT_GE(server, 0);
    }
    int peer = acceptWithin(server, 5000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(farEndThere());
    feed->type("after");
    EXPECT_EQ(readUntil(peer, "after", std::chrono::seconds(5)), "after")
        << "nothing typed while the peer was away reaches the next one";
    ::close(peer);
    finish();
    ::close(server);
}

}  // namespace
