// A receiver in an 80 × 25 tmux pane fed continuous text for a while by a far end: whether every
// line arrived whole and in order, the delay from the moment the far end wrote a line to the
// moment the pane shows its last cell, and the receiver's CPU over the run.
//   bench_serterm_latency [--seconds N] [--serterm PATH] [--baud 9600|115200]
//                         [--receiver serterm|picocom|tio] [--first] [--callgrind FILE]
// Prints one line of key=value figures: lines, lost, median_ms, p99_ms, max_ms, wire_ms, polls,
// cpu_pct, and each thread's wake-ups and system calls a second over the run: wake_program and
// sys_program for the process's first thread (serterm's program thread, picocom's and tio's
// only one), wake_other and sys_other for all the others together (serterm's I/O thread). A
// wake-up is a sleep the thread ended (its voluntary context switches); the system calls are
// counted by perf where it may trace the process ("-" where it may not).
//
// --callgrind FILE: serterm runs under callgrind, which counts only over the run (zeroed at the
// far end's first line, dumped to FILE.1-* after the last one shown). The lines come four
// times as far apart, which serterm keeps up with under callgrind: still one line a frame, as
// at 115200; shown_bytes= counts the bytes of the lines shown.
//
// At 9600 baud serterm's port is set to 9600 and the line paced (--pace=baud): the far end
// writes one 79-character numbered line (81 bytes with CR LF) every 96 ms, 88 % of what the line
// carries, so it never falls behind. At 115200 the far end writes the same lines at 11,520 bytes
// a second, one every 7.03 ms, into an unpaced line (serterm's own rates end at 9600), or into
// one side of a socat pty pair whose other side picocom or tio has open. A second thread reads
// the pane with `tmux capture-pane` as fast as it answers; a line counts as shown in the first
// capture that holds all of it. The delay of a line is then the end of that capture less the
// end of the write: at 9600 it includes the 84 ms the line's own bytes take on the wire
// (wire_ms); it is late by at most one capture (a few milliseconds). picocom and tio at 9600 get
// the same lines at the same pace through the pty pair, which has no wire time.
//
// --first: serterm's terminal waits on a line whose far end is not there; ten times the far end
// opens the link and writes one line at once, then closes it: the time from the write to the
// moment tmux receives the line from serterm, as a client in control mode hears it
// (first_median_ms, first_max_ms).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/far_end.h"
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

// The CPU time a process has used so far, in nanoseconds; -1 once it is gone.
std::int64_t cpuNs(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

using bench::openRaw;
using bench::writeAll;

// The sleeps each thread of a process has ended so far: its voluntary context switches, by tid.
std::map<long, long> threadWakeUps(pid_t pid) {
    std::map<long, long> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(task.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(task + "/" + e->d_name + "/status");
        std::string key;
        long value = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" && status >> value) {
                out[std::atol(e->d_name)] = value;
                break;
            }
            status.ignore(1 << 20, '\n');
        }
    }
    ::closedir(d);
    return out;
}

// perf counting a process's system calls thread by thread while it runs; the counts once
// stopped: the first thread's and the others' together, or -1 each where perf could not.
class SyscallCount {
  public:
    SyscallCount(pid_t pid, const std::filesystem::path& out) : pid_(pid), out_(out) {
        perf_ = ::fork();
        if (perf_ == 0) {
            const std::string p = std::to_string(pid);
            ::execlp("perf", "perf", "stat", "-x,", "--per-thread", "-e", "raw_syscalls:sys_enter",
                     "-p", p.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void stop(long& program, long& other) {
        program = other = -1;
        if (perf_ <= 0) return;
        ::kill(perf_, SIGINT);
        ::waitpid(perf_, nullptr, 0);
        std::ifstream in(out_);
        std::string line;
        while (std::getline(in, line)) {
            // comm-tid,count,unit,event,…
            const std::size_t comma = line.find(',');
            const std::size_t dash = line.rfind('-', comma);
            if (comma == std::string::npos || dash == std::string::npos ||
                line.find("raw_syscalls") == std::string::npos)
                continue;
            const long tid = std::atol(line.c_str() + dash + 1);
            const long count = std::atol(line.c_str() + comma + 1);
            long& into = tid == pid_ ? program : other;
            into = std::max(into, 0L) + count;
        }
        if (program >= 0 && other < 0) other = 0;
    }

  private:
    pid_t pid_;
    std::filesystem::path out_;
    pid_t perf_ = -1;
};

bool paneShows(const std::string& tmux, const std::string& text) {
    return shell(tmux + "capture-pane -p -t t").find(text) != std::string::npos;
}

template <typename Ready>
bool waitFor(Ready ready, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    long baud = 9600;
    bool first = false;
    std::string serterm = "build/serterm", receiver = "serterm", callgrind;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && more) seconds = std::atof(argv[++i]);
        if (std::strcmp(argv[i], "--serterm") == 0 && more) serterm = argv[++i];
        if (std::strcmp(argv[i], "--baud") == 0 && more) baud = std::atol(argv[++i]);
        if (std::strcmp(argv[i], "--receiver") == 0 && more) receiver = argv[++i];
        if (std::strcmp(argv[i], "--first") == 0) first = true;
        if (std::strcmp(argv[i], "--callgrind") == 0 && more) callgrind = argv[++i];
    }
    const bool paced = baud == 9600;
    // Under callgrind serterm starts counting only when the run begins.
    const std::string sertermCommand = callgrind.empty()
                                           ? serterm
                                           : "valgrind --tool=callgrind --separate-threads=yes "
                                             "--callgrind-out-file=" +
                                                 callgrind + " " + serterm;
    std::string tmpl = (std::filesystem::temp_directory_path() / "serterm-latency-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "c");
    const std::string tmux =
        "tmux -L serterm-latency-" + std::to_string(::getpid()) + " -f /dev/null ";
    std::filesystem::path link;
    pid_t pair = -1;
    if (receiver == "serterm") {
        shell(tmux +
              "new-session -d -s t -x 80 -y 25 'exec env TERM=tmux-256color LANG=C.UTF-8 "
              "XDG_RUNTIME_DIR=" +
              (dir / "run").string() + " " + sertermCommand +
              " --uart=3f8=pty --pace=" + (paced ? "baud" : "none") +
              " --drive-c=" + (dir / "c").string() + " 2>" + (dir / "err").string() + "'");
        link = dir / "run" / "serterm" / "uart-03f8";
        const auto startLimit = std::chrono::seconds(callgrind.empty() ? 10 : 60);
        waitFor([&] { return std::filesystem::exists(link); }, startLimit);
        // Keys only once the top menu is there to take them.
        waitFor([&] { return paneShows(tmux, "Telnet"); }, startLimit);
        // At 9600: port 0 at 9600 baud, back to the top menu, then the terminal on port 0.
        // Otherwise port 0 opened at its first rate, then the terminal.
        const std::vector<const char*> keys =
            paced ? std::vector<const char*>{"Enter",  "Enter",  "Enter", "Right", "Right", "Enter",
                                             "Escape", "Escape", "Right", "Enter", "Enter"}
                  : std::vector<const char*>{"Enter",  "Enter", "Enter", "Enter", "Escape",
                                             "Escape", "Right", "Enter", "Enter"};
        for (const char* k : keys) {
            shell(tmux + "send-keys -t t " + k);
            std::this_thread::sleep_for(std::chrono::milliseconds(callgrind.empty() ? 100 : 1500));
        }
        waitFor([&] { return paneShows(tmux, "Terminal Emulator"); }, std::chrono::seconds(10));
    } else {
        const std::string a = (dir / "a").string();
        link = dir / "b";
        pair = ::fork();
        if (pair == 0) {
            ::setpgid(0, 0);
            const std::string ends = "pty,raw,echo=0,link=" + a;
            const std::string ends2 = "pty,raw,echo=0,link=" + link.string();
            ::execlp("socat", "socat", ends.c_str(), ends2.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        waitFor([&] { return std::filesystem::exists(a) && std::filesystem::exists(link); },
                std::chrono::seconds(5));
        const std::string b = std::to_string(baud);
        const std::string cmd =
            receiver == "tio" ? "exec tio -b " + b + " " + a : "exec picocom -q -b " + b + " " + a;
        shell(tmux + "new-session -d -s t -x 80 -y 25 '" + cmd + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const pid_t program = static_cast<pid_t>(
        std::atol(shell(tmux + "display-message -p -t t '#{pane_pid}'").c_str()));
    auto finish = [&](int status) {
        shell(tmux + "kill-server 2>/dev/null");
        if (pair > 0) {
            ::kill(-pair, SIGTERM);
            ::waitpid(pair, nullptr, 0);
        }
        // serterm may still be taking its links away.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return status;
    };

    if (first) {
        // The pane's output as tmux receives it, from a client in control mode: each write of
        // the program into the pane arrives as a line "%output %PANE …" at once.
        // Its input stays open (a sleep whose pid is kept, to end it after) until the end.
        const std::string holder = (dir / "holder").string();
        std::FILE* control = ::popen(
            ("sh -c 'echo $$ > " + holder + "; exec sleep 3600' | " + tmux + "-C attach -t t")
                .c_str(),
            "r");
        std::mutex seenLock;
        std::string wanted;
        Clock::time_point seenAt{};
        std::thread reader([&] {
            char line[65536];
            while (control != nullptr && std::fgets(line, sizeof line, control) != nullptr) {
                const auto at = Clock::now();
                std::lock_guard lock(seenLock);
                if (!wanted.empty() && std::strstr(line, wanted.c_str()) != nullptr) {
                    seenAt = at;
                    wanted.clear();
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The far end comes, writes one line at once and goes again, ten times.
        std::vector<double> delays;
        for (int n = 0; n < 10; ++n) {
            const std::string text = "FIRST-BYTES-" + std::to_string(n);
            {
                std::lock_guard lock(seenLock);
                wanted = text;
                seenAt = {};
            }
            int fd = openRaw(link);
            if (fd < 0) break;
            const auto start = Clock::now();
            bool ok = writeAll(fd, text + "\r\n") && waitFor(
                                                         [&] {
                                                             std::lock_guard lock(seenLock);
                                                             return wanted.empty();
                                                         },
                                                         std::chrono::seconds(5));
            if (ok) {
                std::lock_guard lock(seenLock);
                delays.push_back(ms(seenAt - start));
            }
            ::close(fd);
            // Gaps of different lengths, so that no period of the receiver's falls in step.
            std::this_thread::sleep_for(std::chrono::milliseconds(250 + 23 * n));
        }
        shell(tmux + "kill-server 2>/dev/null");
        shell("kill $(cat " + holder + ") 2>/dev/null");
        if (control != nullptr) ::pclose(control);
        reader.join();
        std::sort(delays.begin(), delays.end());
        std::printf("first_seen=%zu of 10 first_median_ms=%.1f first_max_ms=%.1f\n", delays.size(),
                    delays.empty() ? -1.0 : delays[delays.size() / 2],
                    delays.empty() ? -1.0 : delays.back());
        return finish(delays.size() == 10 ? 0 : 1);
    }

    int fd = openRaw(link);
    if (fd < 0) {
        std::fprintf(stderr, "serterm_latency: no line at %s\n", link.c_str());
        return finish(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // 81 bytes a line: 96 ms at 9600 baud (88 % of the line), 7.03 ms at 11,520 bytes a second.
    const auto period = (paced ? std::chrono::nanoseconds(96'000'000)
                               : std::chrono::nanoseconds(81'000'000'000 / (baud / 10))) *
                        (callgrind.empty() ? 1 : 4);
    const long total = static_cast<long>(seconds * 1e9 / static_cast<double>(period.count()));
    std::vector<Clock::time_point> written(static_cast<std::size_t>(total));
    std::vector<double> delay(static_cast<std::size_t>(total), -1);
    std::atomic<long> writtenCount{0};
    if (!callgrind.empty())
        shell("callgrind_control -z " + std::to_string(program) + " >/dev/null");
    const std::int64_t cpuBefore = cpuNs(program);
    const std::map<long, long> wakeBefore = threadWakeUps(program);
    SyscallCount syscalls(program, dir / "syscalls");
    const auto runStart = Clock::now();

    std::thread writer([&] {
        auto next = Clock::now();
        for (long n = 0; n < total; ++n) {
            std::this_thread::sleep_until(next);
            next += period;
            if (!writeAll(fd, lineText(n) + "\r\n")) break;
            written[static_cast<std::size_t>(n)] = Clock::now();
            writtenCount.store(n + 1, std::memory_order_release);
        }
    });

    long polls = 0;
    long lowest = 0;  // lines below this one were all seen
    auto giveUp = Clock::time_point::max();
    std::int64_t cpuAtEnd = -1;
    std::map<long, long> wakeAtEnd;
    Clock::time_point runEnd{};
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
        if (have >= total && giveUp == Clock::time_point::max()) {
            cpuAtEnd = cpuNs(program);
            wakeAtEnd = threadWakeUps(program);
            runEnd = Clock::now();
            giveUp = runEnd + std::chrono::seconds(5);
        }
        if (lowest >= total || Clock::now() > giveUp) break;
    }
    writer.join();
    if (cpuAtEnd < 0) {
        cpuAtEnd = cpuNs(program);
        wakeAtEnd = threadWakeUps(program);
        runEnd = Clock::now();
    }
    long sysProgram = -1, sysOther = -1;
    syscalls.stop(sysProgram, sysOther);
    if (!callgrind.empty())
        shell("callgrind_control -d " + std::to_string(program) + " >/dev/null");
    ::close(fd);
    const double runSeconds = std::chrono::duration<double>(runEnd - runStart).count();
    long wakeProgram = 0, wakeOther = 0;
    for (const auto& [tid, n] : wakeAtEnd) {
        auto was = wakeBefore.find(tid);
        (tid == program ? wakeProgram : wakeOther) +=
            n - (was == wakeBefore.end() ? 0 : was->second);
    }
    auto perSecond = [&](long n) {
        return n < 0 ? std::string("-")
                     : std::to_string(std::lround(static_cast<double>(n) / runSeconds));
    };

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
    const double cpu = cpuBefore < 0 || cpuAtEnd < 0
                           ? -1.0
                           : 100.0 * static_cast<double>(cpuAtEnd - cpuBefore) /
                                 static_cast<double>((runEnd - runStart).count());
    std::printf(
        "lines=%ld bytes=%ld lost=%ld median_ms=%.2f p99_ms=%.1f max_ms=%.1f wire_ms=%.1f "
        "polls=%ld seconds=%.0f cpu_pct=%.2f wake_program=%s wake_other=%s sys_program=%s "
        "sys_other=%s shown_bytes=%ld\n",
        total, total * 81, lost, pct(0.5), pct(0.99), seen.empty() ? -1.0 : seen.back(),
        paced && receiver == "serterm" ? 81 * 10 * 1000.0 / 9600 : 0.0, polls, seconds, cpu,
        perSecond(wakeProgram).c_str(), perSecond(wakeOther).c_str(), perSecond(sysProgram).c_str(),
        perSecond(sysOther).c_str(), static_cast<long>(seen.size()) * 81);
    return finish(lost == 0 ? 0 : 1);
}
