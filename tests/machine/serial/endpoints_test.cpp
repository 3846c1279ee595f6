// The line endpoints with real far ends: a pty link, a program on a pty, TCP both ways; the far
// end going away and coming back; pacing on machine time; a slow reader losing nothing.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "machine/boundary/config.h"
#include "machine/common/host_clock.h"
#include "machine/host/serial/serial_endpoints.h"
#include "machine/host/serial/serial_log.h"
#include "tests/machine/serial/serial_fixture.h"

using namespace serial_test;
using testing_support::logOnFifoSays;
using testing_support::TempDir;

// The mode of a pty's far side at the moment it is unlocked, the last moment it can be made
// private before anyone may open it: every unlockpt of this program is seen here first.
namespace {
int farSideModeAtUnlock = -1;
}

extern "C" int unlockpt(int fd) {
    char name[128];
    struct stat st {};
    if (ptsname_r(fd, name, sizeof name) == 0 && ::stat(name, &st) == 0) {
        farSideModeAtUnlock = static_cast<int>(st.st_mode & 07777);
    }
    static auto* const real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "unlockpt"));
    return real(fd);
}

namespace {

constexpr std::uint16_t com1 = 0x3F8;

// A far end is there: DCD. CTS and DSR are on whether or not it is.
bool dcd() {
    const std::uint8_t msr = pc::portIn(com1 + 6);
    EXPECT_EQ(msr & 0x30, 0x30) << "CTS and DSR held on";
    return (msr & 0x80) != 0;
}

// Reads what the UART received as a polling driver does (LSR until DR, then the RBR), until
// count bytes came or about seconds of host time passed.
std::string receive(SerialMachine&, std::size_t count, double seconds = 5.0) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        if ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
    }
    return got;
}

std::string readFd(int fd, std::size_t count, int timeoutMs = 5000) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return got;
}

class Endpoints : public SerialMachine {
  protected:
    // Sends the bytes and waits, as a driver that drains its line does, until the transmitter
    // is empty: the last byte has left the UART and the line.
    void send(const std::string& s) {
        for (char c : s) sendByte(com1, static_cast<std::uint8_t>(c));
        while ((pc::portIn(com1 + 5) & 0x40) == 0) {
        }
    }
};

TEST_F(Endpoints, PtyPeerClosesAndAnotherOpens) {
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    EXPECT_FALSE(dcd()) << "nobody has the link open yet";
    auto link = links() / "uart-03f8";
    for (int round = 0; round < 2; ++round) {
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(waitFor(dcd)) << "round " << round;
        ASSERT_EQ(::write(fd, "pq", 2), 2);
        EXPECT_EQ(receive(*this, 2), "pq");
        send("ok");
        EXPECT_EQ(readFd(fd, 2), "ok");
        ::close(fd);
        ASSERT_TRUE(waitFor([] { return !dcd(); })) << "DCD goes down with the peer";
    }
}

TEST_F(Endpoints, PtyLinksArePublishedAndRemoved) {
    make({}, false);
    for (std::uint16_t a : machine::uartAddresses()) {
        char name[16];
        std::snprintf(name, sizeof name, "uart-%04x", a);
        EXPECT_TRUE(std::filesystem::is_symlink(links() / name)) << name;
    }
    EXPECT_EQ(std::filesystem::status(links()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    m->shutdown();
    EXPECT_TRUE(std::filesystem::is_empty(links()));
}

TEST_F(Endpoints, ExecRunsTheFarEndAndReapsIt) {
    auto pidFile = dir / "pid";
    make({"3f8=exec:stty raw -echo; echo $$ > " + pidFile.string() + "; exec cat"});
    program(com1, 12, 0x03, 0x00, 0x03);
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return std::filesystem::file_size(pidFile, ec) > 0 && !ec;
    }));
    ASSERT_TRUE(waitFor(dcd));
    send("echo me");
    EXPECT_EQ(receive(*this, 7), "echo me");
    int pid = std::stoi(testing_support::readFile(pidFile));
    EXPECT_EQ(::kill(pid, 0), 0);
    m->shutdown();
    EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped on shutdown";
}

int listenOn(std::uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 4);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

int acceptWithin(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    return ::accept(s, nullptr, nullptr);
}

TEST_F(Endpoints, TcpConnectsAndReconnectsAfterThePeerLeaves) {
    std::uint16_t port = 0;
    int server = listenOn(port);
    make({"3f8=tcp:127.0.0.1:" + std::to_string(port)});
    program(com1, 12, 0x03, 0x00, 0x03);
    int peer = acceptWithin(server, 5000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitFor(dcd));
    ASSERT_EQ(::write(peer, "net", 3), 3);
    EXPECT_EQ(receive(*this, 3), "net");
    send("back");
    EXPECT_EQ(readFd(peer, 4), "back");
    ::close(peer);
    ASSERT_TRUE(waitFor([] { return !dcd(); }));
    peer = acceptWithin(server, 5000);
    ASSERT_GE(peer, 0) << "the line dials again";
    ASSERT_TRUE(waitFor(dcd));
    send("again");
    EXPECT_EQ(readFd(peer, 5), "again");
    ::close(peer);
    ::close(server);
}

int connectTo(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

TEST_F(Endpoints, ListenTakesOnePeerAtATime) {
    std::uint16_t port = 0;
    ::close(listenOn(port));  // a port that was free a moment ago
    make({"3f8=listen:" + std::to_string(port)});
    program(com1, 12, 0x03, 0x00, 0x03);
    EXPECT_FALSE(dcd());
    int peer = connectTo(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitFor(dcd));
    ASSERT_EQ(::write(peer, "in", 2), 2);
    EXPECT_EQ(receive(*this, 2), "in");
    send("out");
    EXPECT_EQ(readFd(peer, 3), "out");
    // A second peer waits in the listen queue, its bytes unread, until the first has left.
    int second = connectTo(port);
    ASSERT_GE(second, 0);
    ASSERT_EQ(::write(second, "2nd", 3), 3);
    send("more");
    EXPECT_EQ(readFd(peer, 4), "more") << "the first peer keeps the line";
    ::close(peer);
    EXPECT_EQ(receive(*this, 3), "2nd") << "the next peer is taken, its bytes first";
    ASSERT_TRUE(waitFor(dcd));
    send("yes");
    EXPECT_EQ(readFd(second, 3), "yes");
    ::close(second);
}

// Peers that each send a few bytes and leave abortively (RST), one right after another: a peer
// that comes while the last one's bytes are still being handed on waits its turn in the listen
// queue, and every peer's bytes arrive.
TEST_F(Endpoints, ListenTakesEveryPeerOfAStormOfAbortiveCloses) {
    std::uint16_t port = 0;
    ::close(listenOn(port));
    make({"3f8=listen:" + std::to_string(port)});
    program(com1, 12, 0x03, 0x00, 0x03);
    constexpr int peers = 100;
    std::string want;
    for (int i = 0; i < peers; ++i) want += "R" + std::to_string(i) + ",";
    std::thread storm([&] {
        for (int i = 0; i < peers; ++i) {
            const int s = connectTo(port);
            if (s < 0) continue;
            const std::string text = "R" + std::to_string(i) + ",";
            [[maybe_unused]] ssize_t n = ::write(s, text.data(), text.size());
            linger l{1, 0};
            ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(s);
        }
    });
    const std::string got = receive(*this, want.size(), 20.0);
    storm.join();
    EXPECT_EQ(got, want);
}

struct PaceCase {
    bool paced;
    std::uint16_t divisor;
    std::uint8_t lcr;
    double bitsPerByte;
};

class Pacing : public Endpoints, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(Pacing, LoopbackAtTheProgrammedRate) {
    cfg.paceBaud = GetParam().paced;
    make();
    program(com1, GetParam().divisor, GetParam().lcr, 0x00, 0x03);
    const int count = 96;
    std::int64_t start = m->now();
    std::string got;
    for (int i = 0; i < count; ++i) {
        sendByte(com1, static_cast<std::uint8_t>('a' + i % 26));
        got += receive(*this, 1);
    }
    double seconds = static_cast<double>(m->now() - start) / 1e9;
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    if (!GetParam().paced) {
        EXPECT_LT(seconds, 0.01);
        return;
    }
    double expected = count * GetParam().bitsPerByte * GetParam().divisor / 115200.0;
    EXPECT_NEAR(seconds, expected, expected * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Table, Pacing,
                         ::testing::Values(PaceCase{true, 12, 0x03, 10},  // 9600 8N1: 960 bytes/s
                                           PaceCase{true, 48, 0x1E, 11},  // 2400 7E2
                                           PaceCase{false, 12, 0x03, 10}));

TEST_F(Endpoints, PtyBytesArriveAtTheBaudRate) {
    cfg.paceBaud = true;
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    int fd = ::open((links() / "uart-03f8").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor(dcd));
    std::string block(480, 'x');
    ASSERT_EQ(::write(fd, block.data(), block.size()), 480);
    std::string first = receive(*this, 1);
    std::int64_t start = m->now();
    std::string rest = receive(*this, 479);
    double rate = 479 / (static_cast<double>(m->now() - start) / 1e9);
    EXPECT_EQ(first + rest, block);
    EXPECT_NEAR(rate, 960, 960 * 0.05);
    ::close(fd);
}

TEST_F(Endpoints, SlowReaderLosesNothing) {
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    int fd = ::open((links() / "uart-03f8").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::string stream;
    for (int i = 0; i < 20000; ++i) stream += static_cast<char>('0' + (i * 31) % 75);
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < stream.size()) {
            ssize_t n = ::write(fd, stream.data() + off, stream.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
    });
    std::string got;
    int polls = 0;
    while (got.size() < stream.size() && polls < 2'000'000) {
        ++polls;
        if ((pc::portIn(com1 + 5) & 0x01) == 0) continue;
        got += static_cast<char>(pc::portIn(com1));
        if (got.size() % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writer.join();
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream) << "every byte once and in order";
    ::close(fd);
}

// A far end that sends far more than the line's ring holds and hangs up at once: what it sent
// is all handed on, the bytes the host still holds for it included, before the line lets it go
// (a program's pty reports the hang-up while its last bytes wait to be read).
TEST_F(Endpoints, AFarEndThatHangsUpHasEveryByteHandedOnFirst) {
    // The program reads nothing until the far end has written everything (the line's ring and
    // the pty hold it) and is about to end; then it reads it all, the last bytes included (a
    // command started again would send its first ones instead).
    const auto done = dir / "done";
    make({"3f8=exec:head -c 62000 /dev/zero | tr '\\0' x; printf END; touch " + done.string()});
    program(com1, 12, 0x03, 0x00, 0x03);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(done); }, 20.0));
    const std::string want = std::string(62000, 'x') + "END";
    const std::string got = receive(*this, want.size(), 30.0);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "ends with " << got.substr(got.size() > 8 ? got.size() - 8 : 0);
}

// A far end that stops reading and then goes: the bytes the program sent that were still on
// their way are counted lost in the serial log.
TEST_F(Endpoints, BytesOnTheirWayWhenTheFarEndGoesAreLogged) {
    auto logFile = dir / "serial.log";
    cfg.serialLog = logFile;
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    int fd = ::open((links() / "uart-03f8").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor(dcd));
    // Sent until the line holds the transmitter: the pty and the line's ring are full.
    int sent = 0;
    while (waitFor([] { return (pc::portIn(com1 + 5) & 0x20) != 0; }, 0.5)) {
        pc::portOut(com1, 'x');
        ++sent;
        ASSERT_LT(sent, 10'000'000) << "the line never held";
    }
    ::close(fd);
    ASSERT_TRUE(waitFor([] { return !dcd(); }));
    m->shutdown();
    const std::string log = testing_support::readFile(logFile);
    EXPECT_NE(log.find("03f8 tx "), std::string::npos) << log;
    const auto at = log.find(" bytes dropped");
    ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    const auto start = log.rfind(' ', at - 1) + 1;
    const int dropped = std::stoi(log.substr(start, at - start));
    // The byte held in the THR is lost when it goes out to nobody; the others were on their way.
    EXPECT_GT(dropped, 1);
    EXPECT_LE(dropped, static_cast<int>(machine::SendBytes::capacity) + 1);
}

TEST_F(Endpoints, SerialLogShowsBothDirections) {
    auto logFile = dir / "serial.log";
    cfg.serialLog = logFile;
    make();
    program(com1, 12, 0x03, 0x00, 0x03);
    send("Hi\r\n");
    EXPECT_EQ(receive(*this, 4), "Hi\r\n");
    m->shutdown();
    std::string log = testing_support::readFile(logFile);
    EXPECT_NE(log.find(machine::SerialLog::formatLine(0, com1, true,
                                                      reinterpret_cast<const std::uint8_t*>("H"), 1)
                           .substr(13)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("03f8 rx  48  "), std::string::npos) << log;
    EXPECT_NE(log.find("0d 0a"), std::string::npos) << log;
}

// A far end that writes and closes between two looks of the line (echo > the link) has its bytes
// handed on at once, not at the next open; the line is then down until someone opens it again.
TEST_F(Endpoints, PtyBytesOfAPeerThatAlreadyClosedArriveAtOnce) {
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    const auto link = links() / "uart-03f8";
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "one-shot\n", 9), 9);
    ::close(fd);
    EXPECT_EQ(receive(*this, 9), "one-shot\n");
    ASSERT_TRUE(waitFor([] { return !dcd(); })) << "down once the bytes are handed on";
    EXPECT_FALSE(waitFor(dcd, 0.3)) << "and down until the next open";
    fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor(dcd));
    send("ok");
    EXPECT_EQ(readFd(fd, 2), "ok");
    ::close(fd);
}

// A pty's master whose line discipline filled up can hold bytes that its POLLIN has not
// announced (they wait in the kernel until a read of the master moves them on): once the program
// has taken every byte of a bulk transfer, the I/O thread's next turn reads even when the
// descriptor reported nothing.
TEST(PtyEndpoint, AnEmptiedRingIsFilledWithoutWaitingForPollin) {
    TempDir dir;
    auto line = machine::openEndpoint("pty", com1, "--uart=3f8=pty", dir.path());
    const int peer = ::open((dir / "uart-03f8").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    auto turn = [&](bool announce) {
        std::vector<pollfd> fds;
        std::int64_t timeout = 0;
        line->prepare(fds, machine::steadyNs(), timeout);
        ASSERT_EQ(fds.size(), 1u);
        // The bytes are there to read whatever the line is then told.
        ASSERT_EQ(::poll(fds.data(), 1, 5000), 1);
        if (!announce) fds[0].revents = 0;
        line->handle(fds, machine::steadyNs(), 0);
    };
    auto takeAll = [&] {
        std::string got;
        // As the UART takes them: the line hears of the counts the ring watches.
        std::size_t left = 0;
        for (std::uint8_t b = 0; line->received().take(b, left);) {
            got += static_cast<char>(b);
            if (machine::ReceivedBytes::watched(left)) line->bytesTaken(left);
        }
        return got;
    };
    // The line hears of its peer: a turn on the slave's opens.
    for (int i = 0; i < 50 && !line->up(); ++i) {
        std::vector<pollfd> fds;
        std::int64_t timeout = 0;
        line->prepare(fds, machine::steadyNs(), timeout);
        ::poll(fds.data(), fds.size(), 100);
        line->handle(fds, machine::steadyNs(), 0);
    }
    ASSERT_TRUE(line->up());
    // A bulk transfer: a read of more than a trickle.
    const std::string bulk(4000, 'b');
    ASSERT_EQ(::write(peer, bulk.data(), bulk.size()), static_cast<ssize_t>(bulk.size()));
    std::vector<pollfd> probe;
    std::int64_t unused = 0;
    line->prepare(probe, machine::steadyNs(), unused);
    ASSERT_EQ(probe.size(), 1u);
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            int ready = 0;
            return ::ioctl(probe[0].fd, FIONREAD, &ready) == 0 &&
                   ready >= static_cast<int>(bulk.size());
        },
        std::chrono::milliseconds(5000)))
        << "the master holds the whole write";
    turn(true);
    ASSERT_EQ(takeAll(), bulk);
    ASSERT_EQ(::write(peer, "c", 1), 1);
    turn(false);
    ASSERT_TRUE(line->received().hasByte()) << "the emptied ring was filled at the next turn";
    // Asked once: with a byte still in the ring, the line waits for POLLIN again.
    ASSERT_EQ(::write(peer, "d", 1), 1);
    turn(false);
    EXPECT_EQ(takeAll(), "c");
    turn(true);
    EXPECT_EQ(takeAll(), "d");
    // A trickle leaves the descriptor to announce what comes.
    ASSERT_EQ(::write(peer, "e", 1), 1);
    turn(false);
    EXPECT_FALSE(line->received().hasByte());
    turn(true);
    EXPECT_EQ(takeAll(), "e");
    ::close(peer);
    line->close();
}

// Where devpts gives a new pty to the tty group (mode=620), the far side is the owner's alone
// before it is unlocked: at no moment can the group open it. Shown in a devpts of its own, in
// a mount namespace of a child.
TEST(PtyFarSide, IsTheOwnersAloneBeforeItIsUnlocked) {
    TempDir runtime;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 ? ::unshare(CLONE_NEWNS) != 0
                             : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            ::_exit(77);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,mode=620,ptmxmode=666") != 0 ||
            ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        try {
            auto line = machine::openEndpoint("pty", com1, "--uart=3f8=pty",
                                              machine::serialLinkDir(runtime / "serterm"));
            line->close();
        } catch (const machine::StartupError&) {
            ::_exit(3);
        }
        ::_exit(farSideModeAtUnlock == 0600 ? 0 : farSideModeAtUnlock < 0 ? 4 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no devpts of our own can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: reachable by the group when unlocked; 3: no pty; 4: unlockpt not seen";
}

// What is wrong with an endpoint or a log is said in one line at the start, and a FIFO named
// as the serial log is refused at once instead of holding the start until a reader comes.
TEST(EndpointOptions, FaultsAreSaidPlainly) {
    struct Case {
        const char* endpoint;
        const char* says;
    };
    const Case cases[] = {
        {"tcp:localhost:99999", "--uart: port 99999 is out of range (1 … 65535)"},
        {"tcp:localhost:0", "--uart: port 0 is out of range (1 … 65535)"},
        {"tcp:localhost:123456789012345678901",
         "--uart: port 123456789012345678901 is out of range"},
        {"tcp:localhost:http", "--uart: 'http' is not a port number (1 … 65535)"},
        {"tcp:localhost:", "--uart: expected tcp:HOST:PORT"},
        {"tcp:localhost", "--uart: expected tcp:HOST:PORT"},
    };
    for (const Case& c : cases) {
        std::string message = "(opened)";
        try {
            machine::openEndpoint(c.endpoint, com1, "--uart", {});
        } catch (const machine::StartupError& e) {
            message = e.message;
        }
        EXPECT_EQ(message.substr(0, std::strlen(c.says)), c.says) << c.endpoint;
    }

    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(logOnFifoSays([&] { machine::SerialLog log(fifo); }, fifo),
              "--serial-log: " + fifo.string() + " is not a regular file");
}

}  // namespace
