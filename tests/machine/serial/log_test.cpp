// The line monitor's lines: time, address, direction, hex and text; bursts split by direction,
// UART, a quiet gap and length.
#include <gtest/gtest.h>

#include <sstream>

#include "machine/host/serial/serial_log.h"
#include "tests/support/run.h"

using machine::SerialLog;

namespace {

TEST(SerialLogLine, HexAndPrintableText) {
    const std::uint8_t bytes[] = {'A', 0x00, '~', 0x7F, 0xC4, ' '};
    std::string line = SerialLog::formatLine(1'500'000'000, 0x2B8, false, bytes, 6);
    EXPECT_EQ(line.substr(0, 21), "    1.500000 02b8 rx ");
    EXPECT_EQ(line.substr(21, 18), " 41 00 7e 7f c4 20");
    EXPECT_EQ(line.size(), 21u + 48u + 2u + 6u) << "the text column lines up";
    EXPECT_EQ(line.substr(71), "A.~.. ");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(SerialLogBursts, OneLinePerBurst) {
    testing_support::TempDir dir;
    {
        SerialLog log(dir / "log");
        std::int64_t t = 0;
        for (int i = 0; i < 20; ++i) log.lineByte(t += 1'000'000, 0x3F8, true, 'a');  // 16 + 4
        log.lineByte(t += 1'000'000, 0x3F8, false, 'b');                              // direction
        log.lineByte(t += 1'000'000, 0x2F8, false, 'c');                              // UART
        log.lineByte(t += 50'000'000, 0x2F8, false, 'd');                             // quiet gap
        log.lineByte(t += 1'000'000, 0x2F8, false, 'e');
    }
    auto l = lines(testing_support::readFile(dir / "log"));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_NE(l[0].find("03f8 tx"), std::string::npos);
    EXPECT_EQ(l[0].substr(71), std::string(16, 'a'));
    EXPECT_EQ(l[1].substr(71), "aaaa");
    EXPECT_NE(l[2].find("03f8 rx  62"), std::string::npos);
    EXPECT_NE(l[3].find("02f8 rx  63"), std::string::npos);
    EXPECT_EQ(l[4].substr(71), "de") << "the quiet gap opened a burst of its own";
}

TEST(SerialLogBursts, TickWritesAndFlushes) {
    testing_support::TempDir dir;
    SerialLog log(dir / "log");
    log.lineByte(0, 0x3F8, true, 'z');
    EXPECT_EQ(testing_support::readFile(dir / "log"), "");
    log.tick();
    EXPECT_NE(testing_support::readFile(dir / "log").find("03f8 tx  7a"), std::string::npos);
}

TEST(SerialLogFile, CannotWriteIsAStartupError) {
    EXPECT_THROW(SerialLog("/nonexistent/dir/log"), machine::StartupError);
}

}  // namespace
