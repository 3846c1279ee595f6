// The line monitor's lines: time, address, direction, hex and text; bursts split by direction,
// UART, a quiet gap and length.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "machine/common/log_health.h"
#include "machine/common/version.h"
#include "machine/devices/serial_cards.h"
#include "machine/host/serial/serial_log.h"
#include "tests/support/queued_line.h"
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

// The lines of a log below the run's first line, which must be there.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("# ", 0), 0u) << text;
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
    EXPECT_TRUE(lines(testing_support::readFile(dir / "log")).empty()) << "only the run's line";
    log.tick();
    EXPECT_NE(testing_support::readFile(dir / "log").find("03f8 tx  7a"), std::string::npos);
}

// A run's first line: the host's time in UTC, the program and its version, every line's endpoint.
TEST(SerialLogFile, ARunBeginsWithTheTimeTheVersionAndTheLines) {
    const std::string program =
        std::string(program_invocation_short_name) + " " + machine::versionText();
    EXPECT_EQ(SerialLog::headerLine(0, {}), "# 1970-01-01T00:00:00Z " + program);
    EXPECT_EQ(SerialLog::headerLine(1'798'761'599,
                                    {{0x3F8, "tcp:board:2000", "--uart=3f8=tcp:board:2000"},
                                     {0x2F8, "exec:sh -c 'cat'", "--uart=2f8=exec:sh -c 'cat'"},
                                     {0x3E8, "pty", "the UART at 3e8 (pty)"},
                                     {0x2E8, "exec:printf '\x1b]0;x\a\n'", "--uart=2e8=exec:…"}}),
              "# 2026-12-31T23:59:59Z " + program +
                  " 3f8=tcp:board:2000 2f8=exec:sh -c 'cat' 3e8=pty"
                  // Its control bytes escaped: the log's line goes on, a terminal's title stays.
                  " 2e8=exec:printf '\\x1b]0;x\\x07\\x0a'");
}

// What a log under a file size limit holds, and what it said it lost: rows of one length each
// (bursts of one byte 30 ms apart), written out at a tick every seven of them, the file's limit
// set in a child process of its own.
struct Limited {
    std::string file, failure;
};
Limited logUnderALimit(const std::filesystem::path& file, rlim_t room, int rows) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string failure;
        {
            SerialLog log(file);
            for (int i = 0; i < rows; ++i) {
                log.lineByte(i * 30'000'000LL, 0x3F8, true,
                             static_cast<std::uint8_t>('a' + i % 26));
                if (i % 7 == 6) log.tick();
            }
            log.close();
            failure = log.failure();
        }
        [[maybe_unused]] auto n = write(fds[1], failure.data(), failure.size());
        _exit(0);
    }
    close(fds[1]);
    std::string failure;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) failure.append(buf, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return {testing_support::readFile(file), failure};
}

// However the limit cuts into the log, the file ends with its last whole row, and the rows it
// counts as lost are those that are not in it.
TEST(SerialLogFile, AFullFileEndsWithItsLastWholeRowAndCountsTheRowsNotInIt) {
    constexpr int rows = 300;
    std::vector<std::string> want;
    for (int i = 0; i < rows; ++i) {
        const auto byte = static_cast<std::uint8_t>('a' + i % 26);
        want.push_back(SerialLog::formatLine(i * 30'000'000LL, 0x3F8, true, &byte, 1));
    }
    // Room for not even the run's line, for parts of rows at two offsets, for everything.
    for (rlim_t room : {rlim_t{40}, rlim_t{4096}, rlim_t{4096 + 37}, rlim_t{1'000'000}}) {
        testing_support::TempDir dir;
        const Limited got = logUnderALimit(dir / "log", room, rows);
        EXPECT_LE(got.file.size(), room);
        std::size_t inFile = 0;
        if (!got.file.empty()) {
            EXPECT_EQ(got.file.back(), '\n') << room << ": the file ends with a whole row";
            const auto l = lines(got.file);
            ASSERT_LE(l.size(), want.size()) << room;
            for (std::size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i], want[i]) << room << " " << i;
            inFile = 1 + l.size();
        }
        const std::size_t lost = 1 + rows - inFile;
        EXPECT_EQ(got.failure, lost == 0
                                   ? std::string()
                                   : "serial log " + (dir / "log").string() + ": " +
                                         std::to_string(lost) + " rows not written: File too large")
            << room;
        if (room < 1'000'000) {
            EXPECT_GT(lost, 0u) << room;
        }
    }
}

// The time each line of a log below the run's first begins with, in seconds.
std::vector<double> times(const std::filesystem::path& log) {
    std::vector<double> out;
    for (const std::string& l : lines(testing_support::readFile(log))) out.push_back(std::stod(l));
    return out;
}

// Lines are written as their bursts end, not as they begin: a count of dropped bytes that began
// before a burst on another line still never stands below it with an earlier time.
TEST(SerialLogTimes, NeverRunBackwardsFromOneLineToTheNext) {
    testing_support::TempDir dir;
    {
        SerialLog log(dir / "log");
        log.lineLost(1'000'000, 0x3F8, 1);
        for (int i = 0; i < 20; ++i) log.lineByte(2'000'000 + i * 1000, 0x2F8, false, 'r');
        log.tick();
        log.tick();
        log.note(1'500'000, "a note from before");
    }
    const auto t = times(dir / "log");
    ASSERT_EQ(t.size(), 4u) << testing_support::readFile(dir / "log");
    EXPECT_DOUBLE_EQ(t[0], 0.002) << "the first burst keeps its own time";
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]) << "line " << i;
}

// A clock whose coarse reading lags its precise one by a kernel tick, as the host's does.
class LaggingClock : public machine::DeviceClock {
  public:
    std::int64_t now() const override { return t; }
    std::int64_t coarseNow() const override { return t - 4'000'000; }
    void spend(std::int64_t ns) override { t += ns; }
    void idle() override { t += 1'000'000; }
    void scheduleAt(std::int64_t) override {}
    void hostNews() override {}
    std::int64_t t = 10'000'000;
};
class NoPic : public machine::InterruptLines {
  public:
    void setLine(int, bool) override {}
};
// A far end that has sent bytes and waits for nothing.
class SentLine : public testing_support::QueuedLine {
  public:
    machine::ModemInputs modem() const override { return {}; }
};

// An unpaced line: a byte the boundary takes and the bytes the program's reads take after it
// are stamped on one clock, so the bursts' times rise with the bytes.
TEST(SerialLogTimes, AnUnpacedLineStampsEachBurstWithItsOwnMachineTime) {
    testing_support::TempDir dir;
    LaggingClock clock;
    NoPic pic;
    SentLine far, idle;
    for (int i = 0; i < 48; ++i) far.arrive({static_cast<std::uint8_t>('a' + i % 26)});
    {
        SerialLog log(dir / "log");
        machine::SerialCards cards(
            clock, pic, 3, false,
            [&](std::uint16_t base) -> machine::SerialLine* {
                return base == 0x3F8 ? &far : &idle;
            },
            &log);
        cards.advanceTo(clock.now());  // the boundary takes the first byte
        while (far.incoming() > 0) {
            clock.t += 100'000;
            (void)cards.in(0x3F8);  // the program reads it; the next one moves in
        }
        (void)cards.in(0x3F8);
    }
    const auto t = times(dir / "log");
    ASSERT_EQ(t.size(), 3u) << testing_support::readFile(dir / "log");
    EXPECT_DOUBLE_EQ(t[0], 0.010);
    EXPECT_NEAR(t[1], 0.010 + 16 * 0.0001, 1e-9) << "the 17th byte came with the 16th read";
    EXPECT_NEAR(t[2], 0.010 + 32 * 0.0001, 1e-9);
}

// The error a log reports is the one of the call that failed, and only what could not be
// written is counted as lost.
TEST(LogHealthReport, NamesTheErrorOfTheFailingCallAndOnlyWhatWasLost) {
    testing_support::TempDir dir;
    {
        // Rows the close itself writes out are not lost.
        machine::LogHealth h;
        std::FILE* f = std::fopen((dir / "ok").c_str(), "w");
        ASSERT_NE(f, nullptr);
        h.wrote(1, std::fputs("row\n", f));
        errno = ENOENT;
        EXPECT_TRUE(h.close(f));
        EXPECT_EQ(h.report("log", dir / "ok", "rows"), "");
    }
    {
        // A write that failed at once, then a flush with nothing left to write: the write's
        // error, not whatever errno holds by the time of the flush.
        machine::LogHealth h;
        std::FILE* f = std::fopen("/dev/full", "w");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        h.wrote(2, std::fputs("two rows\n", f));
        errno = EINTR;
        EXPECT_FALSE(h.flush(f));
        EXPECT_TRUE(h.close(f)) << "nothing was left to lose";
        EXPECT_EQ(h.report("log", "/dev/full", "rows"),
                  "log /dev/full: 2 rows not written: No space left on device");
    }
    {
        // A flush that fails: its own error.
        machine::LogHealth h;
        std::FILE* f = std::fopen("/dev/full", "w");
        ASSERT_NE(f, nullptr);
        h.wrote(3, std::fputs("three rows\n", f));
        EXPECT_FALSE(h.flush(f));
        EXPECT_TRUE(h.close(f)) << "nothing was left to lose";
        EXPECT_EQ(h.report("log", "/dev/full", "rows"),
                  "log /dev/full: 3 rows not written: No space left on device");
    }
}

TEST(SerialLogFile, CannotWriteIsAStartupError) {
    EXPECT_THROW(SerialLog("/nonexistent/dir/log"), machine::StartupError);
}

}  // namespace
