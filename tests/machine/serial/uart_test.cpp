// The 8250's registers, its interrupt rule and its pacing, with a scripted line behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/devices/serial_cards.h"
#include "machine/devices/uart8250.h"
#include "tests/support/queued_line.h"

using machine::ModemInputs;
using machine::Uart8250;

namespace {

class FakeLine : public testing_support::QueuedLine {
  public:
    ModemInputs modem() const override { return lines; }
    void setModemOutputs(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    void setLineSettings(std::uint32_t divisor, std::uint8_t lcr) override {
        settings.push_back({divisor, lcr});
    }

    bool dtr = false, rts = false;
    ModemInputs lines{true, true, false, true};
    std::vector<std::pair<std::uint32_t, std::uint8_t>> settings;
};

struct UartTest : ::testing::Test {
    FakeLine line;
    Uart8250 u{0x3F8, &line, false};
    std::uint8_t rd(int reg) { return u.read(reg, 0); }
    void wr(int reg, std::uint8_t v) { u.write(reg, v, 0); }
};

TEST_F(UartTest, PowerOnRegisters) {
    EXPECT_EQ(rd(Uart8250::ier), 0x00);
    EXPECT_EQ(rd(Uart8250::iir), 0x01);
    EXPECT_EQ(rd(Uart8250::lcr), 0x00);
    EXPECT_EQ(rd(Uart8250::mcr), 0x00);
    EXPECT_EQ(rd(Uart8250::lsr), 0x60);
    EXPECT_FALSE(u.interruptRequest());
}

TEST_F(UartTest, DivisorLatchSitsUnderTheDlab) {
    wr(Uart8250::lcr, 0x80);
    wr(0, 0x30);
    wr(1, 0x01);
    EXPECT_EQ(rd(0), 0x30);
    EXPECT_EQ(rd(1), 0x01);
    EXPECT_TRUE(line.settings.empty()) << "nothing reaches the line while the latch is open";
    wr(Uart8250::lcr, 0x03);
    EXPECT_EQ(u.divisor(), 0x130u);
    EXPECT_EQ(rd(1), 0x00) << "IER again, not DLM";
    EXPECT_TRUE(line.sent.empty()) << "the divisor write was not a byte to send";
    ASSERT_EQ(line.settings.size(), 1u);
    EXPECT_EQ(line.settings[0], std::make_pair(0x130u, std::uint8_t{0x03}));
    // The same frame again is not handed over again; a new one is, without the DLAB.
    wr(Uart8250::lcr, 0x03);
    wr(Uart8250::lcr, 0x9E);
    wr(Uart8250::lcr, 0x1E);
    ASSERT_EQ(line.settings.size(), 2u);
    EXPECT_EQ(line.settings[1].second, 0x1E);
}

TEST_F(UartTest, ScratchRegisterHoldsItsByte) {
    wr(Uart8250::scr, 0xA5);
    EXPECT_EQ(rd(Uart8250::scr), 0xA5);
}

struct IrqCase {
    std::uint8_t ier, mcr;
    bool byteWaits, request;
};

class IrqRule : public ::testing::TestWithParam<IrqCase> {};

TEST_P(IrqRule, RequestNeedsReceiveEnableAByteAndOut2) {
    const IrqCase& c = GetParam();
    FakeLine line;
    Uart8250 u(0x3F8, &line, false);
    u.write(Uart8250::ier, c.ier, 0);
    u.write(Uart8250::mcr, c.mcr, 0);
    if (c.byteWaits) line.arrive({'x'});
    u.advance(0);
    EXPECT_EQ(u.interruptRequest(), c.request);
    u.read(0, 0);
    EXPECT_FALSE(u.interruptRequest()) << "reading the RBR takes the request down";
}

INSTANTIATE_TEST_SUITE_P(Table, IrqRule,
                         ::testing::Values(IrqCase{0x01, 0x0B, true, true},
                                           IrqCase{0x01, 0x08, true, true},
                                           IrqCase{0x01, 0x03, true, false},  // no OUT2
                                           IrqCase{0x00, 0x0B, true, false},  // not enabled
                                           IrqCase{0x01, 0x0B, false, false},
                                           IrqCase{0x04, 0x0B, true, false}));

TEST_F(UartTest, ReceivesOneByteAtATimeAndNeverOverruns) {
    wr(Uart8250::lcr, 0x03);  // eight data bits
    line.arrive("abc");
    EXPECT_EQ(rd(Uart8250::lsr) & 0x01, 0x01);
    EXPECT_EQ(line.incoming(), 2u) << "the next bytes stay on the line";
    EXPECT_EQ(rd(Uart8250::lsr) & 0x1E, 0) << "no overrun, parity, framing or break";
    std::string got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rd(Uart8250::lsr) & 0x01, 0x01);
        got += static_cast<char>(rd(0));
    }
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(rd(Uart8250::lsr) & 0x01, 0);
}

TEST_F(UartTest, SendWaitsWhileTheLineCannotTakeIt) {
    wr(Uart8250::lcr, 0x03);  // eight data bits
    line.setRoom(false);
    wr(0, 'A');
    EXPECT_EQ(rd(Uart8250::lsr) & 0x60, 0x00) << "THRE stays clear";
    EXPECT_TRUE(line.sent.empty());
    line.setRoom(true);
    line.setStillSending(true);
    EXPECT_EQ(rd(Uart8250::lsr) & 0x60, 0x20) << "in the shift register, not yet out";
    line.setStillSending(false);
    EXPECT_EQ(rd(Uart8250::lsr) & 0x60, 0x60);
    EXPECT_EQ(line.sent, std::vector<std::uint8_t>{'A'});
}

TEST_F(UartTest, InterruptIdentificationInPriorityOrder) {
    wr(Uart8250::ier, 0x0B);
    EXPECT_EQ(rd(Uart8250::iir), 0x02) << "THR empty when its interrupt is enabled";
    EXPECT_EQ(rd(Uart8250::iir), 0x01) << "reading the THRE cause clears it";
    line.arrive({'x'});
    line.lines.cts = false;
    EXPECT_EQ(rd(Uart8250::iir), 0x04) << "received data first";
    rd(0);
    EXPECT_EQ(rd(Uart8250::iir), 0x00) << "then the modem status change";
    rd(Uart8250::msr);
    EXPECT_EQ(rd(Uart8250::iir), 0x01);
    wr(0, 'y');
    EXPECT_EQ(rd(Uart8250::iir), 0x02) << "the THR emptied again";
}

TEST_F(UartTest, ReadingTheIirClearsThreOnlyWhenThreIsTheCauseItReports) {
    // A driver that serves receive before transmit reads the IIR while both are pending: the
    // THRE interrupt must still be there once the received byte is taken.
    wr(Uart8250::lcr, 0x03);
    wr(Uart8250::ier, 0x03);
    line.arrive({'r'});
    EXPECT_EQ(rd(Uart8250::iir), 0x04) << "received data outranks the empty THR";
    EXPECT_EQ(rd(Uart8250::iir), 0x04) << "and reading the IIR does not take it";
    EXPECT_EQ(rd(0), 'r');
    EXPECT_EQ(rd(Uart8250::iir), 0x02) << "the THRE interrupt survived the receive cause";
    EXPECT_EQ(rd(Uart8250::iir), 0x01) << "now reported, so now cleared";
}

TEST_F(UartTest, ModemStatusLinesAndDeltas) {
    EXPECT_EQ(rd(Uart8250::msr), 0xB0);  // CTS DSR DCD, no delta since power-on
    line.lines = {false, true, true, true};
    EXPECT_EQ(rd(Uart8250::msr), 0xE1);  // DSR RI DCD, CTS changed
    EXPECT_EQ(rd(Uart8250::msr), 0xE0) << "deltas clear on reading";
    line.lines = {false, false, false, false};
    EXPECT_EQ(rd(Uart8250::msr), 0x0E);  // DSR and DCD changed, RI's trailing edge
    line.lines = {false, false, true, false};
    EXPECT_EQ(rd(Uart8250::msr), 0x40) << "RI's leading edge is not a delta";
}

TEST_F(UartTest, DtrAndRtsDriveTheLine) {
    wr(Uart8250::mcr, 0x03);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    wr(Uart8250::mcr, 0x09);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
}

TEST_F(UartTest, LoopModeWiresOutputsToInputs) {
    wr(Uart8250::lcr, 0x03);                // eight data bits
    wr(Uart8250::mcr, 0x10 | 0x01 | 0x08);  // loop, DTR, OUT2
    EXPECT_FALSE(line.dtr) << "the line's outputs go inactive";
    EXPECT_EQ(rd(Uart8250::msr) & 0xF0, 0xA0);  // DTR → DSR, OUT2 → DCD
    wr(0, 'L');
    EXPECT_EQ(rd(Uart8250::lsr) & 0x01, 0x01);
    EXPECT_EQ(rd(0), 'L');
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(UartTest, LoopModeHoldsTheNextByteWhileTheRbrIsFull) {
    wr(Uart8250::lcr, 0x03);
    wr(Uart8250::mcr, 0x10);
    wr(0, 'A');
    wr(0, 'B');
    EXPECT_EQ(rd(Uart8250::lsr) & 0x21, 0x01) << "A waits in the RBR, B in the THR";
    EXPECT_EQ(rd(0), 'A') << "the second byte never overwrites the first";
    EXPECT_EQ(rd(Uart8250::lsr) & 0x21, 0x21) << "B moved into the RBR once it was free";
    EXPECT_EQ(rd(0), 'B');
    EXPECT_EQ(rd(Uart8250::lsr) & 0x01, 0x00);
}

// The receive interrupt's quick read of a full RBR answers as the general read does, or declines
// and leaves the access to it: the word length or loop-back set after the byte came in, the DLAB
// open, a paced line. Two UARTs with the same bytes waiting, one read each way.
struct QuickCase {
    const char* name;
    bool paced;
    std::uint8_t lcrAfter, mcrAfter;  // written once the first byte is in the RBR
    bool quick;                       // whether the quick read answers the first read
    bool logged = false;              // a serial log sees the line: every byte it takes is logged
};

class CountingMonitor : public machine::LineMonitor {
  public:
    void lineByte(std::int64_t, std::uint16_t, bool, std::uint8_t) override { ++bytes; }
    void lineLost(std::int64_t, std::uint16_t, std::uint32_t) override {}
    int bytes = 0;
};

// A line that records the counts left it hears of: only those the ring watches (emptied, and a
// quarter of the ring, where the host reads again).
class RingLine : public FakeLine {
  public:
    void bytesTaken(std::size_t left) override { heard.push_back(left); }
    std::vector<std::size_t> heard;
};
class QuickRead : public ::testing::TestWithParam<QuickCase> {};

TEST_P(QuickRead, AnswersAsTheGeneralReadOrDeclines) {
    const QuickCase& c = GetParam();
    FakeLine generalLine, quickLine;
    CountingMonitor generalLog, quickLog;
    Uart8250 general(0x3F8, &generalLine, c.paced, c.logged ? &generalLog : nullptr),
        quick(0x3F8, &quickLine, c.paced, c.logged ? &quickLog : nullptr);
    for (auto* side : {&general, &quick}) {
        side->write(Uart8250::lcr, 0x03, 0);
        side->write(Uart8250::ier, 0x01, 0);
        side->write(Uart8250::mcr, 0x0B, 0);
    }
    for (FakeLine* line : {&generalLine, &quickLine}) line->arrive({0xFF, 0xAB, 0xCD});
    general.advance(0);
    quick.advance(0);
    for (auto* side : {&general, &quick}) {
        // Only what changes is written: each write alone must put the quick read right.
        if (c.mcrAfter != 0x0B) side->write(Uart8250::mcr, c.mcrAfter, 0);
        if (c.lcrAfter != 0x03) side->write(Uart8250::lcr, c.lcrAfter, 0);
    }
    for (int i = 0; i < 3; ++i) {
        const std::int64_t t = (i + 1) * 10'000'000;  // past every frame of a paced line
        const std::uint8_t want = general.read(Uart8250::rbrThr, t);
        std::uint8_t got = 0;
        std::size_t left = 1;
        const bool answered = quick.readReceived(got, left, t);
        if (i == 0) {
            EXPECT_EQ(answered, c.quick);
        }
        if (!answered) got = quick.read(Uart8250::rbrThr, t);
        EXPECT_EQ(got, want) << "read " << i;
        EXPECT_EQ(quick.read(Uart8250::lsr, t), general.read(Uart8250::lsr, t)) << "read " << i;
        EXPECT_EQ(quickLine.incoming(), generalLine.incoming()) << "read " << i;
        EXPECT_EQ(quickLog.bytes, generalLog.bytes) << "read " << i;
    }
    // A serial log sees every byte the receiver took, once.
    if (c.logged) {
        EXPECT_EQ(quickLog.bytes, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuickRead,
    ::testing::Values(QuickCase{"EightBits", false, 0x03, 0x0B, true},
                      QuickCase{"SevenBitsSetLater", false, 0x02, 0x0B, true},
                      QuickCase{"FiveBitsSetLater", false, 0x00, 0x0B, true},
                      QuickCase{"DlabOpen", false, 0x83, 0x0B, false},
                      QuickCase{"LoopBackSetLater", false, 0x03, 0x1B, false},
                      QuickCase{"Paced", true, 0x03, 0x0B, false},
                      QuickCase{"Logged", false, 0x03, 0x0B, true, true},
                      QuickCase{"LoggedSevenBits", false, 0x02, 0x0B, true, true}),
    [](const ::testing::TestParamInfo<QuickCase>& p) { return std::string(p.param.name); });

class StillClock : public machine::DeviceClock {
  public:
    std::int64_t now() const override { return 0; }
    std::int64_t coarseNow() const override { return 0; }
    void spend(std::int64_t) override {}
    void idle() override {}
    void scheduleAt(std::int64_t) override {}
    void hostNews() override {}
};
class LinePic : public machine::InterruptLines {
  public:
    void setLine(int, bool high) override { up = high; }
    bool up = false;
};

TEST(RingRead, TakesInPlaceInOrderAndTellsTheLineOnlyAtTheWatchedCounts) {
    StillClock clock;
    LinePic pic;
    RingLine line;
    FakeLine idle;
    machine::SerialCards cards(
        clock, pic, 3, false,
        [&](std::uint16_t base) -> machine::SerialLine* { return base == 0x3F8 ? &line : &idle; });
    cards.out(0x3FB, 0x03);
    cards.out(0x3F9, 0x01);
    cards.out(0x3FC, 0x0B);
    cards.out(0x2BF, 0x80);  // the group's interrupt to the 8259
    const std::size_t n = machine::ReceivedBytes::resumeMark + 3;
    for (std::size_t i = 0; i < n; ++i) line.arrive({static_cast<std::uint8_t>(i * 7)});
    cards.advanceTo(0);
    ASSERT_TRUE(pic.up);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(cards.in(0x3F8), static_cast<std::uint8_t>(i * 7)) << "read " << i;
        ASSERT_EQ(pic.up, i + 1 < n) << "read " << i;
    }
    EXPECT_EQ(line.heard, (std::vector<std::size_t>{machine::ReceivedBytes::resumeMark, 0}));
    EXPECT_EQ(line.incoming(), 0u);
    EXPECT_EQ(cards.in(0x3FD) & 0x01, 0x00);
}

struct FrameCase {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::int64_t ns;
};

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, LengthFollowsDivisorAndLcr) {
    FakeLine line;
    Uart8250 u(0x3F8, &line, true);
    u.write(Uart8250::lcr, 0x80, 0);
    u.write(0, static_cast<std::uint8_t>(GetParam().divisor), 0);
    u.write(1, static_cast<std::uint8_t>(GetParam().divisor >> 8), 0);
    u.write(Uart8250::lcr, GetParam().lcr, 0);
    EXPECT_EQ(u.frameNs(), GetParam().ns);
}

INSTANTIATE_TEST_SUITE_P(Table, Frame,
                         ::testing::Values(FrameCase{12, 0x03, 1'041'666},  // 9600 8N1: 10 bits
                                           FrameCase{96, 0x1E, 9'166'666},  // 1200 7E2: 11 bits
                                           FrameCase{48, 0x0B, 4'583'333},  // 2400 8O1: 11 bits
                                           FrameCase{24, 0x04, 1'562'500},  // 4800 5N1.5: 7.5 bits
                                           FrameCase{1, 0x03, 86'805}));    // 115200 8N1

TEST(UartPacing, SendsNoFasterThanTheFrame) {
    FakeLine line;
    Uart8250 u(0x3F8, &line, true);
    u.write(Uart8250::lcr, 0x80, 0);
    u.write(0, 12, 0);
    u.write(1, 0, 0);
    u.write(Uart8250::lcr, 0x03, 0);
    const std::int64_t frame = u.frameNs();
    std::int64_t t = 0;
    int sent = 0;
    // Poll as a driver does, in 10 µs steps of machine time, for 100 ms.
    for (; t < 100'000'000; t += 10'000) {
        if ((u.read(Uart8250::lsr, t) & 0x20) != 0) {
            u.write(0, static_cast<std::uint8_t>(sent), t);
            ++sent;
        }
    }
    EXPECT_EQ(static_cast<int>(line.sent.size()),
              sent - 1 + (u.read(Uart8250::lsr, t) & 0x20 ? 1 : 0));
    EXPECT_NEAR(static_cast<double>(line.sent.size()), 100'000'000.0 / frame, 2.0);
    EXPECT_GE(u.nextEventAt(t), t) << "a frame under way is an event to come";
}

TEST(UartPacing, ReceivesNoFasterThanTheFrame) {
    FakeLine line;
    Uart8250 u(0x3F8, &line, true);
    u.write(Uart8250::lcr, 0x03, 0);  // power-on divisor 12: 9600 baud
    for (int i = 0; i < 500; ++i) line.arrive({static_cast<std::uint8_t>(i)});
    int got = 0;
    for (std::int64_t t = 0; t < 100'000'000; t += 10'000) {
        if ((u.read(Uart8250::lsr, t) & 0x01) != 0) {
            EXPECT_EQ(u.read(0, t), static_cast<std::uint8_t>(got));
            ++got;
        }
    }
    EXPECT_NEAR(got, 96, 2);  // 9600 baud at 10 bits a byte for 100 ms
}

TEST(UartPacing, AReaderThatLooksOnceAFrameOfItsOwnKeepsUpWithTheLine) {
    FakeLine line;
    Uart8250 u(0x3F8, &line, true);
    u.write(Uart8250::lcr, 0x03, 0);  // 9600 baud: a byte every 1.04 ms
    const std::int64_t frame = u.frameNs();
    for (int i = 0; i < 500; ++i) line.arrive({static_cast<std::uint8_t>(i)});
    int got = 0;
    // Every 4 ms the reader takes what the line has brought meanwhile, and no more.
    for (std::int64_t t = 0; t < 100'000'000; t += 4'000'000) {
        while ((u.read(Uart8250::lsr, t) & 0x01) != 0) {
            EXPECT_EQ(u.read(0, t), static_cast<std::uint8_t>(got));
            ++got;
        }
        // Every byte whose frame has ended by now, the one whose frame began at 0 included.
        EXPECT_EQ(got, t / frame + 1) << "at " << t << " ns";
    }
}

}  // namespace
