// The road of one byte: a loopback plug, the UART's receive interrupt, the 8259 and a handler on
// the device thread, and a pty whose link a far end opens.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/machine/serial/serial_fixture.h"

using namespace serial_test;

namespace {

std::atomic<int> handled{0};
std::atomic<unsigned> lastByte{0};
std::atomic<unsigned> lastStatus{0};

void handler() {
    lastStatus = pc::portIn(0x2BF);
    lastByte = pc::portIn(0x3F8);
    pc::portOut(0x20, 0x20);
    ++handled;
}

TEST_F(SerialMachine, LoopbackByteRaisesTheInterruptAndTheHandlerTakesIt) {
    make();
    handled = 0;
    pc::setVector(0x0B, handler);
    program(0x3F8, 12, 0x03, 0x01, 0x0B);
    pc::portOut(0x21, pc::portIn(0x21) & ~0x08);
    pc::portOut(0x2BF, 0x80);
    sendByte(0x3F8, 'Z');
    ASSERT_TRUE(waitFor([] { return handled.load() == 1; }));
    EXPECT_EQ(lastByte.load(), 'Z');
    EXPECT_EQ(lastStatus.load(), 0x0Eu);
}

TEST_F(SerialMachine, PtyLinkCarriesBytesBothWays) {
    make({"3f8=pty"});
    auto link = links() / "uart-03f8";
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << link;
    program(0x3F8, 12, 0x03, 0x00, 0x03);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(0x3FE) & 0x80) != 0; }));
    sendByte(0x3F8, 'Q');
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char c = 0;
    ASSERT_EQ(::read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'Q');
    ASSERT_EQ(::write(fd, "r", 1), 1);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(0x3FD) & 0x01) != 0; }));
    EXPECT_EQ(pc::portIn(0x3F8), 'r');
    ::close(fd);
}

}  // namespace

namespace {

std::string drained;

void drainingHandler() {
    drained += static_cast<char>(pc::portIn(0x3F8));
    pc::portOut(0x20, 0x20);
}

// A driver that empties its UART by the receive interrupt alone, and never looks at the line
// status: every byte the plug sent back is taken, the second included, which waited on the
// line while the first filled the RBR.
TEST_F(SerialMachine, LoopbackDrainedByTheInterruptAloneHandsOverEveryByte) {
    make();
    drained.clear();
    pc::setVector(0x0B, drainingHandler);
    program(0x3F8, 12, 0x03, 0x01, 0x0B);
    pc::portOut(0x21, pc::portIn(0x21) & ~0x08);
    pc::portOut(0x2BF, 0x80);
    pc::disableInterrupts();
    sendByte(0x3F8, 'A');
    sendByte(0x3F8, 'B');
    sendByte(0x3F8, 'C');
    pc::enableInterrupts();
    EXPECT_TRUE(waitFor([] { return drained.size() == 3; }, 2.0)) << "drained: " << drained;
    EXPECT_EQ(drained, "ABC");
}

}  // namespace
