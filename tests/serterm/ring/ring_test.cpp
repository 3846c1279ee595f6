// The receive ring between the interrupt handler on the device thread and the reader on the
// program thread. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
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

// Channel 0 of group 0 with a byte always waiting; touched by the device thread only.
class StreamingUart : public machine::PortDevice {
  public:
    explicit StreamingUart(machine::Machine& m) : m_(m) {
        m.ports().attach(this, 0x3F8, 1);
        m.ports().attach(this, 0x2BF, 1);
        m.ports().attach(this, 0x20, 1);
    }
    ~StreamingUart() override { m_.ports().detach(this); }
    std::uint8_t in(std::uint16_t port) override {
        if (port == 0x2BF) return 0x0E;
        return patternByte(next_++);
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        if (port == 0x20 && value == 0x20) ++eoi_;
    }
    std::size_t eoi() const { return eoi_; }

  private:
    machine::Machine& m_;
    std::size_t next_ = 0;
    std::size_t eoi_ = 0;
};

class Ring : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<machine::Machine>(headlessConfig(dir_));
        machine::bind(machine_.get());
        uart_ = std::make_unique<StreamingUart>(*machine_);
        serterm::selectedGroup.store(0);
        serterm::selectedPort = 0;
        ring().ringRead.store(ring().ringWrite.load());
        machine_->setVector(vector3, serterm::receiveInterrupt);
    }
    void TearDown() override {
        machine_->setVector(vector3, nullptr);
        uart_.reset();
        machine_.reset();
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
    const std::uint32_t droppedBefore = ring().dropped.load();
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(machine_->deliverInterrupt(vector3));
    EXPECT_EQ(uart_->eoi(), 5000u);  // every interrupt ends, dropped or not
    EXPECT_EQ(ring().dropped.load() - droppedBefore, 5000u - 4095u);

    std::vector<std::uint8_t> buf(8192);
    ASSERT_EQ(serterm::readReceived(buf.data(), buf.size()), 4095u);
    for (std::size_t i = 0; i < 4095; ++i) ASSERT_EQ(buf[i], patternByte(i)) << i;
    // Room again: the next byte from the line goes in.
    ASSERT_TRUE(machine_->deliverInterrupt(vector3));
    ASSERT_EQ(serterm::readReceived(buf.data(), buf.size()), 1u);
    EXPECT_EQ(buf[0], patternByte(5000));
}

TEST_F(Ring, StreamArrivesOnceAndInOrder) {
    constexpr std::size_t total = 300'000;
    std::atomic<std::size_t> consumed{0};
    const std::uint32_t droppedBefore = ring().dropped.load();
    std::thread device([&] {
        for (std::size_t i = 0; i < total; ++i) {
            // The far end never gets more than 4,000 bytes ahead of the reader.
            while (i - consumed.load(std::memory_order_acquire) >= 4000) std::this_thread::yield();
            machine_->deliverInterrupt(vector3);
        }
    });
    std::vector<std::uint8_t> got;
    got.reserve(total);
    const std::size_t sizes[] = {2, 7, 1024, 300, 4096};
    std::vector<std::uint8_t> buf(4096);
    for (std::size_t pass = 0; got.size() < total; ++pass) {
        const std::size_t size = sizes[pass % std::size(sizes)];
        const std::size_t n = serterm::readReceived(buf.data(), size);
        ASSERT_LT(n, size);
        if (n > 0) {
            ASSERT_EQ(buf[n], 0);
        }
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        consumed.store(got.size(), std::memory_order_release);
        if (n == 0) std::this_thread::yield();
    }
    device.join();
    EXPECT_EQ(ring().dropped.load(), droppedBefore);
    ASSERT_EQ(got.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(got[i], patternByte(i)) << i;
}

TEST_F(Ring, OverflowWhileReadingDropsOnlyWhatDidNotFit) {
    constexpr std::size_t total = 200'000;
    std::vector<bool> droppedAt(total);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> delivered{0};
    std::thread device([&] {
        std::uint32_t dropped = ring().dropped.load();
        for (std::size_t i = 0; i < total; ++i) {
            // The reader only ever makes room, so a ring with room now cannot drop this byte.
            const std::uint16_t before = unread();
            machine_->deliverInterrupt(vector3);
            const std::uint32_t now = ring().dropped.load();
            droppedAt[i] = now != dropped;
            if (droppedAt[i]) {
                EXPECT_EQ(before, 4095) << "byte " << i;
            }
            dropped = now;
            delivered.store(i + 1, std::memory_order_release);
        }
        done.store(true, std::memory_order_release);
    });
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(1024);
    std::size_t pass = 0;
    // The reader starts late, so the ring overflows at least once.
    while (delivered.load(std::memory_order_acquire) < 6000) std::this_thread::yield();
    while (true) {
        const bool finished = done.load(std::memory_order_acquire);
        const std::size_t n = serterm::readReceived(buf.data(), buf.size());
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (finished && n == 0) break;
        // A slow reader, so that the ring fills now and then.
        if (++pass % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    device.join();
    std::vector<std::uint8_t> want;
    for (std::size_t i = 0; i < total; ++i) {
        if (!droppedAt[i]) want.push_back(patternByte(i));
    }
    EXPECT_LT(want.size(), total) << "the reader never fell behind; nothing was tried";
    EXPECT_EQ(got, want);
}

}  // namespace
