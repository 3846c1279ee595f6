/*
 * Calls the serial driver directly against a simulated machine and card, covering opening,
 * receiving, reading, sending and releasing. The fixture binds a fresh machine and attaches the
 * card, so the driver's port accesses reach fake UARTs and are logged in order. Received bytes
 * pass from a UART through receiveInterrupt into a ring per channel, and readReceived empties the
 * ring of the selected port. The selection and the rings are globals that outlast a test, so setup
 * resets them and teardown releases opened ports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "machine/pc/machine.h"
#include "machine/services.h"
#include "serterm/flow/state.h"
#include "serterm/uart/driver.h"
#include "tests/serterm/fake_card.h"
#include "tests/support/run.h"

using namespace testing_support;
using serterm_test::FakeCard;
using serterm_test::FakeUart;

namespace {

// Stands for whatever owned a vector before the driver. Tests compare its address, so it needs no
// body.
void previousHandler() {}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<machine::Machine>(headlessConfig(dir_), machine::linuxHost());
        // The driver functions take no machine argument, so the binding has to be in place before
        // a test calls them.
        machine::bind(machine_.get());
        card_ = std::make_unique<FakeCard>(*machine_);
        serterm::selectedGroup.store(0);
        serterm::selectedPort = 0;
        // Moving the read index up to the write index empties a ring without touching its
        // contents.
        for (auto& ring : serterm::receiveRings) ring.ringRead.store(ring.ringWrite.load());
        // Vectors 8 to 15 belong to IRQ 0 to 7.
        for (int v = 8; v < 16; ++v)
            machine_->setVector(static_cast<std::uint8_t>(v), previousHandler);
    }
    void TearDown() override {
        // Releasing also clears the driver's record of what it hooked, which would otherwise reach
        // the next test. It is skipped after a stop request, when driver calls can end in
        // ProgramExit.
        if (!machine_->stopRequested()) serterm::releasePorts();
        // The card was built on the machine, so it goes first.
        card_.reset();
        machine_.reset();
    }
    // The accesses since the last call.
    std::vector<std::string> takeLog() { return std::exchange(card_->log, {}); }

    TempDir dir_;
    std::unique_ptr<machine::Machine> machine_;
    std::unique_ptr<FakeCard> card_;
};

TEST_F(Driver, OpenPortProgramsTheUartInOrder) {
    // The divisor is 115200 / 2400 = 48 = 0x30, written as low byte 30 and high byte 00. Those two
    // ports reach the divisor only while DLAB, the 80 written to 03fb, is set.
    EXPECT_EQ(serterm::openPort(0x3F8, 2400, 0, 1, 8, 3), 0);
    const std::vector<std::string> want{
        "out 03fb 80", "out 03f8 30", "out 03f9 00", "out 03fb 03",  // divisor, then the frame
        "in 0021 ff",  "out 0021 f7",                                // line 3 unmasked
        "in 03fb 03",  "out 03fb 03",                                // DLAB cleared again
        "in 03f9 00",  "out 03f9 01",                                // received-data interrupt
        "in 03fc 00",  "out 03fc 0b",                                // DTR, RTS, OUT2
    };
    EXPECT_EQ(takeLog(), want);
    // IRQ 3 arrives at vector 8 + 3 = 0x0B.
    EXPECT_EQ(machine_->vector(0x0B), &serterm::receiveInterrupt);
    EXPECT_TRUE(machine_->interruptsEnabled());
}

TEST_F(Driver, UnsupportedSettingsAreRefusedBeforeAnyPortAccess) {
    struct Case {
        std::int16_t baud, irq;
    };
    // The first five cases have a rate the driver does not take with a good IRQ; the last two have
    // a good rate with an IRQ outside 0 to 7.
    for (Case c : {Case{19200, 3}, Case{0, 3}, Case{-1, 3}, Case{300, 3}, Case{1201, 3},
                   Case{2400, 8}, Case{2400, -1}}) {
        // Something waits in the ring; the refused call still empties it.
        card_->receive(0, "xyz", 3);
        ASSERT_EQ(serterm::openPort(0x3F8, 2400, 0, 1, 8, 3), 0);
        card_->receive(0, "xyz", 3);
        // Drops the accesses made by the valid open and the delivery, so the log afterwards shows
        // the refused call alone.
        takeLog();
        EXPECT_EQ(serterm::openPort(0x3F8, c.baud, 0, 1, 8, c.irq), -1)
            << c.baud << " irq " << c.irq;
        EXPECT_TRUE(takeLog().empty()) << c.baud << " irq " << c.irq;
        std::uint8_t buf[16];
        EXPECT_EQ(serterm::readReceived(buf, sizeof buf), 0u) << c.baud;
    }
}

TEST_F(Driver, LineSettingsBecomeDivisorAndLineControl) {
    struct Case {
        std::int16_t baud, parity, stop, data;
        std::uint8_t divisor, lcr;
    };
    // For 7 data bits, 2 stop bits and parity 2, the line control value is 0x02 + 0x04 + 0x18 =
    // 0x1E. Parity 1 contributes 0x08 and parity 0 nothing. The divisor for 1200 is 115200 / 1200
    // = 96 = 0x60.
    const Case cases[] = {
        {1200, 0, 1, 8, 0x60, 0x03}, {2400, 2, 2, 7, 0x30, 0x1E}, {4800, 1, 1, 5, 0x18, 0x08},
        {9600, 1, 2, 6, 0x0C, 0x0D}, {9600, 2, 1, 8, 0x0C, 0x1B}, {1200, 0, 2, 5, 0x60, 0x04},
    };
    for (const Case& c : cases) {
        takeLog();
        ASSERT_EQ(serterm::openPort(0x2F8, c.baud, c.parity, c.stop, c.data, 4), 0);
        auto log = takeLog();
        // Stops here if the log is too short for the indexing below. Entry 0 is the DLAB write, so
        // the settings are in entries 1 to 3.
        ASSERT_GE(log.size(), 4u);
        char dll[16], lcr[16];
        std::snprintf(dll, sizeof dll, "out 02f8 %02x", c.divisor);
        std::snprintf(lcr, sizeof lcr, "out 02fb %02x", c.lcr);
        EXPECT_EQ(log[1], dll) << c.baud;
        EXPECT_EQ(log[2], "out 02f9 00");
        EXPECT_EQ(log[3], lcr) << c.parity << c.stop << c.data;
        EXPECT_EQ(card_->uart(1).lcr, c.lcr);
    }
}

TEST_F(Driver, EachLineHooksItsVectorAndClearsItsMaskBit) {
    for (std::int16_t irq = 0; irq < 8; ++irq) {
        // Masks every line again, so the expected value has exactly one clear bit: IRQ 3 gives
        // 0xF7.
        card_->picMaskRegister = 0xFF;
        machine_->setVector(static_cast<std::uint8_t>(irq + 8), previousHandler);
        ASSERT_EQ(serterm::openPort(0x3F8, 9600, 0, 1, 8, irq), 0);
        EXPECT_EQ(machine_->vector(static_cast<std::uint8_t>(irq + 8)), &serterm::receiveInterrupt)
            << irq;
        EXPECT_EQ(card_->picMaskRegister, static_cast<std::uint8_t>(0xFF & ~(1u << irq))) << irq;
    }
}

TEST_F(Driver, StatusValueChoosesTheRing) {
    // A clear bit n in the low half means channel n is asking. 0x03 has bits 2 and 3 clear and
    // selects 2; 0x05 has bits 1 and 3 clear and selects 1. With no low bit clear, as in 0x0F and
    // 0xFF, channel 1 is expected.
    struct Case {
        int status, ring;
    };
    // Two or more channels asking at once are served lowest first, so the line comes down.
    const Case cases[] = {{0x0E, 0}, {0x0D, 1}, {0x0B, 2}, {0x07, 3}, {0xFF, 1},
                          {0x0F, 1}, {0x00, 0}, {0x0C, 0}, {0x03, 2}, {0x05, 1}};
    for (const Case& c : cases) {
        // Each UART holds a byte naming it; only the one the status names may be read.
        for (int ch = 0; ch < 4; ++ch) {
            // Filling the queue directly raises no interrupt; the handler is called by hand below.
            card_->uart(ch).received.assign(1, static_cast<std::uint8_t>('a' + ch));
        }
        card_->statusOverride = c.status;
        const int eoi = card_->eoiCount;
        serterm::receiveInterrupt();
        // Exactly one end-of-interrupt per call. Without it the interrupt controller would hold
        // back further requests on that line.
        EXPECT_EQ(card_->eoiCount, eoi + 1);
        for (int ch = 0; ch < 4; ++ch) {
            // readReceived looks at the selected port's ring, so the loop selects each in turn.
            // This also drains the rings before the next case.
            serterm::selectedPort = static_cast<std::int16_t>(ch);
            std::uint8_t buf[8] = {};
            std::size_t n = serterm::readReceived(buf, sizeof buf);
            if (ch == c.ring) {
                EXPECT_EQ(n, 1u) << std::hex << c.status;
                EXPECT_EQ(buf[0], 'a' + ch) << std::hex << c.status;
            } else {
                EXPECT_EQ(n, 0u) << std::hex << c.status << " ring " << ch;
            }
        }
    }
}

TEST_F(Driver, HandlerFollowsTheSelectedGroup) {
    // Group 2's first UART at 1A0h, status at 1BFh.
    FakeCard group2(*machine_, 0x1BF, {0x1A0, 0x1A8, 0x1B0, 0x1B8});
    serterm::selectedGroup.store(2);
    group2.uart(0).received.assign(1, 'q');
    card_->uart(0).received.assign(1, 'p');
    serterm::receiveInterrupt();
    std::uint8_t buf[4];
    // Port 0 is still selected, so group 2's first channel uses the same ring as group 0's.
    ASSERT_EQ(serterm::readReceived(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 'q');
    EXPECT_EQ(card_->uart(0).received.size(), 1u);  // group 0's UART untouched
}

TEST_F(Driver, TenBytesAreReadBackOnce) {
    ASSERT_EQ(serterm::openPort(0x3F8, 2400, 0, 1, 8, 3), 0);
    // The literal is split after \0 because a digit straight behind it would be taken as part of
    // the octal escape.
    const std::string bytes(
        "0123\0"
        "56789",
        10);
    card_->receive(0, bytes, 3);
    std::uint8_t buf[64];
    std::memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(serterm::readReceived(buf, sizeof buf), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), bytes);  // the NUL byte too
    // A terminating zero follows the data and nothing beyond it is written.
    EXPECT_EQ(buf[10], 0);
    EXPECT_EQ(buf[11], 0xAA);
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(serterm::readReceived(buf, sizeof buf), 0u);
    // An empty read leaves the buffer alone, without even a terminator.
    EXPECT_EQ(buf[0], 0x55);
}

TEST_F(Driver, ReadStopsAtTheBufferAndLeavesTheRest) {
    ASSERT_EQ(serterm::openPort(0x3F8, 2400, 0, 1, 8, 3), 0);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>('A' + i % 26);
    card_->receive(0, bytes, 3);
    std::array<std::uint8_t, 1024> buf;
    std::string got;
    // A 1024-byte buffer takes at most 1023 bytes plus the terminator, so 3000 bytes come out as
    // 1023 + 1023 + 954.
    for (std::size_t want : {1023u, 1023u, 954u}) {
        buf.fill(0xEE);
        ASSERT_EQ(serterm::readReceived(buf.data(), buf.size()), want);
        EXPECT_EQ(buf[want], 0);
        got.append(reinterpret_cast<char*>(buf.data()), want);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(serterm::readReceived(buf.data(), buf.size()), 0u);
}

TEST_F(Driver, SendWaitsForModemLinesThenTransmitter) {
    FakeUart& u = card_->uart(0);
    u.msr = 0x10;  // CTS only
    u.lsr = 0x00;
    card_->onModemStatusRead = [](FakeCard&, FakeUart& uart) {
        // 0x30 adds DSR to CTS. The fifth read has to see the new value already, since the test
        // expects exactly five reads.
        if (uart.msrReads == 5) uart.msr = 0x30;
    };
    // Stays at -1 if nothing is sent, which no real count can match.
    int lsrReadsAtSend = -1;
    card_->onSend = [&](FakeCard& c, int, std::uint8_t) { lsrReadsAtSend = c.uart(0).lsrReads; };
    // The transmitter frees after three polls.
    card_->onLineStatusRead = [](FakeCard&, FakeUart& uart) {
        if (uart.lsrReads >= 3) uart.lsr = 0x20;
    };
    serterm::sendByte(0x41);
    EXPECT_EQ(u.msrReads, 5);
    EXPECT_EQ(lsrReadsAtSend, 3);
    EXPECT_EQ(u.sent, std::vector<std::uint8_t>{0x41});
}

TEST_F(Driver, WithDsrOffNothingIsSentUntilTheRunIsStopped) {
    FakeUart& u = card_->uart(0);
    u.msr = 0x10;  // DSR off
    card_->onModemStatusRead = [this](FakeCard&, FakeUart& uart) {
        // Asks for the stop from inside the polling loop, after enough reads to show that the
        // driver keeps waiting and does not give up.
        if (uart.msrReads == 1000) machine_->requestStop(0);
    };
    EXPECT_THROW(serterm::sendByte(0x41), machine::ProgramExit);
    EXPECT_GE(u.msrReads, 1000);
    EXPECT_TRUE(u.sent.empty());
}

TEST_F(Driver, ReleaseUndoesEveryOpenedPort) {
    pc::InterruptHandler other = [] {};
    machine_->setVector(0x0C, other);
    card_->picMaskRegister = 0xEF & ~0x20;  // line 5 already open for someone else
    ASSERT_EQ(serterm::openPort(0x3F8, 2400, 0, 1, 8, 3), 0);
    // This time the vector already holds the driver's own handler. Release must still put back
    // previousHandler, so the second open must not replace the saved one.
    ASSERT_EQ(serterm::openPort(0x3F8, 2400, 0, 1, 8, 3), 0);  // hooked twice
    ASSERT_EQ(serterm::openPort(0x2F8, 9600, 0, 1, 8, 5), 0);
    ASSERT_EQ(card_->picMaskRegister, 0xEF & ~0x20 & ~0x08);
    serterm::releasePorts();
    EXPECT_EQ(machine_->vector(0x0B), &previousHandler);
    EXPECT_EQ(machine_->vector(0x0D), &previousHandler);
    EXPECT_EQ(machine_->vector(0x0C), other);  // never hooked
    // Line 3 masked again; line 5 was open before and stays open.
    EXPECT_EQ(card_->picMaskRegister, 0xEF & ~0x20);
    for (int ch : {0, 1}) {
        EXPECT_EQ(card_->uart(ch).ier, 0) << ch;
        EXPECT_EQ(card_->uart(ch).mcr, 0x03) << ch;  // OUT2 off, DTR and RTS kept
    }
    // Nothing left to undo the second time.
    takeLog();
    serterm::releasePorts();
    EXPECT_TRUE(takeLog().empty());
}

}  // namespace
