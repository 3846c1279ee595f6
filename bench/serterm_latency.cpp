// serterm's terminal at 9600 baud with pacing, fed continuous text for a while by a far end on the
// pty: whether every line arrived whole and in order, and the delay from the moment the far end
// wrote a line to the moment the user's terminal (an 80 × 25 tmux pane) shows its last cell.
//   bench_serterm_latency [--seconds N] [--serterm PATH]
// Prints one line of key=value figures: lines, lost, median_ms, p99_ms, max_ms, wire_ms, polls.
//
// The far end writes one 79-character numbered line (81 bytes with CR LF) every 96 ms, 88 % of
// what 9600 baud carries, so the line never falls behind. A second thread reads the pane with
// `tmux capture-pane` as fast as it answers; a line counts as shown in the first capture that
// holds all of it. The delay of a line is then the end of that capture less the end of the
// write: it includes the 84 ms the line's own 81 bytes take on the wire (wire_ms) and is late by
// at most one capture (a few milliseconds).
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::shell;

std::string lineText(long n) {
    // The body changes with the number, so a line shown from two halves cannot pass for another.
    char head[16];
    std::snprintf(head, sizeof head, "%08ld ", n);
    std::string s = head;
    for (int i = 0; s.size() < 79; ++i) s += static_cast<char>('a' + (n * 7 + i) % 26);
    return s;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    std::string serterm = "build/serterm";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--serterm") == 0) serterm = argv[i + 1];
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "serterm-latency-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "c");
    const std::string tmux =
        "tmux -L serterm-latency-" + std::to_string(::getpid()) + " -f /dev/null ";
    shell(tmux +
          "new-session -d -s t -x 80 -y 25 'env TERM=tmux-256color LANG=C.UTF-8 XDG_RUNTIME_DIR=" +
          (dir / "run").string() + " " + serterm + " --uart=3f8=pty --pace=baud --drive-c=" +
          (dir / "c").string() + " 2>" + (dir / "err").string() + "'");
    auto link = dir / "run" / "serterm" / "uart-03f8";
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(link) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Port 0 at 9600 baud, back to the top menu, then the terminal on port 0.
    for (const char* k : {"Enter", "Enter", "Enter", "Right", "Right", "Enter", "Escape", "Escape",
                          "Right", "Enter", "Enter"}) {
        shell(tmux + "send-keys -t t " + k);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "serterm_latency: no pty link at %s\n", link.c_str());
        shell(tmux + "kill-server 2>/dev/null");
        return 1;
    }
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto period = std::chrono::milliseconds(96);
    const long total = static_cast<long>(seconds * 1000 / 96);
    std::vector<Clock::time_point> written(static_cast<std::size_t>(total));
    std::vector<double> delay(static_cast<std::size_t>(total), -1);
    std::atomic<long> writtenCount{0};
    std::atomic<bool> done{false};

    std::thread writer([&] {
        auto next = Clock::now();
        for (long n = 0; n < total; ++n) {
            std::this_thread::sleep_until(next);
            next += period;
            const std::string s = lineText(n) + "\r\n";
            std::size_t at = 0;
            while (at < s.size()) {
                ssize_t k = ::write(fd, s.data() + at, s.size() - at);
                if (k <= 0) break;
                at += static_cast<std::size_t>(k);
            }
            written[static_cast<std::size_t>(n)] = Clock::now();
            writtenCount.store(n + 1, std::memory_order_release);
        }
    });

    long polls = 0;
    long lowest = 0;  // lines below this one were all seen
    auto giveUp = Clock::time_point::max();
    while (true) {
        const std::string pane = shell(tmux + "capture-pane -p -t t");
        const auto captured = Clock::now();
        ++polls;
        const long have = writtenCount.load(std::memory_order_acquire);
        std::size_t pos = 0;
        while (pos < pane.size()) {
            std::size_t end = pane.find('\n', pos);
            if (end == std::string::npos) end = pane.size();
            std::string row = pane.substr(pos, end - pos);
            pos = end + 1;
            if (row.size() < 79 || row[8] != ' ') continue;
            char* stop = nullptr;
            long n = std::strtol(row.c_str(), &stop, 10);
            if (stop != row.c_str() + 8 || n < 0 || n >= have) continue;
            if (delay[static_cast<std::size_t>(n)] < 0 && row.substr(0, 79) == lineText(n)) {
                delay[static_cast<std::size_t>(n)] =
                    std::max(0.0, ms(captured - written[static_cast<std::size_t>(n)]));
            }
        }
        while (lowest < have && delay[static_cast<std::size_t>(lowest)] >= 0) ++lowest;
        if (lowest >= total) break;
        if (have >= total && giveUp == Clock::time_point::max()) {
            giveUp = Clock::now() + std::chrono::seconds(5);
        }
        if (Clock::now() > giveUp) break;
    }
    done.store(true);
    writer.join();
    ::close(fd);
    shell(tmux + "kill-server 2>/dev/null");
    std::filesystem::remove_all(dir);

    std::vector<double> seen;
    long lost = 0;
    for (double d : delay) {
        if (d < 0) {
            ++lost;
        } else {
            seen.push_back(d);
        }
    }
    std::sort(seen.begin(), seen.end());
    auto pct = [&](double p) {
        if (seen.empty()) return -1.0;
        return seen[std::min(seen.size() - 1, static_cast<std::size_t>(std::lround(
                                                  p * static_cast<double>(seen.size() - 1))))];
    };
    std::printf(
        "lines=%ld bytes=%ld lost=%ld median_ms=%.1f p99_ms=%.1f max_ms=%.1f wire_ms=%.1f "
        "polls=%ld seconds=%.0f\n",
        total, total * 81, lost, pct(0.5), pct(0.99), seen.empty() ? -1.0 : seen.back(),
        81 * 10 * 1000.0 / 9600, polls, seconds);
    return lost == 0 ? 0 : 1;
}
