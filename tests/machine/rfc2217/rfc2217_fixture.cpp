/*
 * Plays the far ends of a Telnet serial line: an in-process TCP server, and socat and ser2net run
 * as child processes. The in-process server has no thread of its own, so bytes move only while a
 * test calls it, and a state machine kept between calls sorts them into data and commands.
 * Children are started with their output discarded, then polled for a visible sign of readiness
 * (links in the file system, a listening socket) for up to five seconds. Ser2net needs its pty
 * pair running first, because its configuration names the pair's device.
 */
#include "tests/machine/rfc2217/rfc2217_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace rfc2217_test {

namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, DONT = 254;

// Returns the child's pid, or -1 when it could not be started. The argument array points into
// argv's own strings, so argv must stay alive and unchanged until posix_spawnp returns. A bare
// name such as "socat" is looked up in PATH.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t& pid) {
    // The guard matters: kill with 0 or -1 would signal the whole process group or every process
    // the user may signal. Waiting reaps the child, and the -1 left in pid makes a second call do
    // nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Whether something listens on 127.0.0.1:port, as the kernel's table of TCP sockets says.
bool listening(std::uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::string line;
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        // 0A is the LISTEN state. An accepted connection has the same local address and port but
        // another state, so it does not count.
        if (local == want && state == "0A") return true;
    }
    return false;
}

bool within(const std::function<bool()>& ready) {
    return testing_support::waitFor(ready, std::chrono::milliseconds(5000));
}

}  // namespace

Bytes comPort(std::uint8_t code, const Bytes& value) {
    Bytes b{IAC, SB, 44, code};
    // Only value bytes are doubled, so that a 255 in them cannot be taken for the closing IAC SE.
    // comPort(1, {0, 0, 0, 255}) becomes 255 250 44 1 0 0 0 255 255 255 240.
    for (std::uint8_t v : value) {
        b.push_back(v);
        if (v == IAC) b.push_back(IAC);
    }
    b.insert(b.end(), {IAC, SE});
    return b;
}

void writeAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1) return;
    }
}

std::string readUntil(int fd, const std::string& want) {
    std::string got;
    char buf[4096];
    // Searches all the text so far, so a match split between two reads is found. The result may
    // run past want, and after a timeout it is whatever arrived.
    while (got.find(want) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::uint16_t freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the kernel to pick a free one; getsockname then writes its
    // choice back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

bool haveSer2net() {
    return ::access("/usr/sbin/ser2net", X_OK) == 0;
}

FakeServer::FakeServer(bool ipv6) {
    if (ipv6) {
        listen_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        // A host without ::1 fails here: the server is left with listen_ at -1 and port 0, and
        // accept() returns false at once.
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(listen_);
            listen_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin6_port);
    } else {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ::listen(listen_, 4);
}

FakeServer::~FakeServer() {
    hangUp();
    if (listen_ >= 0) ::close(listen_);
}

bool FakeServer::accept(bool comPort) {
    if (listen_ < 0) return false;
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    // Non-blocking, so that pump() stops when nothing more is waiting instead of hanging the test.
    peer_ = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer_ < 0) return false;
    // The last connection may have ended in the middle of a command. data and commands are not
    // cleared and go on growing across connections.
    parse_ = Parse::data;
    write({IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, comPort ? DO : DONT, 44});
    return true;
}

void FakeServer::pump() {
    std::uint8_t buf[65536];
    ssize_t n;
    // parse_ and sub_ outlive the call, so a command may be split anywhere between two reads. A
    // closed connection also ends the loop, but peer_ stays open until hangUp().
    while (peer_ >= 0 && (n = ::read(peer_, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const std::uint8_t c = buf[i];
            switch (parse_) {
                case Parse::data:
                    if (c == IAC) {
                        parse_ = Parse::iac;
                    } else {
                        data += static_cast<char>(c);
                    }
                    break;
                case Parse::iac:
                    parse_ = Parse::data;
                    // A doubled IAC is one data byte: 65 255 255 66 adds 'A', FFh, 'B'.
                    if (c == IAC) data += '\xff';
                    if (c == SB) {
                        sub_.clear();
                        parse_ = Parse::sub;
                    }
                    // WILL, WONT, DO and DONT are 251 to 254 and carry an option byte, which the
                    // verb state swallows. Other commands end here.
                    if (c >= WILL && c <= DONT) parse_ = Parse::verb;
                    break;
                case Parse::verb:
                    parse_ = Parse::data;
                    break;
                case Parse::sub:
                    if (c == IAC) {
                        parse_ = Parse::subIac;
                    } else {
                        sub_.push_back(c);
                    }
                    break;
                case Parse::subIac:
                    if (c == SE) {
                        parse_ = Parse::data;
                        // Needs the option and a command code; anything shorter or of another
                        // option is dropped. 255 250 44 5 8 255 240 is kept as code 5 with the
                        // value {8}.
                        if (sub_.size() >= 2 && sub_[0] == 44) {
                            commands.emplace_back(sub_[1], Bytes(sub_.begin() + 2, sub_.end()));
                        }
                    } else {
                        sub_.push_back(c);
                        parse_ = Parse::sub;
                    }
                    break;
            }
        }
    }
}

void FakeServer::write(const Bytes& b) {
    std::size_t done = 0;
    while (peer_ >= 0 && done < b.size()) {
        ssize_t n = ::write(peer_, b.data() + done, b.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{peer_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

void FakeServer::hangUp() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
}

PtyPair::PtyPair(const std::filesystem::path& dir, const std::string& name)
    : device_(dir / name), peerLink_(dir / (name + "-peer")) {}

PtyPair::~PtyPair() {
    stop();
}

bool PtyPair::start() {
    // A running pair is kept, which lets Ser2net::start() run again after only ser2net was
    // stopped.
    if (socat_ >= 0) return true;
    socat_ = spawn({"socat", "pty,raw,echo=0,link=" + device_.string(),
                    "pty,raw,echo=0,link=" + peerLink_.string()});
    if (socat_ < 0 || !within([&] {
            return std::filesystem::exists(device_) && std::filesystem::exists(peerLink_);
        })) {
        return false;
    }
    peerFd_ = ::open(peerLink_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peerFd_ < 0) return false;
    // Raw mode keeps the terminal layer from echoing or translating bytes such as 0Dh and 03h.
    termios t{};
    ::tcgetattr(peerFd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(peerFd_, TCSANOW, &t);
    return true;
}

void PtyPair::stop() {
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
    end(socat_);
    // socat removes its links as it ends; wait for that, so a new pair can take the names.
    within(
        [&] { return !std::filesystem::exists(device_) && !std::filesystem::exists(peerLink_); });
}

std::string PtyPair::deviceSettings() const {
    std::string cmd = "stty -a -F " + device_.string() + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ::pclose(p);
    // On one line, each setting can be searched for with a space on either side.
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

void PtyPair::setDeviceSpeed(int baud) const {
    std::string cmd = "stty -F " + device_.string() + " " + std::to_string(baud) + " 2>/dev/null";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
}

Ser2net::Ser2net(const std::filesystem::path& dir, bool rfc2217)
    : pair_(dir), config_(dir / "ser2net.yaml") {
    // Chosen once, here, so a server stopped and started again is found at the same port.
    port_ = freePort();
    std::ofstream yaml(config_);
    yaml << "%YAML 1.1\n---\n"
         << "connection: &line\n"
         << "    accepter: " << (rfc2217 ? "telnet(rfc2217)" : "telnet") << ",tcp,127.0.0.1,"
         << port_ << "\n"
         << "    connector: serialdev," << pair_.device().string() << ",19200n81,local\n"
         << "    options:\n"
         << "      kickolduser: true\n";
}

Ser2net::~Ser2net() {
    stop();
}

bool Ser2net::start() {
    if (!pair_.start()) return false;
    // -n keeps ser2net from forking away, so the pid held is the one that end() must signal; -u
    // turns off UUCP lock files.
    ser2net_ = spawn({"/usr/sbin/ser2net", "-n", "-u", "-c", config_.string()});
    return ser2net_ > 0 && within([&] { return listening(port_); });
}

void Ser2net::stop() {
    // The pty pair stays up, so the device can still be read and set while the server is away.
    end(ser2net_);
}

}  // namespace rfc2217_test
