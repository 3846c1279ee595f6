// What a line's two threads share: the received bytes in order across the ring's end with both
// threads at work, the time the oldest byte has waited, the bytes to send written or lost exactly
// once when the far end goes, and the device's settings handed over.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine/boundary/received_bytes.h"
#include "machine/host/serial/line_endpoint.h"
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
            // The others from the piece in place, as a writer to a descriptor takes them.
            std::size_t length = 0;
            const std::uint8_t* at = b.piece(length);
            if (length == 0) continue;
            if (*at != patternByte(got)) wrongOrder = true;
            b.taken(1);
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
    b.taken(100);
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
    b.taken(6);
    fill(b, 6, 1, 3000);
    EXPECT_EQ(b.nextByteSince(), 3000) << "an empty line starts a new wait";
}

// A host line whose far end comes and goes on the test's second thread, which stands for the I/O
// thread and writes what the send ring holds.
class ComingAndGoing : public machine::LineEndpoint {
  public:
    void came() { farEndCame(); }
    void gone() { farEndGone(); }
    std::size_t write(std::size_t most) {
        std::size_t length = 0;
        toSend().piece(length);
        length = std::min(length, most);
        toSend().taken(length);
        return length;
    }
};

TEST(LineEndpoint, EveryByteSentIsWrittenOrLostOnceWhenTheFarEndGoes) {
    ComingAndGoing line;
    EXPECT_TRUE(line.canSend()) << "nobody at the end of the line: the byte goes out, lost";
    EXPECT_FALSE(line.send('x', 0));
    EXPECT_FALSE(line.sending());
    line.came();
    EXPECT_TRUE(line.send('y', 0));
    EXPECT_TRUE(line.sending());
    line.gone();
    EXPECT_EQ(line.takeLostInFlight(), 1u) << "the byte on its way is lost";
    EXPECT_FALSE(line.sending());
    line.came();
    EXPECT_EQ(line.takeLostInFlight(), 0u) << "and counted once";
    EXPECT_TRUE(line.send('z', 0));
    EXPECT_EQ(line.write(10), 1u);
    line.gone();
    EXPECT_EQ(line.takeLostInFlight(), 0u) << "a byte written is not lost";
    // A send that saw the far end still there as it went leaves its byte in the ring after the
    // going: the next far end never gets it, and it is counted lost when that one comes.
    line.toSend().push('s');
    line.came();
    EXPECT_EQ(line.takeLostInFlight(), 1u);
    EXPECT_EQ(line.write(10), 0u);
    line.gone();

    // The far end going while bytes are sent: every byte is either written, lost by the send,
    // or lost by the far end's going (at its going, or when it comes again after a send that
    // raced the going), never two of these and never none; nothing sent while it was away is
    // written to the next one.
    constexpr int rounds = 200000;
    std::atomic<std::size_t> lostByGoing{0}, written{0};
    std::atomic<bool> done{false};
    line.came();
    std::thread io([&] {
        std::mt19937 gen(3);
        while (!done) {
            written += line.write(gen() % 8);
            if (gen() % 64 == 0) {
                line.gone();
                line.came();
                lostByGoing += line.takeLostInFlight();
            }
        }
        // What is left is written in the end.
        for (std::size_t n; (n = line.write(64)) > 0;) written += n;
    });
    std::size_t lostBySend = 0;
    for (int i = 0; i < rounds; ++i) {
        while (!line.canSend()) {
        }
        if (!line.send(static_cast<std::uint8_t>(i), 0)) ++lostBySend;
    }
    done = true;
    io.join();
    written += line.write(machine::SendBytes::capacity);
    EXPECT_EQ(written + lostByGoing + lostBySend, static_cast<std::size_t>(rounds));
}

// A host line on one end of a socket pair, turned by the test as the I/O thread turns it.
class PairLine : public machine::LineEndpoint {
  public:
    explicit PairLine(int fd) {
        fd_ = fd;
        farEndCame();
        onWork([this] { ++wakeUps; });
    }
    // One turn: what the line waits for, then what it finds.
    short turn() {
        std::vector<pollfd> fds;
        std::int64_t timeout = 0;
        prepare(fds, 0, timeout);
        if (fds.empty()) return 0;
        ::poll(fds.data(), 1, 0);
        handle(fds, 0, 0);
        return fds[0].events;
    }
    // The program takes n bytes as the UART does, the line hearing of the counts it watches.
    void take(std::size_t n) {
        std::uint8_t b = 0;
        std::size_t left = 0;
        for (std::size_t i = 0; i < n && received().take(b, left); ++i) {
            if (ReceivedBytes::watched(left)) bytesTaken(left);
        }
    }
    int wakeUps = 0;
};

// The far end is read until the ring is nearly full, then not again, whatever else wakes the
// I/O thread, until the program is down to a quarter of the ring; that count wakes it.
TEST(LineEndpoint, AFullRingIsReadAgainOnlyOnceTheProgramIsDownToAQuarter) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    int big = 1 << 20;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    PairLine line(pair[0]);
    const std::size_t sent = ReceivedBytes::readBelow + 1000;  // past readBelow, short of full
    const std::string bytes(sent, 'q');
    ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The far end's bytes come in reads of whatever the socket holds: read in turns until the
    // ring stops asking.
    for (int i = 0; i < 100 && (line.turn() & POLLIN) != 0;) {
        if (line.waiting() >= ReceivedBytes::readBelow) break;
        ++i;
    }
    ASSERT_GE(line.waiting(), ReceivedBytes::readBelow);
    const std::size_t full = line.waiting();
    EXPECT_EQ(line.turn() & POLLIN, 0) << "nothing read while the ring is past readBelow";
    line.take(full - ReceivedBytes::resumeMark - 1);
    EXPECT_EQ(line.turn() & POLLIN, 0) << "nor while more than a quarter is left";
    EXPECT_EQ(line.waiting(), ReceivedBytes::resumeMark + 1);
    const int wakeUps = line.wakeUps;
    line.take(1);
    EXPECT_EQ(line.wakeUps, wakeUps + 1) << "down to a quarter: the I/O thread is woken";
    ASSERT_EQ(::write(pair[1], "more", 4), 4);
    EXPECT_NE(line.turn() & POLLIN, 0) << "and reads again";
    EXPECT_EQ(line.waiting(), ReceivedBytes::resumeMark + 4);
    line.close();
    ::close(pair[1]);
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
