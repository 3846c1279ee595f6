// How the lines behave at their ends: a line nobody holds never stops the sender, a far end that
// does not read does; the word length on the wire; a loopback plug's timing; one machine per link
// folder; no descriptor of the machine reaching a command; the pty's far end private.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "machine/host/folders/paths.h"
#include "tests/machine/serial/serial_fixture.h"

using namespace serial_test;

namespace {

constexpr std::uint16_t com1 = 0x3F8;

std::uint8_t lsr() {
    return pc::portIn(com1 + 5);
}

// Everything the far end has to read now, without waiting.
std::string drain(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

int openPeer(const std::filesystem::path& link) {
    return ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

TEST_F(SerialMachine, LineNobodyHoldsTakesEveryByteAndLosesIt) {
    cfg.serialLog = dir / "serial.log";
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    EXPECT_EQ(pc::portIn(com1 + 6) & 0xB0, 0x30) << "CTS and DSR on, DCD off: nobody is there";
    for (char c : std::string("abc")) {
        ASSERT_TRUE(waitFor([] { return (lsr() & 0x20) != 0; }, 5)) << "THR empties: " << c;
        pc::portOut(com1, static_cast<std::uint8_t>(c));
    }
    EXPECT_TRUE(waitFor([] { return (lsr() & 0x60) == 0x60; }, 5)) << "the transmitter empties";

    // A peer that comes gets only what is sent after it came.
    const int fd = openPeer(links() / "uart-03f8");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0xB0) == 0xB0; })) << "DCD on";
    sendByte(com1, 'Z');
    std::string got;
    ASSERT_TRUE(waitFor([&] {
        got += drain(fd);
        return !got.empty();
    }));
    EXPECT_EQ(got, "Z");
    ::close(fd);
    m->shutdown();
    const std::string log = testing_support::readFile(*cfg.serialLog);
    EXPECT_NE(log.find("03f8 tx  61 62 63 "), std::string::npos) << "they went out on the wire\n"
                                                                 << log;
    EXPECT_NE(log.find("03f8 tx 3 bytes dropped: no far end"), std::string::npos) << log;
}

TEST_F(SerialMachine, FarEndThatDoesNotReadHoldsTheTransmitter) {
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    const int fd = openPeer(links() / "uart-03f8");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
    // Bytes go out until the pty's buffer is full; then the THR stays full.
    std::string sent;
    while (sent.size() < (1u << 20)) {
        if (!waitFor([] { return (lsr() & 0x20) != 0; }, 1.0)) break;
        const char c = static_cast<char>('A' + sent.size() * 7 % 26);
        pc::portOut(com1, static_cast<std::uint8_t>(c));
        sent += c;
    }
    ASSERT_LT(sent.size(), 1u << 20) << "the line never held the transmitter back";
    EXPECT_EQ(lsr() & 0x60, 0x00);
    // Reading at the far end frees the line: every byte arrives once and in order.
    std::string got;
    EXPECT_TRUE(waitFor(
        [&] {
            got += drain(fd);
            return got.size() >= sent.size();
        },
        10));
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    ::close(fd);
}

// A byte from the far end, and one the program sends, at each word length.
struct WordCase {
    const char* endpoint;
    std::uint8_t lcr;
    std::uint8_t farEndSends, programReads, programSends, farEndGets;
};

class WordLength : public SerialMachine, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordLength, OnlyTheBitsOfTheWordCross) {
    const WordCase& c = GetParam();
    make({std::string("3f8=") + c.endpoint});
    program(com1, 12, c.lcr, 0x00, 0x03);
    const bool loop = std::string(c.endpoint) == "loopback";
    int fd = -1;
    if (!loop) {
        fd = openPeer(links() / "uart-03f8");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
        ASSERT_EQ(::write(fd, &c.farEndSends, 1), 1);
    }
    sendByte(com1, c.programSends);
    if (!loop) {
        std::string got;
        ASSERT_TRUE(waitFor([&] {
            got += drain(fd);
            return !got.empty();
        }));
        EXPECT_EQ(static_cast<std::uint8_t>(got[0]), c.farEndGets);
    }
    ASSERT_TRUE(waitFor([] { return (lsr() & 0x01) != 0; }));
    EXPECT_EQ(pc::portIn(com1), loop ? c.farEndGets : c.programReads);
    if (fd >= 0) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WordLength,
    ::testing::Values(WordCase{"pty", 0x02, 0xC1, 0x41, 0xC1, 0x41},   // 7 data bits
                      WordCase{"pty", 0x00, 0xE1, 0x01, 0x61, 0x01},   // 5: "a" sends 01h
                      WordCase{"pty", 0x01, 0xFF, 0x3F, 0x7F, 0x3F},   // 6
                      WordCase{"pty", 0x03, 0xC1, 0xC1, 0xE9, 0xE9},   // 8: all of it
                      WordCase{"loopback", 0x1A, 0, 0, 0xC1, 0x41},    // 7E1
                      WordCase{"loopback", 0x04, 0, 0, 0x61, 0x01}));  // 5, 1.5 stop bits

// A far end that speaks before the program has set the word length (the chip powers on at five
// bits): its bytes wait on the line and are read at the length the program sets.
TEST_F(SerialMachine, BytesSentBeforeTheWordLengthIsSetAreReadAtIt) {
    make({"3f8=pty"});
    const int fd = openPeer(links() / "uart-03f8");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
    ASSERT_EQ(::write(fd, "RE", 2), 2);
    ASSERT_TRUE(waitFor([] { return (lsr() & 0x01) != 0; })) << "the first byte is in the RBR";
    program(com1, 12, 0x03, 0x00, 0x03);
    std::string got;
    while (got.size() < 2 && waitFor([] { return (lsr() & 0x01) != 0; })) {
        got += static_cast<char>(pc::portIn(com1));
    }
    EXPECT_EQ(got, "RE");
    ::close(fd);
}

// At 9600 8N1 a frame is 10 bits of 1/9600 s; at 2400 7E2 11 bits of 1/2400 s.
struct FrameTiming {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::int64_t frameNs;
};

class LoopbackTiming : public SerialMachine, public ::testing::WithParamInterface<FrameTiming> {};

TEST_P(LoopbackTiming, ByteComesBackAtTheEndOfItsFrame) {
    cfg.paceBaud = true;
    make();
    program(com1, GetParam().divisor, GetParam().lcr, 0x00, 0x03);
    for (int i = 0; i < 3; ++i) {
        const std::int64_t sentAt = m->now();
        pc::portOut(com1, static_cast<std::uint8_t>('x' + i));
        ASSERT_TRUE(waitFor([] { return (lsr() & 0x01) != 0; }));
        const std::int64_t took = m->now() - sentAt;
        EXPECT_GE(took, GetParam().frameNs) << "byte " << i;
        EXPECT_LT(took, GetParam().frameNs + GetParam().frameNs / 20) << "byte " << i;
        EXPECT_EQ(pc::portIn(com1), 'x' + i);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoopbackTiming,
                         ::testing::Values(FrameTiming{12, 0x03, 1'041'666},
                                           FrameTiming{48, 0x1E, 4'583'333}));

// A second machine beside the first publishes its links in a folder of its own; a folder named
// for it is never shared, and is taken once the first has let it go.
TEST_F(SerialMachine, SecondMachineOnTheLinkFolderIsRefusedUntilTheFirstHasGone) {
    make({}, false);
    {
        machine::Machine beside(cfg, machine::linuxHost());
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "serterm-2" / "uart-03f8"));
        EXPECT_EQ(machine::linkDirInUse(), dir / "serterm-2");
    }
    machine::MachineConfig second = cfg;
    second.linkDir = links();
    try {
        machine::Machine other(second, machine::linuxHost());
        FAIL() << "a second machine took the folder";
    } catch (const machine::StartupError& e) {
        EXPECT_EQ(e.message, "serial links: " + links().string() + " is in use by process " +
                                 std::to_string(::getpid()) +
                                 ": name another folder with --link-dir");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(links() / "uart-03f8")) << "the first keeps its links";
    m->shutdown();
    EXPECT_TRUE(std::filesystem::is_empty(links())) << "links and lock file gone";
    machine::Machine after(second, machine::linuxHost());
    machine::bind(&after);
    EXPECT_TRUE(std::filesystem::is_symlink(links() / "uart-03f8"));
}

TEST_F(SerialMachine, FolderOfAProcessThatIsGoneIsTakenOver) {
    // A process that took the folder and was killed: its lock file and pid stay behind.
    std::filesystem::create_directories(links());
    std::filesystem::permissions(links(), std::filesystem::perms::owner_all);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open((links() / "lock").c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        [[maybe_unused]] ssize_t n = ::write(fd, "1\n", 2);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            return std::filesystem::exists(links() / "lock") &&
                   testing_support::readFile(links() / "lock") == "1\n";
        },
        std::chrono::seconds(5)))
        << "the process never took the folder";
    cfg.linkDir = links();
    EXPECT_THROW(make({}, false), machine::StartupError) << "held while the process lives";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    make({}, false);
    EXPECT_EQ(testing_support::readFile(links() / "lock"), std::to_string(::getpid()) + "\n");
}

std::set<int> openDescriptors() {
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds.insert(std::stoi(e.path().filename().string()));
    }
    return fds;
}

TEST_F(SerialMachine, EveryDescriptorTheMachineOpensIsCloseOnExec) {
    // A device for the tty line: the far side of a pty pair the test holds.
    int master = -1, slave = -1;
    char device[128];
    ASSERT_EQ(::openpty(&master, &slave, device, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const std::set<int> before = openDescriptors();
    cfg.serialLog = dir / "serial.log";
    cfg.tracePorts = dir / "trace.log";
    make({"3f8=pty", "2f8=exec:sleep 30", "2b0=listen:0", "2b8=tcp:127.0.0.1:9",
          "2a0=tty:" + std::string(device)},
         true);
    program(com1, 12, 0x03, 0x00, 0x03);
    const int peer = openPeer(links() / "uart-03f8");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
    int opened = 0;
    for (int fd : openDescriptors()) {
        if (before.count(fd) != 0 || fd == peer) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing itself, closed again
        ++opened;
        char target[256] = {};
        [[maybe_unused]] ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "fd " << fd << " (" << target << ")";
    }
    EXPECT_GE(opened, 8) << "logs, eventfds, ptys, sockets and the device";
    ::close(peer);
    m->shutdown();
    ::close(master);
    ::close(slave);
}

TEST_F(SerialMachine, FarEndsOfThePtysAreTheOwnersAlone) {
    const auto modeFile = dir / "mode";
    make({"3f8=pty", "2f8=exec:stat -L -c %a /proc/self/fd/0 > " + modeFile.string() +
                         ".new && mv " + modeFile.string() + ".new " + modeFile.string() +
                         "; sleep 30"});
    struct stat st {};
    ASSERT_EQ(::stat((links() / "uart-03f8").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(modeFile); }));
    EXPECT_EQ(testing_support::readFile(modeFile), "600\n") << "the command's terminal";
}

}  // namespace
