// 1 MiB of every byte value each way between a UART and a device behind ser2net: once through
// ser2net's RFC 2217 Telnet accepter (rfc2217:), once through a raw TCP accepter of the same
// ser2net on the same device (tcp:). The device is one end of a socat pty pair; the program
// side is a polling driver on the machine (--pace=none). Figures: in_ms (device to UART),
// out_ms (UART to device), exact (1 when both arrived byte for byte). The RFC 2217 line once more
// with ,utf8, the device's side in UTF-8.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/shell.h"
#include "machine/devices/serial_cards.h"
#include "machine/host/serial/utf8_codec.h"
#include "machine/pc/machine.h"
#include "machine/run/host_parts.h"
#include "machine/services.h"

namespace {

using Clock = std::chrono::steady_clock;
// Base of the UART's port block: the code below reaches the data register at +0, the interrupt
// enable at +1, line control at +3, modem control at +4 and line status at +5. While bit 7 of line
// control is set, +0 and +1 are the divisor instead.
constexpr std::uint16_t com1 = 0x3F8;
constexpr std::size_t size = 1 << 20;

// Returns as soon as the fork is done, so a program that cannot be executed shows up only as a
// child that exits with 127; callers wait for what the program should produce.
pid_t start(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// A failed fork leaves -1 here, and kill with -1 would signal every process the user may signal,
// hence the guard. The wait reaps the child, so it has ended before its files are removed.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Tests ready before the deadline, so it runs at least once; a slow test can overrun the limit by
// its own length.
bool until(const std::function<bool()>& ready, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the TCP port takes connections: ser2net is listening.
bool accepting(std::uint16_t port) {
    return bench::shell("socat -u /dev/null TCP:127.0.0.1:" + std::to_string(port) +
                        " 2>&1 && echo up")
               .find("up") != std::string::npos;
}

// utf8: the line translates (,utf8): the device sends the UTF-8 of the megabyte's code page 437
// bytes and the UART must receive the megabyte itself; the UART's megabyte reaches the device as
// its UTF-8.
void Through(benchmark::State& state, bool rfc2217, bool utf8 = false) {
    if (bench::shell("command -v socat; test -x /usr/sbin/ser2net && echo s2n").find("s2n") ==
        std::string::npos) {
        state.SkipWithError("ser2net or socat is not installed");
        return;
    }
    std::string stream(size, '\0');
    for (std::size_t i = 0; i < size; ++i) stream[i] = static_cast<char>(i * 7 + i / 251);
    // What crosses the device's end: the stream itself, or its UTF-8.
    std::string wire = stream;
    if (utf8) {
        wire.clear();
        for (char c : stream) {
            std::uint8_t b[3];
            wire.append(reinterpret_cast<const char*>(b),
                        machine::encodeCp437(static_cast<std::uint8_t>(c), b));
        }
    }

    std::string t = (std::filesystem::temp_directory_path() / "serterm-s2n-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    const std::filesystem::path dir = t, device = dir / "device", peer = dir / "peer";
    const std::uint16_t port = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
    {
        std::ofstream yaml(dir / "ser2net.yaml");
        yaml << "%YAML 1.1\n---\nconnection: &line\n    accepter: "
             << (rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port
             << "\n    connector: serialdev," << device.string() << ",115200n81,local\n";
    }
    const pid_t socat = start({"socat", "pty,raw,echo=0,link=" + device.string(),
                               "pty,raw,echo=0,link=" + peer.string()});
    until([&] { return std::filesystem::exists(device) && std::filesystem::exists(peer); }, 5);
    const int fd = ::open(peer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const pid_t ser2net =
        start({"/usr/sbin/ser2net", "-n", "-u", "-c", (dir / "ser2net.yaml").string()});
    until([&] { return accepting(port); }, 5);

    machine::MachineConfig cfg;
    cfg.display = machine::DisplayKind::headless;
    cfg.driveC = cfg.snapDir = dir;
    cfg.serialCards = true;
    cfg.paceBaud = false;
    for (std::uint16_t a : machine::uartAddresses()) {
        char b[48];
        std::snprintf(b, sizeof b, "%x=loopback", a);
        if (a != com1) cfg.uarts.emplace_back(b);
    }
    cfg.uarts.push_back("3f8=" + std::string(rfc2217 ? "rfc2217:" : "tcp:") +
                        "127.0.0.1:" + std::to_string(port) + (utf8 ? ",utf8" : ""));
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    {
        machine::Machine m(cfg, machine::linuxHost());
        machine::bind(&m);
        pc::portOut(com1 + 3, 0x80);
        pc::portOut(com1, 1);
        pc::portOut(com1 + 1, 0);
        pc::portOut(com1 + 3, 0x03);
        pc::portOut(com1 + 4, 0x03);
        // The connection stands once a byte from the device comes through.
        bool ok = until(
            [&] {
                [[maybe_unused]] ssize_t n = ::write(fd, "?", 1);
                while ((pc::portIn(com1 + 5) & 0x01) != 0) {
                    pc::portIn(com1);
                    return true;
                }
                return false;
            },
            10);
        // What the probes left behind is let go.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while ((pc::portIn(com1 + 5) & 0x01) != 0) pc::portIn(com1);
        for (auto _ : state) {
            auto begin = Clock::now();
            std::thread writer([&] {
                std::size_t done = 0;
                while (done < wire.size()) {
                    ssize_t n = ::write(fd, wire.data() + done, wire.size() - done);
                    if (n > 0) done += static_cast<std::size_t>(n);
                    pollfd p{fd, POLLOUT, 0};
                    if (n <= 0 && ::poll(&p, 1, 5000) != 1) return;
                }
            });
            std::string in;
            in.reserve(size);
            while (in.size() < size && Clock::now() - begin < std::chrono::seconds(60)) {
                if ((pc::portIn(com1 + 5) & 0x01) != 0) in += static_cast<char>(pc::portIn(com1));
            }
            writer.join();
            const double inSeconds = std::chrono::duration<double>(Clock::now() - begin).count();

            begin = Clock::now();
            std::string out;
            std::atomic<bool> done{false};
            std::thread reader([&] {
                char buf[65536];
                while (out.size() < wire.size()) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 5000) != 1) break;
                    ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
                }
                done = true;
            });
            for (char c : stream) {
                while ((pc::portIn(com1 + 5) & 0x20) == 0) {
                }
                pc::portOut(com1, static_cast<std::uint8_t>(c));
            }
            // The last bytes leave the UART as the driver keeps looking at it.
            while (!done) pc::portIn(com1 + 5);
            reader.join();
            const double outSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
            state.SetIterationTime(inSeconds + outSeconds);
            state.counters["in_ms"] = inSeconds * 1000;
            state.counters["out_ms"] = outSeconds * 1000;
            const bool exact = ok && in == stream && out == wire;
            state.counters["exact"] = exact ? 1 : 0;
            state.counters["in_bytes"] = static_cast<double>(in.size());
            state.counters["out_bytes"] = static_cast<double>(out.size());
            if (!exact) state.SkipWithError("the megabyte did not arrive byte for byte");
        }
        m.shutdown();
        machine::bind(nullptr);
    }
    stop(ser2net);
    stop(socat);
    ::close(fd);
    std::filesystem::remove_all(dir);
}

void Ser2netRfc2217(benchmark::State& state) {
    Through(state, true);
}
void Ser2netRaw(benchmark::State& state) {
    Through(state, false);
}
void Ser2netRfc2217Utf8(benchmark::State& state) {
    Through(state, true, true);
}
// One run each: tcp: hands the socket one byte at a time and takes a minute for the megabyte out.
BENCHMARK(Ser2netRfc2217)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ser2netRaw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ser2netRfc2217Utf8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
