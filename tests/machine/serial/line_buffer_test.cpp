// A line's buffer between the I/O thread and the processor's side: the received bytes in order
// across the ring's end with both threads at work, the time the oldest byte has waited, the byte
// to send lost exactly once when the far end goes, and the device's settings handed over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "machine/boundary/received_bytes.h"
#include "machine/host/serial/serial_line_buffer.h"

namespace {

using machine::LineBuffer;
using machine::ReceivedBytes;

std::uint8_t patternByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
}

// Fills what fits, in pieces of a chosen size at most; answers how many went in.
std::size_t fill(ReceivedBytes& b, std::size_t from, std::size_t count, std::int64_t now) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t length = 0;
        std::uint8_t* at = b.space(length);
        length = std::min(length, count - done);
        if (length == 0) break;
        for (std::size_t i = 0; i < length; ++i) at[i] = patternByte(from + done + i);
        b.filled(length, now);
        done += length;
    }
    return done;
}

TEST(ReceivedBytes, BytesCrossInOrderWhileBothSidesRun) {
    ReceivedBytes b;
    constexpr std::size_t total = 3'000'000;
    std::atomic<bool> wrongOrder{false}, overfull{false};
    std::thread io([&] {
        std::mt19937 gen(7);
        for (std::size_t sent = 0; sent < total;) {
            sent += fill(b, sent, std::min<std::size_t>(1 + gen() % 5000, total - sent), 0);
            if (b.waiting() > ReceivedBytes::capacity) overfull = true;
        }
    });
    std::size_t got = 0;
    while (got < total) {
        // Every other byte is taken in one call, as the receive interrupt takes them.
        if (got % 2 == 0) {
            std::uint8_t byte = 0;
            std::size_t left = 0;
            if (!b.take(byte, left)) continue;
            if (byte != patternByte(got)) wrongOrder = true;
            if (left > ReceivedBytes::capacity) overfull = true;
        } else {
            if (!b.hasByte()) continue;
            if (b.nextByte() != patternByte(got)) wrongOrder = true;
            b.takeByte();
        }
        ++got;
    }
    io.join();
    EXPECT_FALSE(wrongOrder);
    EXPECT_FALSE(overfull);
    EXPECT_FALSE(b.hasByte());
    EXPECT_EQ(b.waiting(), 0u);
}

TEST(ReceivedBytes, AFullRingTakesNoMoreAndTheFreePieceEndsAtTheRingsEnd) {
    ReceivedBytes b;
    EXPECT_EQ(fill(b, 0, ReceivedBytes::capacity + 10, 0), ReceivedBytes::capacity);
    std::size_t length = 1;
    b.space(length);
    EXPECT_EQ(length, 0u);
    for (int i = 0; i < 100; ++i) b.takeByte();
    b.space(length);
    EXPECT_EQ(length, 100u) << "the room at the ring's start";
    EXPECT_EQ(b.waiting(), ReceivedBytes::capacity - 100);
    EXPECT_EQ(b.nextByte(), patternByte(100));
}

TEST(ReceivedBytes, TakingTheNextByteTellsHowManyAreLeft) {
    ReceivedBytes b;
    std::uint8_t byte = 0x55;
    std::size_t left = 99;
    EXPECT_FALSE(b.take(byte, left)) << "an empty line";
    EXPECT_EQ(byte, 0x55);
    fill(b, 0, 3, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(b.take(byte, left));
        EXPECT_EQ(byte, patternByte(i));
        EXPECT_EQ(left, 2 - i);
        EXPECT_EQ(b.waiting(), 2 - i);
    }
    EXPECT_FALSE(b.take(byte, left));
    EXPECT_FALSE(b.hasByte());
}

TEST(ReceivedBytes, TheOldestBytesWaitSinceTheyCameOntoAnEmptyLine) {
    ReceivedBytes b;
    fill(b, 0, 3, 1000);
    fill(b, 3, 3, 2000);
    EXPECT_EQ(b.nextByteSince(), 1000) << "bytes added behind others keep the first time";
    for (int i = 0; i < 6; ++i) b.takeByte();
    fill(b, 6, 1, 3000);
    EXPECT_EQ(b.nextByteSince(), 3000) << "an empty line starts a new wait";
}

TEST(LineBuffer, AByteOnItsWayIsLostOnceWhenTheFarEndGoes) {
    LineBuffer b;
    EXPECT_FALSE(b.offer('x')) << "nobody at the end of the line";
    EXPECT_FALSE(b.outPending());
    b.setUp(true);
    EXPECT_TRUE(b.offer('y'));
    EXPECT_TRUE(b.outPending());
    EXPECT_EQ(b.outByte(), 'y');
    EXPECT_TRUE(b.farEndGone()) << "the byte on its way is lost";
    EXPECT_FALSE(b.farEndGone()) << "and counted once";
    EXPECT_FALSE(b.outPending());
    b.setUp(true);
    EXPECT_TRUE(b.offer('z'));
    EXPECT_TRUE(b.claimOut());
    EXPECT_FALSE(b.claimOut()) << "claimed once";
    b.unclaim();
    EXPECT_TRUE(b.claimOut()) << "given back, it is there to write again";
    b.sent();
    EXPECT_FALSE(b.farEndGone()) << "a byte written is not lost";

    // The far end going while bytes are offered: every byte is either written, lost by the
    // offer, or lost by the far end's going, never two of these and never none.
    constexpr int rounds = 20000;
    std::atomic<int> lostByGoing{0}, written{0};
    std::atomic<bool> done{false};
    b.setUp(true);
    std::thread io([&] {
        std::mt19937 gen(3);
        while (!done) {
            if (b.claimOut()) {
                if (gen() % 2 == 0) {
                    b.sent();
                    ++written;
                } else {
                    b.unclaim();
                }
            }
            if (gen() % 64 == 0) {
                if (b.farEndGone()) ++lostByGoing;
                b.setUp(true);
            }
        }
    });
    int lostByOffer = 0;
    for (int i = 0; i < rounds; ++i) {
        while (b.outPending()) {
        }
        if (!b.offer(static_cast<std::uint8_t>(i))) ++lostByOffer;
    }
    while (b.outPending()) {
    }
    done = true;
    io.join();
    EXPECT_EQ(written + lostByGoing + lostByOffer, rounds);
}

TEST(LineBuffer, SettingsAndOutputsAreHandedOverOnceInOrderAndKeptForTheNextOpen) {
    LineBuffer b;
    EXPECT_TRUE(b.takeRequests().empty());
    b.requestOutputs(true, false);
    b.requestSettings(96, 0x1B);
    b.requestOutputs(false, true);
    const std::vector<LineBuffer::Request> r = b.takeRequests();
    ASSERT_EQ(r.size(), 3u) << "each in the order asked: a device may care";
    EXPECT_TRUE(r[0].outputs && r[0].dtr && !r[0].rts);
    EXPECT_FALSE(r[1].outputs);
    EXPECT_EQ(r[1].divisor, 96u);
    EXPECT_EQ(r[1].lcr, 0x1B);
    EXPECT_TRUE(r[2].outputs && !r[2].dtr && r[2].rts);
    EXPECT_TRUE(b.takeRequests().empty()) << "taken once";
    const LineBuffer::Requests last = b.lastRequests();
    EXPECT_TRUE(last.settings && last.outputs);
    EXPECT_EQ(last.divisor, 96u);
    EXPECT_TRUE(last.rts);
    // A program that asks far more than the I/O thread takes: the newest of each kind stays.
    for (int i = 0; i < 1000; ++i) b.requestSettings(static_cast<std::uint32_t>(i + 1), 0x03);
    b.requestOutputs(true, true);
    const std::vector<LineBuffer::Request> many = b.takeRequests();
    EXPECT_LE(many.size(), 257u);
    ASSERT_FALSE(many.empty());
    EXPECT_TRUE(many.back().outputs);
    EXPECT_EQ(many[many.size() - 2].divisor, 1000u);
}

}  // namespace
