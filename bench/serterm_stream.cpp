// Streams through a pty, --pace=none, side by side in paired rounds: four payloads (1 MiB and
// 10 MiB of numbered text lines, the same of random bytes), each into serterm's text page in
// process (headless), serterm in an 80 × 25 tmux pane, picocom and tio in a pane of the same
// size, and `cat` of the pty into the pane (the floor). A figure is the time from the far end's
// first write to the first look that shows the end marker; a stream counts only when it arrived
// whole: the receive ring dropped nothing (in process) and the 20 rows above the marker are the
// stream's last lines, every byte in its place.
//   bench_serterm_stream [--rounds N] [--serterm PATH] [--only R1,R2] [--instructions]
// --only: just these receivers (headless, serterm, picocom, tio, cat).
// Prints one line of key=value figures a payload and a receiver, and the medians of the
// per-round ratios to picocom and to cat. With --instructions (run under callgrind, which
// counts), the program thread's instructions for a 256 KiB stream of text and of random bytes
// onto the text page are left in callgrind's per-thread dumps; the bench script divides them.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/far_end.h"
#include "bench/shell.h"
#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "serterm/flow/program.h"
#include "serterm/uart/driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::shell;
const char* const endMarker = "END-OF-STREAM";

struct Payload {
    std::string name;
    std::string bytes;
    std::vector<std::string> tail;  // the rows a screen shows above the marker at the end
};

std::string textLine(long i) {
    char line[96];
    std::snprintf(line, sizeof line, "%07ld %s\n", i,
                  std::string(70, static_cast<char>('A' + i % 26)).c_str());
    return line;
}

// size bytes of text lines or of random bytes (ESC and NUL left out: ESC so that no terminal
// changes its character set or modes for the rest of the run, NUL since serterm shows what it
// received in batches, each up to its first NUL, and which bytes share a batch is timing), then 24
// text lines and the marker. Every line ends in LF alone: each receiver makes it CR LF as serterm's
// console does.
Payload makePayload(const std::string& name, std::size_t size, bool random) {
    Payload p;
    p.name = name;
    long n = 0;
    if (random) {
        std::mt19937 gen(12345);
        p.bytes.reserve(size + 4096);
        while (p.bytes.size() < size) {
            auto b = static_cast<char>(gen() & 0xFF);
            if (b != '\x1b' && b != '\0') p.bytes += b;
        }
        // A cancelled sequence, the first character set, a fresh line.
        p.bytes += "\x18\x0f\n";
        n = 9000000;
    } else {
        while (p.bytes.size() + 96 < size) p.bytes += textLine(n++);
    }
    for (int i = 0; i < 24; ++i) p.bytes += textLine(n++);
    for (long i = n - 20; i < n; ++i) {
        std::string l = textLine(i);
        l.pop_back();
        p.tail.push_back(l);
    }
    p.bytes += std::string(endMarker) + "\n";
    return p;
}

std::filesystem::path tempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "serterm-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    return t;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit,
             std::chrono::microseconds step = std::chrono::microseconds(200)) {
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

using bench::openRaw;
using bench::writeAll;

std::vector<std::string> rowsOf(const std::string& capture) {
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
    return rows;
}

// How many of the 20 rows above the marker's row differ from the stream's last lines (all of
// them when no row holds the marker).
long tailRowsWrong(const std::string& capture, const std::vector<std::string>& tail) {
    const std::vector<std::string> rows = rowsOf(capture);
    std::size_t at = rows.size();
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].find(endMarker) != std::string::npos) {
            at = i;
            break;
        }
    }
    if (at == rows.size()) return static_cast<long>(tail.size());
    long wrong = 0;
    for (std::size_t i = 1; i <= tail.size(); ++i) {
        if (at < i || rows[at - i] != tail[tail.size() - i]) ++wrong;
    }
    return wrong;
}

struct Result {
    double ms = -1;
    bool whole = false;
    long wrong = 0;
    std::uint32_t dropped = 0;
    double programCpuMs = -1;  // headless: the CPU time of the machine's thread over the stream
};

// A thread's CPU time so far, in milliseconds.
double threadCpuMs(std::thread& t) {
    clockid_t id{};
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string pageText(machine::Machine& m) {
    const std::uint8_t* page = m.textPage();
    std::string text;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) text += static_cast<char>(page[2 * (r * 80 + c)]);
        text += '\n';
    }
    return text;
}

// Up once the machine runs the program (and so is the current one).
std::atomic<bool> programStarted{false};
void sertermEntry() {
    programStarted.store(true);
    serterm::sertermMain();
}

// Callgrind counts each thread on its own: the count is started and dumped on the program's
// thread, from the note the machine asks for there every few milliseconds.
enum : int { countIdle, countStart, countDump };
std::atomic<int> countRequest{countIdle};
std::string countName;
std::string countingNote() {
    const int r = countRequest.load();
    if (r == countStart) CALLGRIND_ZERO_STATS;
    if (r == countDump) CALLGRIND_DUMP_STATS_AT(countName.c_str());
    if (r != countIdle) countRequest.store(countIdle);
    return {};
}
bool askCount(int what) {
    countRequest.store(what);
    return waitFor([] { return countRequest.load() == countIdle; }, std::chrono::seconds(60));
}

// serterm in process, its terminal on the text page. The key script opens port 0, starts the
// terminal and then waits while the stream runs. scrollback: the rows the host keeps of those the
// page's scrolls move off its top (0: none).
Result headless(const Payload& p, bool counted = false,
                std::size_t scrollback = machine::Scrollback::defaultRows) {
    Result res;
    const std::filesystem::path dir = tempDir();
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    machine::MachineConfig cfg;
    cfg.display = machine::DisplayKind::headless;
    cfg.driveC = dir;
    cfg.snapDir = dir;
    cfg.serialCards = true;
    cfg.paceBaud = false;
    cfg.uarts = {"3f8=pty"};
    cfg.scrollbackRows = scrollback;
    cfg.keysText = "Enter Enter Enter Enter Esc Esc Right Enter Enter wait 600";
    const std::uint32_t droppedBefore = serterm::receiveRings[0].dropped.load();
    programStarted.store(false);
    machine::ProgramInfo info{"serterm", sertermEntry};
    info.runningNote = countingNote;
    std::thread program([&] { machine::runMachine(cfg, info); });
    const auto link = dir / "serterm" / "uart-03f8";
    bool ok = waitFor([&] { return programStarted.load() && std::filesystem::exists(link); },
                      std::chrono::seconds(10));
    int fd = ok ? openRaw(link) : -1;
    ok = ok &&
         waitFor(
             [&] {
                 return pageText(machine::current()).find("Terminal Emulator") != std::string::npos;
             },
             std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    countName = p.name;
    if (counted) ok = ok && askCount(countStart);
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs(program);
    ok = ok && fd >= 0 && writeAll(fd, p.bytes);
    std::string page;
    ok = ok && waitFor(
                   [&] {
                       page = pageText(machine::current());
                       return page.find(endMarker) != std::string::npos;
                   },
                   std::chrono::seconds(counted ? 600 : 120));
    res.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    res.programCpuMs = threadCpuMs(program) - cpuStart;
    if (counted) ok = ok && askCount(countDump);
    res.dropped = serterm::receiveRings[0].dropped.load() - droppedBefore;
    // The page is read while the program writes it: the rows are compared once two looks a few
    // milliseconds apart agree, as the pane's are after it settled.
    ok = ok && waitFor(
                   [&] {
                       const std::string first = pageText(machine::current());
                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       page = pageText(machine::current());
                       return page == first;
                   },
                   std::chrono::seconds(10));
    res.wrong = ok ? tailRowsWrong(page, p.tail) : 20;
    res.whole = ok && res.dropped == 0 && res.wrong == 0;
    machine::current().requestStop(0);
    program.join();
    if (fd >= 0) ::close(fd);
    std::filesystem::remove_all(dir);
    return res;
}

// Whether a process is still there (a zombie counts as gone).
bool processAlive(long pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    return state == nullptr || state[1] == '\0' || state[2] != 'Z';
}

// Ends a run's tmux server and waits until it and the program in its pane have gone: a server
// still freeing the history a stream left would take a core from the next run.
void endTmux(const std::string& tmux) {
    const std::string pids =
        shell(tmux + "display-message -p -t t '#{pid} #{pane_pid}' 2>/dev/null");
    shell(tmux + "kill-server 2>/dev/null");
    long server = 0, pane = 0;
    if (std::sscanf(pids.c_str(), "%ld %ld", &server, &pane) != 2) return;
    waitFor([&] { return !processAlive(server) && !processAlive(pane); }, std::chrono::seconds(10),
            std::chrono::milliseconds(1));
}

// A tmux server of its own for every run.
std::string tmuxOf() {
    static int runs = 0;
    return "tmux -L serterm-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++runs) +
           " -f /dev/null ";
}

// The far end writes into `feed` once the pane runs; the pane is captured until it shows the
// marker, then once more after the screen settled for the rows above it.
Result intoPane(const Payload& p, const std::string& tmux, const std::filesystem::path& feed) {
    Result res;
    int fd = openRaw(feed);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    bool ok = fd >= 0 && writeAll(fd, p.bytes);
    ok = ok &&
         waitFor(
             [&] {
                 return shell(tmux + "capture-pane -p -t t").find(endMarker) != std::string::npos;
             },
             std::chrono::seconds(180), std::chrono::microseconds(0));
    res.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res.wrong = ok ? tailRowsWrong(shell(tmux + "capture-pane -p -t t"), p.tail) : 20;
    res.whole = ok && res.wrong == 0;
    endTmux(tmux);
    if (fd >= 0) ::close(fd);
    return res;
}

// picocom, tio or cat in the pane, on one side of a socat pty pair; the far end on the other.
Result peerInPane(const Payload& p, const std::string& command) {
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
    const std::string tmux = tmuxOf();
    std::string cmd = command;
    for (std::size_t at; (at = cmd.find("LINE")) != std::string::npos;) cmd.replace(at, 4, a);
    shell(tmux + "new-session -d -s t -x 80 -y 25 \"" + cmd + "\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Result res = intoPane(p, tmux, b);
    ::kill(-pair, SIGTERM);
    ::waitpid(pair, nullptr, 0);
    std::filesystem::remove_all(dir);
    return res;
}

Result sertermInPane(const Payload& p, const std::string& serterm) {
    const std::filesystem::path dir = tempDir();
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    const std::string tmux = tmuxOf();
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
    Result res;
    if (ok) res = intoPane(p, tmux, link);
    endTmux(tmux);
    std::filesystem::remove_all(dir);
    return res;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool instructions = false;
    std::string only;
    std::string serterm = "build/serterm";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--serterm") == 0 && i + 1 < argc) serterm = argv[++i];
        if (std::strcmp(argv[i], "--instructions") == 0) instructions = true;
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = "," + std::string(argv[++i]) + ",";
    }
    if (instructions) {
        int bad = 0;
        for (bool random : {false, true}) {
            const Payload p = makePayload(random ? "random" : "text", 256 * 1024, random);
            Result r = headless(p, true);
            std::printf("counted=%s bytes=%zu whole=%d\n", p.name.c_str(), p.bytes.size(),
                        r.whole ? 1 : 0);
            bad += r.whole ? 0 : 1;
        }
        return bad == 0 ? 0 : 1;
    }
    const bool havePeers =
        shell("command -v picocom && command -v tio && command -v socat").find("socat") !=
        std::string::npos;
    const std::vector<Payload> payloads = {
        makePayload("text-1MiB", 1u << 20, false), makePayload("random-1MiB", 1u << 20, true),
        makePayload("text-10MiB", 10u << 20, false), makePayload("random-10MiB", 10u << 20, true)};
    const std::vector<std::pair<std::string, std::function<Result(const Payload&)>>> receivers = {
        {"headless", [&](const Payload& p) { return headless(p); }},
        {"headless-noscrollback", [&](const Payload& p) { return headless(p, false, 0); }},
        {"serterm", [&](const Payload& p) { return sertermInPane(p, serterm); }},
        {"picocom",
         [&](const Payload& p) {
             return peerInPane(p, "picocom -q -b 115200 --imap lfcrlf LINE");
         }},
        {"tio", [&](const Payload& p) { return peerInPane(p, "tio -b 115200 -m INLCRNL LINE"); }},
        {"cat", [&](const Payload& p) { return peerInPane(p, "cat LINE"); }},
    };
    // results[payload][receiver][round]
    std::map<std::string, std::map<std::string, std::vector<Result>>> results;
    for (int round = 0; round < rounds; ++round) {
        for (const Payload& p : payloads) {
            for (const auto& [name, run] : receivers) {
                if (name.rfind("headless", 0) != 0 && name != "serterm" && !havePeers) continue;
                if (!only.empty() && only.find("," + name + ",") == std::string::npos) continue;
                Result r = run(p);
                results[p.name][name].push_back(r);
                std::fprintf(stderr, "stream: round %d %s %s %.0f ms%s\n", round + 1,
                             p.name.c_str(), name.c_str(), r.ms, r.whole ? "" : " (not whole)");
            }
        }
    }
    int bad = 0;
    for (const Payload& p : payloads) {
        auto& byName = results[p.name];
        for (const auto& [name, run] : receivers) {
            const std::vector<Result>& rs = byName[name];
            std::vector<double> times, toPicocom, toCat, toOff, cpu;
            int whole = 0;
            long wrong = 0;
            std::uint32_t dropped = 0;
            for (std::size_t i = 0; i < rs.size(); ++i) {
                wrong += rs[i].wrong;
                dropped += rs[i].dropped;
                if (!rs[i].whole) continue;
                ++whole;
                times.push_back(rs[i].ms);
                if (rs[i].programCpuMs >= 0) cpu.push_back(rs[i].programCpuMs);
                auto ratio = [&](const char* other, std::vector<double>& out) {
                    const auto& o = byName[other];
                    if (i < o.size() && o[i].whole && o[i].ms > 0)
                        out.push_back(rs[i].ms / o[i].ms);
                };
                ratio("picocom", toPicocom);
                ratio("cat", toCat);
                ratio("headless-noscrollback", toOff);
            }
            if (name.rfind("headless", 0) == 0 || name == "serterm")
                bad += whole == static_cast<int>(rs.size()) ? 0 : 1;
            std::printf(
                "stream=%s receiver=%s ms=%.0f whole=%d rounds=%zu rows_wrong=%ld dropped=%u "
                "to_picocom=%.2f to_cat=%.2f to_noscrollback=%.2f program_cpu_ms=%.0f\n",
                p.name.c_str(), name.c_str(), median(times), whole, rs.size(), wrong, dropped,
                median(toPicocom), median(toCat), median(toOff), median(cpu));
        }
    }
    return bad == 0 ? 0 : 1;
}
