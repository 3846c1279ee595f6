// 1 MiB typed into serterm's terminal by a key script and sent down the line, through tcp: (to a
// listener of the bench's own) and through a pty (whose link the bench reads), beside 1 MiB the
// far end sends in on the same tcp: line, all headless at --pace=none. Each figure is the far
// end's time from the first byte to the last: out_ms (UART to far end), in_ms (far end to the
// program's page, until the script sees the stream's last line), exact (1 when the bytes sent
// arrived byte for byte). One line a figure set: "send endpoint=E out_ms=… in_ms=… exact=…".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t size = 1 << 20;
const std::string openCom1 = "Enter Enter Enter Enter Esc Esc Right Enter Enter ";

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

pid_t startSerterm(const std::string& serterm, const std::filesystem::path& dir,
                   const std::string& uart, const std::string& keys) {
    const std::filesystem::path script = dir / "keys";
    std::ofstream(script) << keys;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string keysArg = "--keys=" + script.string();
        const std::string snaps = "--snap-dir=" + dir.string();
        const std::string drive = "--drive-c=" + dir.string();
        const std::string u = "--uart=3f8=" + uart;
        ::execl(serterm.c_str(), serterm.c_str(), "--display=headless", "--pace=none",
                drive.c_str(), keysArg.c_str(), snaps.c_str(), u.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int listener(std::uint16_t& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 1);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// Reads until count bytes came (or 120 s passed); answers them, and the time from the first.
std::string readAll(int fd, std::size_t count, double& ms) {
    std::string got;
    char buf[65536];
    Clock::time_point first{};
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (got.size() < count && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        if (got.empty()) first = Clock::now();
        got.append(buf, static_cast<std::size_t>(n));
    }
    ms = got.empty() ? 0 : msSince(first);
    return got;
}

void finish(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// What the script types: printable text in lines of 63 and a line end, as a paste would be.
std::string typed() {
    std::string s;
    s.reserve(size);
    for (std::size_t i = 0; s.size() < size; ++i) {
        s += (i % 64 == 63) ? '\r' : static_cast<char>('a' + (i * 7) % 26);
    }
    return s;
}

void out(const std::string& serterm, const std::string& kind) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("serterm-send-" + std::to_string(::getpid()) + kind);
    std::filesystem::create_directories(dir);
    const std::string text = typed();
    // Typed once the far end is there and has said so (bytes sent to nobody are lost); a line a
    // token, its end the Enter key (a script's token holds at most 4 KiB).
    std::string keys = openCom1 + "until \"READY\" 20 ";
    for (std::size_t at = 0; at < text.size(); at += 64) {
        keys += "\"" + text.substr(at, 63) + "\" Enter\n";
    }
    keys += "wait 600";
    double ms = 0;
    std::string got;
    if (kind == "tcp") {
        std::uint16_t port = 0;
        const int l = listener(port);
        const pid_t pid = startSerterm(serterm, dir, "tcp:127.0.0.1:" + std::to_string(port), keys);
        pollfd p{l, POLLIN, 0};
        if (::poll(&p, 1, 20000) == 1) {
            const int c = ::accept(l, nullptr, nullptr);
            [[maybe_unused]] ssize_t n = ::write(c, "READY\r\n", 7);
            got = readAll(c, size, ms);
            ::close(c);
        }
        finish(pid);
        ::close(l);
    } else {
        const pid_t pid = startSerterm(serterm, dir, "pty", keys);
        const auto link = dir / "serterm" / "uart-03f8";
        int fd = -1;
        for (int i = 0; i < 2000 && fd < 0; ++i) {
            fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) ::usleep(10'000);
        }
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, "READY\r\n", 7);
            got = readAll(fd, size, ms);
            ::close(fd);
        }
        finish(pid);
    }
    std::printf("send endpoint=%s out_ms=%.1f out_bytes=%zu exact=%d\n", kind.c_str(), ms,
                got.size(), got == text ? 1 : 0);
    std::filesystem::remove_all(dir);
}

void in(const std::string& serterm) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("serterm-send-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string stream;
    for (std::size_t i = 0; stream.size() < size - 16; ++i) {
        stream += (i % 64 == 63) ? '\n' : static_cast<char>('a' + (i * 7) % 26);
    }
    stream += "\r\nSTREAM-ENDS\r\n";
    std::uint16_t port = 0;
    const int l = listener(port);
    const pid_t pid = startSerterm(serterm, dir, "tcp:127.0.0.1:" + std::to_string(port),
                                   openCom1 + "until \"STREAM-ENDS\" 120 snap end");
    double ms = 0;
    bool ended = false;
    pollfd p{l, POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1) {
        const int c = ::accept(l, nullptr, nullptr);
        const auto start = Clock::now();
        for (std::size_t off = 0; off < stream.size();) {
            const ssize_t n = ::write(c, stream.data() + off, stream.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        // The script ends the run once the page shows the last line: the connection closes.
        char b;
        while (::read(c, &b, 1) > 0) {
        }
        ms = msSince(start);
        ::close(c);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("send endpoint=tcp-in in_ms=%.1f exact=%d\n", ms, ended ? 1 : 0);
    ::close(l);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_serterm_send SERTERM\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string serterm = argv[1];
    in(serterm);
    out(serterm, "tcp");
    out(serterm, "pty");
    return 0;
}
