// The receive ring between the interrupt handler and the reader, both on the program's thread:
// the handler runs at the boundaries between the reader's services.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/pc/machine.h"
#include "serterm/flow/state.h"
#include "serterm/uart/driver.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

constexpr std::uint8_t vector3 = 0x0B;

std::uint8_t patternByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF);
}

// Channel 0 of group 0 with a stream of bytes behind it, one byte arriving at each of the
// reader's boundaries: the UART holds line 3 of the board's 8259 up while that byte waits.
class StreamingUart : public machine::PortDevice {
  public:
    StreamingUart(machine::Machine& m, std::size_t total) : m_(m), total_(total) {
        m.ports().attach(this, 0x3F8, 1);
        m.ports().attach(this, 0x2BF, 1);
    }
    ~StreamingUart() override { m_.ports().detach(this); }
    // The next byte of the stream comes in, if the last one was read and any is left.
    void arrive() {
        if (waiting_ || next_ == total_) return;
        waiting_ = true;
        m_.pic().setLine(3, true);
    }
    std::uint8_t in(std::uint16_t port) override {
        if (port == 0x2BF) return waiting_ ? 0x0E : 0x0F;
        const std::uint8_t b = patternByte(next_++);
        waiting_ = false;
        m_.pic().setLine(3, false);
        return b;
    }
    void out(std::uint16_t, std::uint8_t) override {}
    std::size_t sent() const { return next_; }

  private:
    machine::Machine& m_;
    std::size_t total_;
    std::size_t next_ = 0;
    bool waiting_ = false;
};

class Ring : public ::testing::Test {
  protected:
    void start(std::size_t total) {
        machine_ = std::make_unique<machine::Machine>(headlessConfig(dir_), machine::linuxHost());
        machine::bind(machine_.get());
        uart_ = std::make_unique<StreamingUart>(*machine_, total);
        serterm::selectedGroup.store(0);
        serterm::selectedPort = 0;
        ring().ringRead.store(ring().ringWrite.load());
        machine_->setVector(vector3, serterm::receiveInterrupt);
        machine_->pic().out(0x21, static_cast<std::uint8_t>(machine_->pic().mask() & ~0x08));
    }
    void TearDown() override {
        if (machine_) machine_->setVector(vector3, nullptr);
        uart_.reset();
        machine_.reset();
    }
    // One instruction boundary of the reader, with the byte that arrived before it.
    void boundary() {
        uart_->arrive();
        machine_->boundary();
    }
    static serterm::ReceiveRing& ring() { return serterm::receiveRings[0]; }
    std::uint16_t unread() const {
        return static_cast<std::uint16_t>(
            (ring().ringWrite.load() + serterm::ringSize - ring().ringRead.load()) %
            serterm::ringSize);
    }

    TempDir dir_;
    std::unique_ptr<machine::Machine> machine_;
    std::unique_ptr<StreamingUart> uart_;
};

TEST_F(Ring, AFullRingKeepsWhatItHoldsAndDropsTheRest) {
    start(5001);
    const std::uint32_t droppedBefore = ring().dropped.load();
    for (int i = 0; i < 5000; ++i) boundary();
    EXPECT_EQ(uart_->sent(), 5000u) << "one byte a boundary";
    EXPECT_EQ(machine_->pic().inService(), 0) << "every interrupt ends, dropped or not";
    EXPECT_EQ(ring().dropped.load() - droppedBefore, 5000u - 4095u);

    std::vector<std::uint8_t> buf(8192);
    ASSERT_EQ(serterm::readReceived(buf.data(), buf.size()), 4095u);
    for (std::size_t i = 0; i < 4095; ++i) ASSERT_EQ(buf[i], patternByte(i)) << i;
    // Room again: the next byte from the line goes in.
    boundary();
    ASSERT_EQ(serterm::readReceived(buf.data(), buf.size()), 1u);
    EXPECT_EQ(buf[0], patternByte(5000));
}

TEST_F(Ring, StreamArrivesOnceAndInOrder) {
    constexpr std::size_t total = 300'000;
    start(total);
    const std::uint32_t droppedBefore = ring().dropped.load();
    std::vector<std::uint8_t> got;
    got.reserve(total);
    const std::size_t sizes[] = {2, 7, 1024, 300, 4096};
    std::vector<std::uint8_t> buf(4096);
    for (std::size_t pass = 0; got.size() < total && pass < 10 * total; ++pass) {
        // Between two reads the program passes a varying number of boundaries, never so many
        // that the ring could fill.
        for (std::size_t b = 0; b < pass % 3000; ++b) boundary();
        const std::size_t size = sizes[pass % std::size(sizes)];
        const std::size_t n = serterm::readReceived(buf.data(), size);
        ASSERT_LT(n, size);
        if (n > 0) {
            ASSERT_EQ(buf[n], 0);
        }
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(ring().dropped.load(), droppedBefore);
    ASSERT_EQ(got.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(got[i], patternByte(i)) << i;
}

TEST_F(Ring, OverflowWhileReadingDropsOnlyWhatDidNotFit) {
    constexpr std::size_t total = 200'000;
    start(total);
    std::vector<bool> droppedAt(total);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(1024);
    std::uint32_t dropped = ring().dropped.load();
    for (std::size_t pass = 0; uart_->sent() < total; ++pass) {
        // A slow reader: now and then far more boundaries pass than the ring has room for.
        const std::size_t boundaries = pass % 7 == 6 ? 6000 : 900;
        for (std::size_t b = 0; b < boundaries && uart_->sent() < total; ++b) {
            const std::size_t i = uart_->sent();
            const std::uint16_t before = unread();
            boundary();
            const std::uint32_t now = ring().dropped.load();
            droppedAt[i] = now != dropped;
            if (droppedAt[i]) {
                ASSERT_EQ(before, 4095) << "byte " << i << " dropped with room in the ring";
            }
            dropped = now;
        }
        const std::size_t n = serterm::readReceived(buf.data(), buf.size());
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (std::size_t n; (n = serterm::readReceived(buf.data(), buf.size())) > 0;) {
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<std::uint8_t> want;
    for (std::size_t i = 0; i < total; ++i) {
        if (!droppedAt[i]) want.push_back(patternByte(i));
    }
    EXPECT_LT(want.size(), total) << "the reader never fell behind; nothing was tried";
    EXPECT_EQ(got, want);
}

}  // namespace
