// The probe on the card: one CSV row per conversion, in the machine clock's
// local time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "machine/common/version.h"
#include "machine/host/adc/adc_log.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;
using machine::Machine;

namespace {

// Drives the ADC card's log end to end and compares the CSV file it leaves. Several tests start a
// headless machine from this configuration, whose clock begins two seconds before midnight, make
// conversions through the card's ports and read the file back. Others put AdcLog under a file size
// limit or give it a FIFO, without a machine. Expected times follow from the start time plus the
// nanoseconds passed to spend(), so they don't depend on the host's clock; only the host_utc
// column does.
machine::MachineConfig probeConfig(const TempDir& dir, const std::string& source) {
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.virtualStart = {2024, 3, 5, 23, 59, 58};
    cfg.adcCard = true;
    cfg.adcSource = source;
    cfg.adcLog = dir / "probe.csv";
    return cfg;
}

// Selects the channel, then gives the nine strobes one conversion takes. The values read back are
// dropped, because the tests look at the logged row instead.
void convert(Machine& m, std::uint8_t channel) {
    m.ports().out(0x278, channel);
    for (int i = 0; i < 9; ++i) m.ports().out(0x27B, 0);
    m.ports().in(0x27C);
    m.ports().in(0x27D);
}

TEST(AdcLog, OneRowPerConversionAfterTheHeader) {
    TempDir dir;
    {
        // Six counts are given for sixteen inputs, and the last one, 4095, stands for inputs 5 to
        // 15 too.
        Machine m(probeConfig(dir, "const:0,1,1000,2047,2048,4095"), machine::linuxHost());
        m.spend(3'250'000);
        convert(m, 2);
        m.spend(1'500'000'000);
        // 21 is binary 10101, and its low four bits give 5; the row must show the input converted,
        // not the byte written.
        convert(m, 21);  // the multiplexer sees input 5
        m.spend(500'000'000);
        convert(m, 4);
        m.ports().out(0x27B, 0);  // a tenth strobe converts nothing
        m.shutdown();
    }
    std::string block =
        "# run started HOST UTC (host clock)\n"
        "# program pc " +
        std::string(machine::versionText()) +
        "\n"
        "# source --adc=const:0,1,1000,2047,2048,4095\n"
        "# card at 278h (--adc-base)\n"
        "# input 0 = count 0\n"
        "# input 1 = count 1\n"
        "# input 2 = count 1000\n"
        "# input 3 = count 2047\n"
        "# input 4 = count 2048\n";
    for (int k = 5; k < 16; ++k) block += "# input " + std::to_string(k) + " = count 4095\n";
    block +=
        "# columns: time (machine clock, local), channel, count, volts (empty: no reading), "
        "host_utc (host clock, UTC)\n";
    // The first row falls 3.25 ms after 23:59:58 and is written as .003. Adding 1.5 s gives
    // 23:59:59.503, and another 0.5 s carries the last row into the next day. Volts are count × 10
    // / 4095, so 1000 gives 2.442.
    EXPECT_EQ(hostTimesMarked(readFile(dir / "probe.csv")),
              "time,channel,count,volts,host_utc\n" + block +
                  "2024-03-05 23:59:58.003,2,1000,2.442,HOST\n"
                  "2024-03-05 23:59:59.503,5,4095,10.000,HOST\n"
                  "2024-03-06 00:00:00.003,4,2048,5.001,HOST\n");
}

// Runs appended to one log each begin with what made them, and every row carries the host's
// UTC time beside the machine's, within the run.
TEST(AdcLog, EachRunAppendedBeginsWithWhatMadeItAndRowsCarryTheHostTime) {
    TempDir dir;
    // Taken before the first run and again after the last, these two moments bracket each row's
    // host time.
    const std::int64_t before = machine::hostUtcMillis();
    for (const char* counts : {"const:7", "const:9"}) {
        Machine m(probeConfig(dir, counts), machine::linuxHost());
        convert(m, 1);
        m.shutdown();
    }
    const std::int64_t after = machine::hostUtcMillis();
    const std::string text = readFile(dir / "probe.csv");
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> runs, rows;
    while (std::getline(lines, line)) {
        if (line.starts_with("# run started ")) runs.push_back(line);
        if (line.starts_with("# source ")) runs.push_back(line);
        if (line.starts_with("2024-")) rows.push_back(line);
    }
    // Each run adds its start line and then its source line, so two runs give four entries, with
    // the sources at 1 and 3.
    ASSERT_EQ(runs.size(), 4u) << text;
    EXPECT_EQ(runs[1], "# source --adc=const:7");
    EXPECT_EQ(runs[3], "# source --adc=const:9");
    EXPECT_EQ(text.find("time,channel"), 0u);
    // Searching from 1 steps past the header at 0, so a match would be a second header.
    EXPECT_EQ(text.find("time,channel", 1), std::string::npos) << "the header once";
    ASSERT_EQ(rows.size(), 2u) << text;
    EXPECT_TRUE(rows[0].starts_with("2024-03-05 23:59:58.000,1,7,0.017,")) << rows[0];
    // 9 × 10 / 4095 is 0.02197…, and 0.021 is expected: the volts are cut to three decimals, not
    // rounded. Both runs start at the same virtual time, so the machine times are equal.
    EXPECT_TRUE(rows[1].starts_with("2024-03-05 23:59:58.000,1,9,0.021,")) << rows[1];
    for (const std::string& row : rows) {
        const std::string host = row.substr(row.rfind(',') + 1);
        // Comparing as text gives the order in time, because the fields have fixed widths and run
        // from year to millisecond.
        EXPECT_GE(host, machine::formatLocalMillis(before)) << row;
        EXPECT_LE(host, machine::formatLocalMillis(after)) << row;
    }
}

TEST(AdcLog, AppendsToAnExistingLogAndFollowsTheClockAsSet) {
    TempDir dir;
    // This older header has no host_utc column; the log must leave it and the row below it as they
    // are.
    writeFile(dir / "probe.csv", "time,channel,count,volts\nearlier row\n");
    {
        Machine m(probeConfig(dir, "const:7"), machine::linuxHost());
        // The pc:: functions take no machine argument, so one must be bound before the clock is
        // set.
        machine::bind(&m);
        ASSERT_TRUE(pc::setClockTime(0x12, 0x00, 0x00, 0));
        m.spend(250'000'000);
        convert(m, 0);
        m.shutdown();
        // Unbound while m still exists, so no binding outlives the machine.
        machine::bind(nullptr);
    }
    EXPECT_EQ(conversionRows(readFile(dir / "probe.csv")),
              (std::vector<std::string>{"earlier row", "2024-03-05 12:00:00.250,0,7,0.017"}));
    EXPECT_TRUE(readFile(dir / "probe.csv").starts_with("time,channel,count,volts\nearlier row\n"));
}

TEST(AdcLog, RowsReachTheFileWithinASecond) {
    TempDir dir;
    Machine m(probeConfig(dir, "const:4095"), machine::linuxHost());
    convert(m, 9);
    const std::vector<std::string> want = {"2024-03-05 23:59:58.000,9,4095,10.000"};
    // The machine is still running: the flusher alone writes the row out.
    std::vector<std::string> seen;
    // Allows half a second beyond the promised second for a slow host. The loop stops as soon as
    // the row appears; otherwise the last content read is kept for the failure message.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until &&
           (seen = conversionRows(readFile(dir / "probe.csv"))) != want) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, want);
}

// A program that converts channel 3 48 times and ends.
void convert48() {
    // The same port sequence as convert(), but through pc::, since run() takes a program without
    // arguments.
    for (int i = 0; i < 48; ++i) {
        pc::portOut(0x278, 3);
        for (int s = 0; s < 9; ++s) pc::portOut(0x27B, 0);
        (void)pc::portIn(0x27C);
        (void)pc::portIn(0x27D);
    }
}

// A log the system will not take keeps the run going and is named when it ends,
// status 4.
TEST(AdcLog, ALogThatCannotBeWrittenIsNamedAtTheEndWithStatus4) {
    // Linux lets /dev/full be opened and fails writes to it with ENOSPC, so the start succeeds and
    // the loss shows only later.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    auto cfg = probeConfig(dir, "const:7");
    cfg.adcLog = "/dev/full";
    cfg.tracePorts = "/dev/full";
    Machine m(cfg, machine::linuxHost());
    EXPECT_EQ(m.run(convert48), 4);
    const std::vector<std::string>& lines = m.endMessages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "adc log /dev/full: 48 rows not written: No space left on device");
    // 48 × (1 + 9 + 2) accesses, one trace line each.
    EXPECT_EQ(lines[1], "port trace /dev/full: 576 lines not written: No space left on device");
}

// What a log of rows conversions leaves when its file may grow to limit bytes:
// what the log says it lost. In a child of the test, as the limit is the
// process's.
std::string logUnderSizeLimit(const std::filesystem::path& file, rlim_t limit, int rows) {
    int out[2];
    if (pipe(out) != 0) return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::string said;
        {
            // The fixed clock is 2000-01-01 00:00:00 UTC in milliseconds, the time the caller's
            // row pattern expects.
            machine::AdcLog log(file, [] { return std::int64_t{946'684'800'000}; });
            for (int i = 0; i < rows; ++i)
                log.record(i % 16, static_cast<std::uint16_t>(i % 4096), true);
            // Closed before failure() is asked, so that the count covers the last rows recorded
            // too.
            log.close();
            said = log.failure();
        }
        (void)!write(out[1], said.data(), said.size());
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // which would repeat the test program's output.
        _exit(0);
    }
    // While the parent held its own write end open, the read loop below would never see the end of
    // the pipe.
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    // Waits only after the pipe is drained, so a child blocked on a full pipe can't deadlock with
    // the parent.
    waitpid(pid, nullptr, 0);
    return said;
}

// A file that can take no more keeps only whole rows, and the rows it lost are
// the rows that are not on disk.
TEST(AdcLog, AFullFileEndsWithItsLastWholeRowAndCountsTheRest) {
    constexpr int rows = 5000;  // about 300 KB
    const std::regex row(R"(2000-01-01 00:00:00\.000,\d+,\d+,\d+\.\d{3},\d{4}-[-\d :.]+)");
    // The first three limits cut the log short; the last exceeds all 5000 rows and must lose none.
    for (rlim_t limit : {rlim_t{4096}, rlim_t{65536}, rlim_t{100'000}, rlim_t{1'000'000}}) {
        TempDir dir;
        const std::string said = logUnderSizeLimit(dir / "probe.csv", limit, rows);
        const std::string text = readFile(dir / "probe.csv");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << limit << ": the file ends mid-row";
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "time,channel,count,volts,host_utc");
        int onDisk = 0;
        // A log made without a machine has no '#' lines here, so whatever follows the header must
        // be a whole row.
        while (std::getline(lines, line)) {
            EXPECT_TRUE(std::regex_match(line, row)) << limit << ": " << line;
            ++onDisk;
        }
        if (limit == 1'000'000) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(onDisk, rows);
            continue;
        }
        // A row is about 60 bytes, so with a limit of 4096 the file must hold more than 4016.
        EXPECT_GT(text.size() + 80, limit) << "the file took what fitted (less than a row short)";
        const std::string lost =
            std::to_string(rows - onDisk) + " rows not written: File too large";
        EXPECT_EQ(said, "adc log " + (dir / "probe.csv").string() + ": " + lost) << limit;
    }
}

TEST(AdcLog, FaultsEndTheStartAndLeaveNoLogBehind) {
    TempDir dir;
    auto cfg = probeConfig(dir, "const:1");
    cfg.adcLog = dir / "no-such-folder" / "probe.csv";
    try {
        Machine m(cfg, machine::linuxHost());
        FAIL() << "a log that cannot be written was accepted";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(e.message.find("--adc-log: cannot write " + cfg.adcLog->string()),
                  std::string::npos)
            << e.message;
    }
    // The log path is usable again and only the source is missing, so the check below shows that a
    // failed start creates no log.
    cfg = probeConfig(dir, "csv:" + (dir / "missing.csv").string());
    EXPECT_THROW(Machine m(cfg, machine::linuxHost()), machine::StartupError);
    EXPECT_FALSE(std::filesystem::exists(dir / "probe.csv"));
}

// A FIFO named as the log would hold the start until a reader came: it is
// refused at once.
TEST(AdcLog, AFifoIsRefusedAtOnce) {
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Only the constructor runs, so the refusal has to come from there, before any row is
    // recorded.
    EXPECT_EQ(
        logOnFifoSays([&] { machine::AdcLog log(fifo, [] { return std::int64_t{0}; }); }, fifo),
        "--adc-log: " + fifo.string() + " is not a regular file");
}

}  // namespace
