// The serial cards on the machine: status port values, the gate on the shared interrupt, the
// interrupt line's jumper, and the handler entered at the program's own boundaries.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "tests/machine/serial/serial_fixture.h"

using namespace serial_test;

namespace {

struct StatusCase {
    const char* name;
    std::vector<std::uint16_t> requesting;   // UARTs with a byte, the receive interrupt and OUT2
    std::vector<std::uint16_t> withoutOut2;  // UARTs with a byte and the interrupt but no OUT2
    // Values expected from ports 2BFh, 1BFh and 19Fh. The low four bits stand for channels, each
    // low while its channel asks; 0Fh means none does.
    std::uint8_t s2bf, s1bf, s19f;
};

// Each expected value is 0Fh with the asking channels' bits cleared: 2B0h and 2B8h clear bits 2
// and 3 of 2BFh, leaving 03h; 1A8h and 1B8h clear bits 1 and 3 of 1BFh, leaving 05h. 3F8h and 2A0h
// clear the same bit, so the port alone cannot tell them apart.
const std::vector<StatusCase> statusCases = {
    {"Nothing", {}, {}, 0x0F, 0x0F, 0x0F},
    {"FirstOfGroup0", {0x3F8}, {}, 0x0E, 0x0F, 0x0F},
    {"FirstOfGroup1SharesBit0", {0x2A0}, {}, 0x0E, 0x0F, 0x0F},
    {"SharedUartsOfGroups0And1", {0x2B0, 0x2B8}, {}, 0x03, 0x0F, 0x0F},
    {"SecondChannel", {0x2A8}, {}, 0x0D, 0x0F, 0x0F},
    {"Group2TwoChannels", {0x1A8, 0x1B8}, {}, 0x0F, 0x05, 0x0F},
    {"Group3Last", {0x198}, {}, 0x0F, 0x0F, 0x07},
    {"Out2OffDoesNotRequest", {0x190}, {0x3F8, 0x1A0}, 0x0F, 0x0F, 0x0B},
};

class StatusPorts : public SerialMachine, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusPorts, ShowTheRequestingChannelsLow) {
    make();
    const StatusCase& c = GetParam();
    for (std::uint16_t a : c.requesting) {
        program(a, 12, 0x03, 0x01, 0x0B);
        pc::portOut(a, 0x55);
    }
    for (std::uint16_t a : c.withoutOut2) {
        // Differs from the loop above in the last value alone: 03h lacks bit 3, OUT2. The byte and
        // the enabled interrupt are there, but the channel's bit must stay high.
        program(a, 12, 0x03, 0x01, 0x03);
        pc::portOut(a, 0x55);
    }
    EXPECT_EQ(pc::portIn(0x2BF), c.s2bf);
    EXPECT_EQ(pc::portIn(0x1BF), c.s1bf);
    EXPECT_EQ(pc::portIn(0x19F), c.s19f);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusPorts, ::testing::ValuesIn(statusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& p) {
                             return std::string(p.param.name);
                         });

// A receive handler as a driver writes it, for the UART at 3F8h: status, RBR, EOI.
std::atomic<int> taken{0};
// Indexed by the count taken, modulo 4096; a test that checks bytes by index can send no more than
// that.
std::array<std::atomic<std::uint8_t>, 4096> bytes;
std::atomic<bool> handlerOnProgramThread{false};

void receive() {
    if (machine::current().onProgramThread()) handlerOnProgramThread = true;
    pc::portIn(0x2BF);
    int n = taken.load();
    bytes[static_cast<std::size_t>(n) % bytes.size()] = pc::portIn(0x3F8);
    // The count goes up after the byte is stored, so whoever sees n + 1 finds byte n in place.
    taken.store(n + 1);
    // End of interrupt to the controller; without it the line stays in service and no further byte
    // would interrupt.
    pc::portOut(0x20, 0x20);
}

class Interrupts : public SerialMachine {
  protected:
    void open(std::uint8_t vector, int line) {
        taken = 0;
        handlerOnProgramThread = false;
        pc::setVector(vector, receive);
        program(0x3F8, 12, 0x03, 0x01, 0x0B);
        pc::portOut(0x21, static_cast<std::uint8_t>(pc::portIn(0x21) & ~(1u << line)));
    }
};

TEST_F(Interrupts, GateOnTheStatusPortConnectsTheGroupsInterrupt) {
    make();
    open(0x0B, 3);
    sendByte(0x3F8, 'a');
    EXPECT_FALSE(waitFor([] { return taken.load() > 0; }, 0.2)) << "the gate is off at power-on";
    pc::portOut(0x2BF, 0x80);
    ASSERT_TRUE(waitFor([] { return taken.load() == 1; }));
    EXPECT_EQ(bytes[0].load(), 'a');
    EXPECT_TRUE(handlerOnProgramThread.load()) << "handlers run at the program's own boundaries";
    pc::portOut(0x2BF, 0x00);
    sendByte(0x3F8, 'b');
    EXPECT_FALSE(waitFor([] { return taken.load() > 1; }, 0.2));
    // b still waits in the UART, so opening the gate is enough to bring its interrupt.
    pc::portOut(0x2BF, 0x80);
    ASSERT_TRUE(waitFor([] { return taken.load() == 2; }));
    EXPECT_EQ(bytes[1].load(), 'b');
}

TEST_F(Interrupts, EveryByteOfAStreamArrivesOnceAndInOrder) {
    make();
    open(0x0B, 3);
    pc::portOut(0x2BF, 0x80);
    const int count = 3000;
    // 7 is odd, so the low byte takes all 256 values before one repeats, and a lost, doubled or
    // swapped byte shows.
    for (int i = 0; i < count; ++i) sendByte(0x3F8, static_cast<std::uint8_t>(i * 7));
    ASSERT_TRUE(waitFor([] { return taken.load() == count; }));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(bytes[static_cast<std::size_t>(i)].load(), static_cast<std::uint8_t>(i * 7))
            << "byte " << i;
    }
    EXPECT_FALSE(waitFor([] { return taken.load() > count; }, 0.1)) << "no interrupt too many";
}

TEST_F(Interrupts, JumperChoosesTheLine) {
    cfg.serialIrq = 5;
    make();
    open(0x0B, 3);
    pc::setVector(0x0D, receive);
    pc::portOut(0x2BF, 0x80);
    sendByte(0x3F8, 'x');
    EXPECT_FALSE(waitFor([] { return taken.load() > 0; }, 0.2)) << "line 5 is still masked";
    pc::portOut(0x21, static_cast<std::uint8_t>(pc::portIn(0x21) & ~0x20));
    ASSERT_TRUE(waitFor([] { return taken.load() == 1; }));
}

TEST_F(Interrupts, LineWithoutAHandlerIsMaskedAsTheBiosDoes) {
    make();
    open(0x0B, 3);
    pc::setVector(0x0B, nullptr);
    pc::portOut(0x2BF, 0x80);
    sendByte(0x3F8, 'x');
    ASSERT_TRUE(waitFor([] { return (pc::portIn(0x21) & 0x08) != 0; }));
    EXPECT_EQ(taken.load(), 0);
}

// A receive handler that keeps what it reads in a small ring, as a terminal program does, and
// counts what it finds no room for.
struct SmallRing {
    static constexpr std::size_t size = 1024;
    std::array<std::uint8_t, size> bytes{};
    // During a run written and read only count up, and are taken modulo size for the index. Their
    // difference is the fill: 0 is empty, 1024 is full, and every slot can be used.
    std::atomic<std::size_t> written{0}, read{0}, dropped{0};
};
SmallRing smallRing;

void receiveIntoRing() {
    pc::portIn(0x2BF);
    // Read even when the ring is full, as the read is what takes the byte off the UART and ends
    // its request.
    const std::uint8_t b = pc::portIn(0x3F8);
    const std::size_t w = smallRing.written.load();
    if (w - smallRing.read.load() == SmallRing::size) {
        smallRing.dropped.store(smallRing.dropped.load() + 1);
    } else {
        smallRing.bytes[w % SmallRing::size] = b;
        smallRing.written.store(w + 1);
    }
    pc::portOut(0x20, 0x20);
}

// An unpaced line delivers as fast as the program takes it: while the program stalls between
// services the bytes wait on the line and the far end waits on its full pty; nothing is lost.
TEST_F(Interrupts, FarEndWaitsWhileTheProgramStalls) {
    make({"3f8=pty"});
    smallRing.written = smallRing.read = smallRing.dropped = 0;
    pc::setVector(0x0B, receiveIntoRing);
    program(0x3F8, 12, 0x03, 0x01, 0x0B);
    pc::portOut(0x21, static_cast<std::uint8_t>(pc::portIn(0x21) & ~0x08));
    pc::portOut(0x2BF, 0x80);

    std::string stream(1024 * 1024, '\0');
    // The i / 251 part keeps the pattern from repeating every 256 bytes: a byte and the one 256
    // later differ by 1 or 2, so a lost block of that length shows.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 7 + i / 251);
    // Non-blocking, so a full pty makes write return and the thread can still notice stop.
    int fd = ::open((links() / "uart-03f8").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Raw mode, or the terminal layer would act on some byte values instead of passing them
    // through.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        for (std::size_t at = 0; at < stream.size() && !stop.load();) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            ssize_t n = ::write(fd, stream.data() + at, stream.size() - at);
            if (n > 0) at += static_cast<std::size_t>(n);
            written.store(at);
        }
    });

    std::string got;
    // The stream is 1024 KiB, so steps of 100 KiB are reached ten times, the stalls expected
    // below.
    std::size_t nextStall = 100 * 1024;
    int stalls = 0;
    bool farEndWaited = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Dropped bytes count as well, so a loss ends the loop without waiting for the 60 s limit.
    while (got.size() + smallRing.dropped.load() < stream.size() &&
           std::chrono::steady_clock::now() < until) {
        m->idle(machine::Machine::IdleKind::poll);
        for (std::size_t r = smallRing.read.load(); r != smallRing.written.load(); ++r) {
            got += static_cast<char>(smallRing.bytes[r % SmallRing::size]);
            smallRing.read.store(r + 1);
        }
        if (got.size() >= nextStall) {
            // The screen is slow to draw: no service for half a second.
            nextStall += 100 * 1024;
            ++stalls;
            const std::size_t before = written.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // While nothing is serviced, the far end can only fill buffers; under 256 KiB written
            // in the half second counts as held back, and one such stall is enough.
            farEndWaited = farEndWaited || written.load() - before < 256 * 1024;
        }
    }
    // Lets the writer leave with bytes unsent, or join could hang after the time limit.
    stop.store(true);
    writer.join();
    ::close(fd);
    EXPECT_EQ(stalls, 10);
    EXPECT_TRUE(farEndWaited) << "the far end was held back while the program stalled";
    EXPECT_EQ(smallRing.dropped.load(), 0u);
    ASSERT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream) << "the bytes arrive once and in order";
}

// cli really excludes the handler: a byte arrives and waits while interrupts are off, however
// many boundaries pass, and the handler runs at the first boundary after sti.
TEST_F(Interrupts, NoHandlerRunsBetweenCliAndSti) {
    make();
    open(0x0B, 3);
    pc::portOut(0x2BF, 0x80);
    pc::disableInterrupts();
    sendByte(0x3F8, 'q');
    for (int i = 0; i < 1000; ++i) pc::delayLoop(1);
    EXPECT_EQ(taken.load(), 0) << "a handler ran with interrupts off";
    // Bit 0 low means that the channel at 3F8h asks.
    EXPECT_NE(pc::portIn(0x2BF) & 0x01, 0x01) << "the channel asks all the while";
    pc::enableInterrupts();
    EXPECT_EQ(taken.load(), 0) << "sti itself is no boundary after it";
    pc::delayLoop(1);
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(bytes[0].load(), 'q');
}

struct BadOption {
    std::vector<std::string> uarts;
    int irq;
    const char* mentions;
};

class StartupErrors : public SerialMachine, public ::testing::WithParamInterface<BadOption> {};

TEST_P(StartupErrors, NameTheOption) {
    cfg.uarts = GetParam().uarts;
    cfg.serialIrq = GetParam().irq;
    try {
        machine::Machine bad(cfg, machine::linuxHost());
        FAIL() << "no error";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(e.message.find(GetParam().mentions), std::string::npos) << e.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupErrors,
    ::testing::Values(BadOption{{"3f9=loopback"}, 3, "--uart=3f9=loopback"},
                      BadOption{{"zz=loopback"}, 3, "not the address"},
                      BadOption{{"3f8"}, 3, "ADDR=ENDPOINT"},
                      BadOption{{"3f8=serial"}, 3, "unknown endpoint 'serial'"},
                      BadOption{{"3f8=loopback", "0x3F8=pty"}, 3, "given twice"},
                      BadOption{{"3f8=tty:/nonexistent/tty"}, 3, "cannot open /nonexistent/tty"},
                      BadOption{{"3f8=tty:/dev/null"}, 3, "/dev/null is not a serial device"},
                      BadOption{{"3f8=tcp:nohost"}, 3, "tcp:HOST:PORT"},
                      BadOption{{"3f8=listen:99999"}, 3, "listen:PORT"},
                      BadOption{{"3f8=exec:"}, 3, "exec:COMMAND"},
                      BadOption{{}, 1, "--serial-irq"}));

TEST_F(SerialMachine, LinkFolderMustBePrivate) {
    std::filesystem::create_directories(links());
    // Mode 750: read and search for the group are enough to be refused, though others have no
    // rights.
    std::filesystem::permissions(links(), std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
    try {
        make({}, false);
        FAIL() << "no error";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(e.message.find("private"), std::string::npos) << e.message;
    }
}

}  // namespace
