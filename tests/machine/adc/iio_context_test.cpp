// The A/D card on an IIO device that libiio reaches: a fake device folder made the device of
// libiio's local backend inside a mount namespace of the test's own, served from there by a real
// iiod on 127.0.0.1, and read through libiio locally (tazvel inside the namespace) and across
// the network (from outside it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_source.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// Starts argv with its output thrown away; answers its process.
pid_t spawn(std::vector<std::string> argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
}

// Runs argv and answers its exit status (127: it could not be started).
int system(const std::vector<std::string>& argv) {
    int status = 0;
    waitpid(spawn(argv), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Why the namespace tests cannot run here, or "".
std::string unavailable() {
    if (system({"iiod", "--version"}) == 127) return "iiod is not installed";
    if (system({"unshare", "-m", "true"}) != 0) return "mount namespaces are not allowed here";
    return "";
}

int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The shell words that show the fake tree as /sys/bus in a namespace of its own, then run
// what follows.
std::vector<std::string> inNamespace(const std::filesystem::path& bus) {
    return {"unshare",   "-m", "sh", "-c", "mount --bind \"$0\" /sys/bus && exec \"$@\"",
            bus.string()};
}

// Four voltage inputs of 2, 4, 6 and 8 V (raw in millivolts, a shared scale of 1, and an own
// offset on voltage1), as the kernel's IIO folder of a device named fake-adc shows them.
class FakeIio : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        dev_ = dir_.path() / "bus/iio/devices/iio:device0";
        std::filesystem::create_directories(dev_);
        writeFile(dev_ / "name", "fake-adc\n");
        writeFile(dev_ / "in_voltage_scale", "1\n");
        setRaw(0, 2000);
        setRaw(1, 4400);
        writeFile(dev_ / "in_voltage1_offset", "-400\n");
        setRaw(2, 6000);
        setRaw(3, 8000);
    }
    void TearDown() override { stopIiod(); }

    void setRaw(int k, int raw) {
        put("in_voltage" + std::to_string(k) + "_raw", std::to_string(raw) + "\n");
    }
    // An attribute's new text, in place at once (as the kernel's files change), never half
    // written when the server reads it.
    void put(const std::string& name, const std::string& text) {
        writeFile(dev_ / (name + ".new"), text);
        std::filesystem::rename(dev_ / (name + ".new"), dev_ / name);
    }
    std::filesystem::path bus() const { return dir_.path() / "bus"; }

    // iiod serving the fake tree on 127.0.0.1, on a port of its own.
    void startIiod() {
        if (port_ == 0) port_ = freePort();
        std::vector<std::string> argv = inNamespace(bus());
        for (const char* w : {"iiod", "-p"}) argv.emplace_back(w);
        argv.push_back(std::to_string(port_));
        iiod_ = spawn(argv);
        ASSERT_TRUE(waitFor([this] { return accepts(port_); }, std::chrono::seconds(10)))
            << "iiod did not come up on port " << port_;
    }
    void stopIiod() {
        if (iiod_ <= 0) return;
        kill(iiod_, SIGKILL);
        waitpid(iiod_, nullptr, 0);
        iiod_ = 0;
    }
    std::string uri() const { return "ip:127.0.0.1:" + std::to_string(port_); }

    TempDir dir_;
    std::filesystem::path dev_;
    pid_t iiod_ = 0;
    int port_ = 0;
};

// The numeric screen's reading of channel k (its six characters), from a snapshot.
std::string reading(const RunResult& r, const std::string& snap, int k) {
    // The table's rows hold channels 0-7 on the left and 8-15 on the right.
    const std::string row = r.textRow(snap, 7 + 2 * (k % 8));
    const std::string marker = k < 8 ? "CH" + std::to_string(k) + "." : std::to_string(k) + ".";
    const auto at = row.find(marker);
    if (at == std::string::npos) return "(no " + marker + ")";
    const auto bar = row.find("\xE2\x95\x91", at);  // the column rule after the name
    return bar == std::string::npos ? row : row.substr(bar + 3, 9);
}

// tazvel from its welcome screen to the numeric screen, then what follows; started, not waited
// for, with its standard error in errFile.
pid_t startTazvel(const TempDir& dir, const std::vector<std::string>& prefix,
                  const std::string& adc, const std::string& then,
                  const std::filesystem::path& errFile, const std::vector<std::string>& more = {}) {
    writeFile(dir / "keys", "Enter Down Down Down Enter " + then);
    std::vector<std::string> args = prefix;
    args.push_back(binaryPath("tazvel").string());
    for (const std::string& a : std::vector<std::string>{
             "--display=headless", "--clock=virtual", "--adc=" + adc,
             "--drive-c=" + (dir / "c").string(), "--keys=" + (dir / "keys").string(),
             "--snap-dir=" + dir.path().string()}) {
        args.push_back(a);
    }
    args.insert(args.end(), more.begin(), more.end());
    std::filesystem::create_directories(dir / "c");
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        (void)std::freopen(errFile.c_str(), "w", stderr);
        (void)std::freopen("/dev/null", "w", stdout);
        (void)std::freopen("/dev/null", "r", stdin);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
}

int exitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// tazvel as startTazvel starts it, waited for.
RunResult runTazvel(const TempDir& dir, const std::vector<std::string>& prefix,
                    const std::string& adc, const std::string& then, std::string* err) {
    TempDir io;
    const pid_t pid = startTazvel(dir, prefix, adc, then, io / "err");
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.snapDir = dir.path();
    r.exitCode = exitCode(status);
    if (err != nullptr) *err = readFile(io.path() / "err");
    return r;
}

// A server on 127.0.0.1:port that takes every connection and sends each one byte every half
// second, forever: a peer that is never quite silent, so no single wait for it times out.
class TricklingServer {
  public:
    explicit TricklingServer(int port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 listen(listener_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;
    bool bound() const { return bound_; }
    int accepted() const { return accepted_; }

  private:
    void serve() {
        std::vector<int> clients;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) == 1) {
                const int c = accept(listener_, nullptr, nullptr);
                if (c >= 0) {
                    clients.push_back(c);
                    ++accepted_;
                }
            }
            if (std::chrono::steady_clock::now() >= next) {
                for (int c : clients) (void)send(c, "x", 1, MSG_NOSIGNAL);
                next += std::chrono::milliseconds(500);
            }
        }
        for (int c : clients) close(c);
    }
    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// While the server is gone its inputs are no readings: the log's rows of those inputs keep the
// count but leave the volts empty, after a note naming the source; the inputs the device does
// not feed stay open inputs (0 V), and the values come back with the server.
TEST_F(FakeIio, AServerKilledMidRunLeavesTheVoltsOfItsInputsEmptyUntilItIsBack) {
    startIiod();
    TempDir run, io;
    const auto log = run / "probe.csv";
    const pid_t pid = startTazvel(run, {}, "iio:" + uri(),
                                  "until \"2.000\" 20 snap first until \"5.001\" 60 snap back Esc",
                                  io / "err", {"--adc-log=" + log.string()});
    auto logHas = [&](const std::string& what) {
        return waitFor([&] { return readFile(log).find(what) != std::string::npos; },
                       std::chrono::seconds(30));
    };
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(run / "first.txt"); },
                        std::chrono::seconds(30)));
    stopIiod();
    EXPECT_TRUE(logHas(": the context was lost"));
    setRaw(0, 5000);
    startIiod();
    EXPECT_TRUE(logHas(": the context is back"));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(exitCode(status), 0) << readFile(io / "err");

    // The rows of channels 0 and 5 in each part of the run: before, while lost, after.
    std::istringstream rows(readFile(log));
    std::string row;
    int part = 0;
    std::set<std::string> seen[3];
    while (std::getline(rows, row)) {
        if (row.find(": the context was lost") != std::string::npos) part = 1;
        if (row.find(": the context is back") != std::string::npos) part = 2;
        if (row.starts_with("#") || row.starts_with("time")) continue;
        // time,channel,count,volts,host_utc: what lies between the two times.
        const std::size_t first = row.find(',') + 1;
        const std::string rest = row.substr(first, row.rfind(',') - first);
        if (rest.starts_with("0,") || rest.starts_with("5,")) {
            // While lost, the count is what the card latched (0, or the last value converted
            // as the news came): what matters is that no volts are given.
            seen[part].insert(
                part == 1 && rest.starts_with("0,") && rest.ends_with(",") ? "0,(count)," : rest);
        }
    }
    EXPECT_TRUE(seen[0].count("0,819,2.000")) << "before";
    EXPECT_EQ(seen[1], (std::set<std::string>{"0,(count),", "5,0,0.000"})) << "while lost";
    EXPECT_TRUE(seen[2].count("0,2048,5.001")) << "back";
    EXPECT_FALSE(seen[2].count("0,0,")) << "back";
}

TEST_F(FakeIio, ASignalEndsTheRunAtOnceWhileTheServerTricklesItsAnswer) {
    startIiod();
    TempDir run, io;
    const pid_t pid =
        startTazvel(run, {}, "iio:" + uri(),
                    "until \"2.000\" 20 snap first until \"never shown\" 300 Esc", io / "err");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(run / "first.txt"); },
                        std::chrono::seconds(30)))
        << readFile(io / "err");
    // The server goes; in its place comes one that takes the reader's new connection and then
    // answers a byte at a time.
    stopIiod();
    TricklingServer trickle(port_);
    ASSERT_TRUE(trickle.bound());
    ASSERT_TRUE(waitFor([&] { return trickle.accepted() > 0; }, std::chrono::seconds(20)));
    std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended =
        waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "tazvel was still running 20 s after SIGTERM";
    EXPECT_EQ(exitCode(status), 128 + SIGTERM) << readFile(io / "err");
    // The stop waits at most a second for the reader; the rest is the run's own shutdown.
    EXPECT_LT(took.count(), 4000) << "SIGTERM to exit took " << took.count() << " ms";
}

TEST_F(FakeIio, NumericScreenShowsTheChannelsAcrossTheNetworkAndFollowsARawValue) {
    startIiod();
    TempDir run;
    std::string err;
    // The first readings, then voltage0 is changed in the device's folder while the screen runs:
    // 5 V is count 2048, which the screen shows as 5.001.
    const std::string script = "until \"2.000\" 20 snap first until \"5.001\" 20 snap changed Esc";
    std::thread change([&] {
        waitFor([&] { return std::filesystem::exists(run / "first.txt"); },
                std::chrono::seconds(30));
        setRaw(0, 5000);
    });
    RunResult r = runTazvel(run, {}, "iio:" + uri(), script, &err);
    change.join();
    ASSERT_EQ(r.exitCode, 0) << err;
    const char* volts[] = {"2.000", "4.000", "6.000", "8.000"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(reading(r, "first", k).find(volts[k]), std::string::npos)
            << "CH" << k << ": " << reading(r, "first", k);
    }
    for (int k = 4; k < 16; ++k) {
        EXPECT_NE(reading(r, "first", k).find("0.000"), std::string::npos)
            << "an input the device does not have reads as an open one: " << reading(r, "first", k);
    }
    EXPECT_NE(reading(r, "changed", 0).find("5.001"), std::string::npos)
        << reading(r, "changed", 0);
}

TEST_F(FakeIio, LocalContextInsideTheNamespaceWithChannelsMappedToInputs) {
    TempDir run;
    std::string err;
    RunResult r =
        runTazvel(run, inNamespace(bus()), "iio:local:,device=fake-adc,channels=voltage3,voltage0",
                  "until \"8.000\" 20 snap mapped Esc", &err);
    ASSERT_EQ(r.exitCode, 0) << err;
    EXPECT_NE(reading(r, "mapped", 0).find("8.000"), std::string::npos) << reading(r, "mapped", 0);
    EXPECT_NE(reading(r, "mapped", 1).find("2.000"), std::string::npos) << reading(r, "mapped", 1);
    EXPECT_NE(reading(r, "mapped", 2).find("0.000"), std::string::npos) << reading(r, "mapped", 2);
}

TEST_F(FakeIio, AServerThatGoesAwayReadsAsOpenInputsUntilItIsBack) {
    startIiod();
    auto source = machine::openAdcSource("iio:" + uri() + ",channels=voltage1");
    const std::uint16_t four = machine::countFromVolts(4.0);
    auto reads = [&](std::uint16_t count) {
        return waitFor([&] { return source->sample(0, 0) == count; }, std::chrono::seconds(15));
    };
    ASSERT_TRUE(reads(four));
    EXPECT_EQ(source->takeNote(), "");
    stopIiod();
    ASSERT_TRUE(reads(0)) << "a lost context reads 0 V";
    std::string lost;
    EXPECT_TRUE(waitFor(
        [&] {
            return (lost += source->takeNote()).find("the context was lost") != std::string::npos;
        },
        std::chrono::seconds(5)))
        << lost;
    EXPECT_TRUE(source->away(0));
    EXPECT_FALSE(source->away(1)) << "an input no channel feeds is an open one";
    EXPECT_NE(source->awayText().find(": the context lost since "), std::string::npos)
        << source->awayText();
    setRaw(1, 7400);
    startIiod();
    std::string notes;
    EXPECT_TRUE(waitFor(
        [&] {
            notes += source->takeNote();
            return source->sample(0, 0) == machine::countFromVolts(7.0) &&
                   notes.find("the context is back") != std::string::npos;
        },
        std::chrono::seconds(15)))
        << "values come back with the server, and the log is told: " << notes;
    EXPECT_FALSE(source->away(0));
    EXPECT_EQ(source->awayText(), "");
    const auto end = source->endNotes();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find("was lost 1 time;"), std::string::npos) << end[0];
}

// The device's scale and offset are read with every round, so a changed one is followed; an
// attribute that cannot be read or holds no number takes its own input away, noted once with
// its file and what it held, while the others read on and the context stays.
TEST_F(FakeIio, ScaleAndOffsetAreFollowedAndABadAttributeTakesOnlyItsInput) {
    startIiod();
    auto source =
        machine::openAdcSource("iio:" + uri() + ",channels=voltage0,voltage1,voltage2,voltage3");
    auto reads = [&](int k, double volts) {
        const std::uint16_t want = machine::countFromVolts(volts);
        return waitFor([&] { return source->sample(k, 0) == want; }, std::chrono::seconds(15));
    };
    ASSERT_TRUE(reads(0, 2.0));
    put("in_voltage_scale", "-3\n");
    EXPECT_TRUE(reads(0, 0.0)) << "a negative scale: below 0 V, the converter reads 0";
    put("in_voltage_scale", "0.5\n");
    EXPECT_TRUE(reads(0, 1.0)) << "the scale written back is followed";
    put("in_voltage1_offset", "600\n");
    EXPECT_TRUE(reads(1, 2.5)) << "(4400 + 600) × 0.5 mV";

    put("in_voltage0_raw", "abc\377\n");
    put("in_voltage2_raw", "");  // the server cannot read it
    std::string notes;
    EXPECT_TRUE(waitFor(
        [&] {
            notes += source->takeNote() + "\n";
            return notes.find("in_voltage0_raw holds \"abc\\377\"") != std::string::npos &&
                   notes.find("input 2 is away (voltage2 in_voltage2_raw") != std::string::npos;
        },
        std::chrono::seconds(15)))
        << notes;
    EXPECT_TRUE(reads(0, 0.0));
    EXPECT_TRUE(reads(2, 0.0));
    // The others read on, from the same context.
    setRaw(3, 9000);
    EXPECT_TRUE(reads(3, 4.5));
    EXPECT_EQ(source->sample(1, 0), machine::countFromVolts(2.5));
    setRaw(0, 6000);
    EXPECT_TRUE(reads(0, 3.0));
    waitFor([&] { return (notes += source->takeNote()).find("is back") != std::string::npos; },
            std::chrono::seconds(5));
    EXPECT_EQ(notes.find("context was lost"), std::string::npos) << notes;
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = notes.find(what); at != std::string::npos; at = notes.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("in_voltage0_raw holds"), 1u) << "noted once: " << notes;
    EXPECT_EQ(count("input 0 is back"), 1u) << notes;
    EXPECT_TRUE(source->endNotes().empty());
}

// What tazvel --list-inputs prints for adc, run after prefix; its exit status in code.
std::string listInputs(const std::vector<std::string>& prefix, const std::string& adc, int& code) {
    TempDir io;
    std::vector<std::string> args = prefix;
    args.push_back(binaryPath("tazvel").string());
    args.push_back("--adc=" + adc);
    args.emplace_back("--list-inputs");
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        (void)std::freopen((io.path() / "out").c_str(), "w", stdout);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    code = exitCode(status);
    return readFile(io / "out");
}

// A device numbered with gaps (voltage0, voltage2, voltage5): libiio's context feeds the card's
// inputs 0, 1, 2 from them in index order, the device folder input K from in_voltageK; the
// input map says which is which, through libiio and from the folder.
TEST_F(FakeIio, TheInputMapShowsHowADeviceWithGapsFeedsTheInputs) {
    for (int k : {1, 3})
        std::filesystem::remove(dev_ / ("in_voltage" + std::to_string(k) + "_raw"));
    std::filesystem::remove(dev_ / "in_voltage1_offset");
    setRaw(5, 500);
    writeFile(dev_ / "in_voltage5_offset", "-20\n");
    int code = -1;
    std::string lines = listInputs(inNamespace(bus()), "iio:local:", code);
    EXPECT_EQ(code, 0);
    std::string want =
        "input 0 = voltage0 of fake-adc, scale 1, offset none\n"
        "input 1 = voltage2 of fake-adc, scale 1, offset none\n"
        "input 2 = voltage5 of fake-adc, scale 1, offset -20\n";
    for (int k = 3; k < 16; ++k) want += "input " + std::to_string(k) + " = open (0 V)\n";
    EXPECT_EQ(lines, want);

    lines = listInputs({}, "iio:" + dev_.string(), code);
    EXPECT_EQ(code, 0);
    want =
        "input 0 = in_voltage0_raw, scale in_voltage_scale (1), offset none\n"
        "input 1 = open (0 V)\n"
        "input 2 = in_voltage2_raw, scale in_voltage_scale (1), offset none\n"
        "input 3 = open (0 V)\n"
        "input 4 = open (0 V)\n"
        "input 5 = in_voltage5_raw, scale in_voltage_scale (1), offset in_voltage5_offset (-20)\n";
    for (int k = 6; k < 16; ++k) want += "input " + std::to_string(k) + " = open (0 V)\n";
    EXPECT_EQ(lines, want);
}

std::string startupError(const std::string& choice) {
    try {
        machine::openAdcSource(choice);
    } catch (const machine::StartupError& e) {
        return e.message;
    }
    return "(opened)";
}

TEST_F(FakeIio, AContextDeviceOrChannelThatIsNotThereIsOneLineAndStatusTwo) {
    startIiod();
    const struct {
        std::string choice, says;
    } cases[] = {
        {"iio:ip:127.0.0.1:" + std::to_string(freePort()), "cannot open the IIO context"},
        {"iio:" + uri() + ",device=nosuch", "there is no device nosuch (it has fake-adc)"},
        {"iio:" + uri() + ",channels=voltage0,voltage9", "fake-adc has no input channel voltage9"},
        {"iio:" + uri() + ",colour=red", "'colour' is not an option of iio:"},
        {"iio:" + uri() + ",channels=", "channels= needs a value"},
    };
    for (const auto& c : cases) {
        const std::string m = startupError(c.choice);
        EXPECT_NE(m.find(c.says), std::string::npos) << c.choice << ": " << m;
    }
    TempDir run;
    std::string err;
    RunResult r = runTazvel(run, {}, "iio:" + uri() + ",device=nosuch", "", &err);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(err,
              "tazvel: --adc=iio:" + uri() + ": there is no device nosuch (it has fake-adc)\n");
}

}  // namespace
