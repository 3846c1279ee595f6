// A far end streams 1 MiB of text through a pty into serterm's terminal (--pace=none): the time
// until the last line is on the text page, and whether the receive ring dropped anything; then
// the real serterm in an 80 × 25 tmux pane, until the pane shows the last line, the rows above it
// compared with the end of the stream; beside it picocom receiving the same stream in a pane of
// the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell.h"
#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "serterm/flow/program.h"
#include "serterm/uart/driver.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const endMarker = "END-OF-STREAM";

std::string makeStream() {
    std::string s;
    char line[96];
    for (int i = 0; s.size() < (1u << 20) - 16; ++i) {
        std::snprintf(line, sizeof line, "%07d %s\n", i,
                      std::string(70, static_cast<char>('A' + i % 26)).c_str());
        s += line;
    }
    s.resize((1u << 20) - 15);
    s += "\n" + std::string(endMarker) + "\n";
    return s;
}

std::filesystem::path tempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "serterm-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    return t;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int openRaw(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

bool writeAll(int fd, const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool pageShows(machine::Machine& m, const char* needle) {
    const std::uint8_t* page = m.textPage();
    std::string text;
    for (int i = 0; i < 2000; ++i) text += static_cast<char>(page[2 * i]);
    return text.find(needle) != std::string::npos;
}

void SertermStream(benchmark::State& state) {
    const std::string stream = makeStream();
    for (auto _ : state) {
        const std::filesystem::path dir = tempDir();
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        machine::MachineConfig cfg;
        cfg.display = machine::DisplayKind::headless;
        cfg.driveC = dir;
        cfg.snapDir = dir;
        cfg.serialCards = true;
        cfg.paceBaud = false;
        cfg.uarts = {"3f8=pty"};
        // Port 0 opened, then the terminal on it; the script then waits while the stream runs.
        cfg.keysText = "Enter Enter Enter Enter Esc Esc Right Enter Enter wait 600";
        const std::uint32_t droppedBefore = serterm::receiveRings[0].dropped.load();
        std::thread program([&] { machine::runMachine(cfg, serterm::sertermMain); });
        const auto link = dir / "serterm" / "uart-03f8";
        bool ok = waitFor([&] { return std::filesystem::exists(link); }, std::chrono::seconds(10));
        int fd = ok ? openRaw(link) : -1;
        // Let the keys reach the terminal before the stream starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = Clock::now();
        ok = fd >= 0 && writeAll(fd, stream);
        ok = ok && waitFor([&] { return pageShows(machine::current(), endMarker); },
                           std::chrono::seconds(120));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const std::uint32_t dropped = serterm::receiveRings[0].dropped.load() - droppedBefore;
        state.counters["dropped_bytes"] = dropped;
        state.counters["reached_end"] = ok ? 1 : 0;
        state.counters["MiB_per_s"] = ok ? 1.0 / seconds : 0;
        machine::current().requestStop(0);
        program.join();
        if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(dir);
        if (!ok || dropped != 0) state.SkipWithError("the stream did not arrive whole");
    }
}
BENCHMARK(SertermStream)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

using bench::shell;

// The stream's last lines, as they stand above the end marker: the rows a pane must show.
std::vector<std::string> streamTail(const std::string& stream, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t end = stream.size() - 1;  // the final LF
    while (lines.size() < count + 1 && end > 0) {
        std::size_t start = stream.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        lines.insert(lines.begin(), stream.substr(start, end - start));
        end = start - 1;
    }
    return lines;  // ..., the last full lines, the end marker
}

std::vector<std::string> paneRows(const std::string& capture) {
    std::vector<std::string> rows;
    std::size_t pos = 0;
    while (pos < capture.size()) {
        std::size_t end = capture.find('\n', pos);
        if (end == std::string::npos) end = capture.size();
        std::string r = capture.substr(pos, end - pos);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        rows.push_back(r);
        pos = end + 1;
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// How many of the rows above the end marker differ from the stream's last lines.
long tailRowsWrong(const std::string& capture, const std::vector<std::string>& tail) {
    const std::vector<std::string> rows = paneRows(capture);
    long wrong = 0;
    const std::size_t n = std::min(rows.size(), tail.size());
    for (std::size_t i = 1; i <= n; ++i) {
        if (rows[rows.size() - i] != tail[tail.size() - i]) ++wrong;
    }
    return wrong + static_cast<long>(tail.size() - n);
}

void PicocomStream(benchmark::State& state) {
    if (shell("command -v picocom && command -v tmux && command -v socat").find("socat") ==
        std::string::npos) {
        state.SkipWithError("picocom, tmux or socat is not installed");
        return;
    }
    const std::string stream = makeStream();
    const std::vector<std::string> tail = streamTail(stream, 20);
    for (auto _ : state) {
        const std::filesystem::path dir = tempDir();
        const std::string a = (dir / "a").string(), b = (dir / "b").string();
        pid_t pair = ::fork();
        if (pair == 0) {
            ::setpgid(0, 0);
            const std::string ends = "pty,raw,echo=0,link=" + a;
            const std::string ends2 = "pty,raw,echo=0,link=" + b;
            ::execlp("socat", "socat", ends.c_str(), ends2.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        waitFor([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); },
                std::chrono::seconds(5));
        const std::string tmux =
            "tmux -L serterm-bench-" + std::to_string(::getpid()) + " -f /dev/null ";
        shell(tmux + "new-session -d -s t -x 80 -y 25 'picocom -q -b 115200 --imap lfcrlf " + a +
              "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int fd = openRaw(b);
        const auto start = Clock::now();
        bool ok = fd >= 0 && writeAll(fd, stream);
        ok = ok && waitFor(
                       [&] {
                           return shell(tmux + "capture-pane -p -t t").find(endMarker) !=
                                  std::string::npos;
                       },
                       std::chrono::seconds(120));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long wrong = tailRowsWrong(shell(tmux + "capture-pane -p -t t"), tail);
        state.counters["reached_end"] = ok ? 1 : 0;
        state.counters["tail_rows_wrong"] = static_cast<double>(wrong);
        shell(tmux + "kill-server 2>/dev/null");
        if (fd >= 0) ::close(fd);
        ::kill(-pair, SIGTERM);
        ::waitpid(pair, nullptr, 0);
        std::filesystem::remove_all(dir);
        if (!ok || wrong != 0) state.SkipWithError("picocom did not show the end of the stream");
    }
}
void SertermStreamInTmux(benchmark::State& state) {
    if (shell("command -v tmux").find("tmux") == std::string::npos) {
        state.SkipWithError("tmux is not installed");
        return;
    }
    const std::string stream = makeStream();
    const std::vector<std::string> tail = streamTail(stream, 20);
    const char* built = std::getenv("SERTERM");
    const std::string serterm = built != nullptr ? built : "build/serterm";
    for (auto _ : state) {
        const std::filesystem::path dir = tempDir();
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        const std::string tmux =
            "tmux -L serterm-bench-" + std::to_string(::getpid()) + " -f /dev/null ";
        shell(tmux + "new-session -d -s t -x 80 -y 25 'env TERM=tmux-256color LANG=C.UTF-8 " +
              "XDG_RUNTIME_DIR=" + (dir / "run").string() + " " + serterm +
              " --uart=3f8=pty --pace=none --drive-c=" + dir.string() + "'");
        const auto link = dir / "run" / "serterm" / "uart-03f8";
        bool ok = waitFor([&] { return std::filesystem::exists(link); }, std::chrono::seconds(10));
        for (const char* k :
             {"Enter", "Enter", "Enter", "Enter", "Escape", "Escape", "Right", "Enter", "Enter"}) {
            shell(tmux + "send-keys -t t " + k);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ok = ok && waitFor(
                       [&] {
                           return shell(tmux + "capture-pane -p -t t").find("Terminal Emulator") !=
                                  std::string::npos;
                       },
                       std::chrono::seconds(10));
        int fd = ok ? openRaw(link) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        ok = fd >= 0 && writeAll(fd, stream);
        std::string pane;
        ok = ok && waitFor(
                       [&] {
                           pane = shell(tmux + "capture-pane -p -t t");
                           return pane.find(endMarker) != std::string::npos;
                       },
                       std::chrono::seconds(120));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The rows above the marker must be the stream's last lines, every byte in its place.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long wrong = tailRowsWrong(shell(tmux + "capture-pane -p -t t"), tail);
        state.counters["reached_end"] = ok ? 1 : 0;
        state.counters["tail_rows_wrong"] = static_cast<double>(wrong);
        shell(tmux + "kill-server 2>/dev/null");
        if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(dir);
        if (!ok || wrong != 0) state.SkipWithError("the pane did not show the end of the stream");
    }
}
BENCHMARK(SertermStreamInTmux)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(PicocomStream)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
