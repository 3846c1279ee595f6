// The host's command row on a serial line, through the serial host as the row asks it: the byte
// 1Ch past the program, a capture of what the far end sends, and a file sent and received
// through lrzsz on a real far end, byte for byte, the program hearing nothing meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include "machine/common/host_clock.h"
#include "tests/machine/serial/serial_fixture.h"

using namespace serial_test;
using machine::LineCommands;

namespace {

constexpr std::uint16_t com1 = 0x3F8;

class LineCommandsTest : public SerialMachine {
  protected:
    LineCommands::Answer run(LineCommands::Command c, const std::string& file = "") {
        return host().lineCommand(com1, c, file);
    }
    // Waits (the machine running) until the transfer on COM1 is over.
    bool transferEnds(double seconds = 60.0) {
        return waitFor(
            [&] { return host().lineCommandStatus(com1, LineCommands::Command::sendFile).empty(); },
            seconds);
    }
    int openLink() {
        const int fd = ::open((links() / "uart-03f8").c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }
    std::string readFd(int fd, std::size_t count) {
        std::string got;
        const std::int64_t end = machine::steadyNs() + 5'000'000'000;
        while (got.size() < count && machine::steadyNs() < end) {
            m->idle(machine::Machine::IdleKind::poll);
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
};

bool haveLrzsz() {
    return ::access("/usr/bin/sz", X_OK) == 0 && ::access("/usr/bin/rz", X_OK) == 0;
}

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(LineCommandsTest, TheCommandByteGoesPastTheProgram) {
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x01, 0x0B);
    EXPECT_FALSE(run(LineCommands::Command::sendCommandByte).done) << "no far end yet";
    const int fd = openLink();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
    const LineCommands::Answer a = run(LineCommands::Command::sendCommandByte);
    EXPECT_TRUE(a.done) << a.text;
    EXPECT_EQ(readFd(fd, 1), "\x1c");
    ::close(fd);
}

TEST_F(LineCommandsTest, ACaptureHoldsWhatTheFarEndSentAndEndsOnTheSecondPress) {
    cfg.snapDir = dir.path();
    make({"3f8=pty"});
    program(com1, 12, 0x03, 0x00, 0x03);
    const int fd = openLink();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
    const LineCommands::Answer started = run(LineCommands::Command::capture);
    ASSERT_TRUE(started.done) << started.text;
    const std::string name = started.text.substr(started.text.rfind(' ') + 1);
    std::string sent;
    for (int i = 0; i < 5000; ++i) sent += static_cast<char>(i * 13 + 1);
    ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    ASSERT_TRUE(waitFor([&] {
        while ((pc::portIn(com1 + 5) & 0x01) != 0) got += static_cast<char>(pc::portIn(com1));
        return got.size() >= sent.size();
    }));
    EXPECT_TRUE(got == sent) << "the program still gets every byte";
    const LineCommands::Answer stopped = run(LineCommands::Command::capture);
    EXPECT_TRUE(stopped.done) << stopped.text;
    ASSERT_TRUE(waitFor([&] { return fileText(name).size() >= sent.size(); })) << name;
    EXPECT_TRUE(fileText(name) == sent) << "the capture is what the far end sent";
    // A second capture is a file of its own; nothing sent meanwhile is in the first.
    ASSERT_EQ(::write(fd, "after", 5), 5);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 5) & 0x01) != 0; }));
    EXPECT_EQ(fileText(name).size(), sent.size());
    // Begun again at once, in the same second: a file of its own, not a refusal.
    const LineCommands::Answer again = run(LineCommands::Command::capture);
    EXPECT_TRUE(again.done) << again.text;
    EXPECT_EQ(again.text.find(name), std::string::npos) << again.text;
    EXPECT_TRUE(run(LineCommands::Command::capture).done);
    ::close(fd);
}

TEST_F(LineCommandsTest, ABreakOrAPulseIsRefusedWhereTheLineCannotCarryIt) {
    make({"3f8=pty"});
    for (auto c : {LineCommands::Command::sendBreak, LineCommands::Command::pulseDtr,
                   LineCommands::Command::pulseRts}) {
        const LineCommands::Answer a = run(c);
        EXPECT_FALSE(a.done);
        EXPECT_NE(a.text.find("not possible on 03f8"), std::string::npos) << a.text;
    }
}

// 1 MiB sent with sz to an rz at the far end (a program on the line), then received back from an
// sz there: byte for byte both ways, and the program's UART hears none of the protocol; on a
// line that translates UTF-8 too, whose translation a transfer's binary bytes pass untouched.
class Transfer : public LineCommandsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Transfer, AFileGoesOutAndComesInThroughLrzszByteForByte) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed";
    const auto far = dir / "far";
    const auto here = dir / "here";
    std::filesystem::create_directories(far);
    std::filesystem::create_directories(here);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 253);
    std::ofstream(here / "image.bin", std::ios::binary) << data;
    // The far end receives a file, then sends one back.
    const std::string farEnd = "exec:cd " + far.string() +
                               " && stty raw -echo && rz -q -E; sleep 0.2; sz -q image.bin" +
                               GetParam();
    cfg.snapDir = here;
    make({"3f8=" + farEnd});
    program(com1, 12, 0x03, 0x01, 0x0B);
    ASSERT_TRUE(waitFor([] { return (pc::portIn(com1 + 6) & 0x80) != 0; }));
    const LineCommands::Answer sending =
        run(LineCommands::Command::sendFile, (here / "image.bin").string());
    ASSERT_TRUE(sending.done) << sending.text;
    ASSERT_TRUE(transferEnds()) << host().lineCommandStatus(com1, LineCommands::Command::sendFile);
    ASSERT_TRUE(waitFor([&] { return fileText(far / "image.bin").size() == data.size(); }, 20.0));
    EXPECT_TRUE(fileText(far / "image.bin") == data) << "sent byte for byte";
    // Back: into a folder of its own, under the sender's name.
    const auto back = dir / "back";
    std::filesystem::create_directories(back);
    const LineCommands::Answer receiving = run(LineCommands::Command::receiveFile, back.string());
    ASSERT_TRUE(receiving.done) << receiving.text;
    ASSERT_TRUE(transferEnds());
    EXPECT_TRUE(fileText(back / "image.bin") == data) << "received byte for byte";
    // What the program's UART saw of it all: the shell's few words at most, no protocol.
    std::size_t heard = 0;
    while ((pc::portIn(com1 + 5) & 0x01) != 0) {
        pc::portIn(com1);
        ++heard;
    }
    EXPECT_LT(heard, 200u);
}

INSTANTIATE_TEST_SUITE_P(Lines, Transfer, ::testing::Values("", ",utf8"),
                         [](const auto& p) { return p.index == 0 ? "Plain" : "Utf8"; });

TEST_F(LineCommandsTest, ATransferOfAFileThatIsNotThereIsRefusedAtOnce) {
    make({"3f8=pty"});
    const LineCommands::Answer a =
        run(LineCommands::Command::sendFile, (dir / "nothing-here").string());
    EXPECT_FALSE(a.done);
    EXPECT_NE(a.text.find("no such file"), std::string::npos) << a.text;
}

}  // namespace
