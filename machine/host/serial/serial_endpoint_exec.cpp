#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/serial/exec_terminal.h"
#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

namespace {

// A program on a pseudo-terminal as the far end (a shell, a device simulator), started again a
// second after it ends, hung up and reaped when the machine stops.
class ExecLine : public HostLine {
  public:
    ExecLine(std::string command, const LineOptions& o, std::uint16_t base,
             const std::string& option)
        : HostLine(base), command_(std::move(command)), utf8_(o.utf8) {
        if (command_.empty()) throw StartupError{option + ": expected exec:COMMAND"};
        // Looked up now, like every other endpoint, rather than failing again every second.
        const char* path = std::getenv("PATH");
        const std::string problem = commandProblem(command_, path != nullptr ? path : "");
        if (!problem.empty()) throw StartupError{option + ": " + problem};
        if (!start()) throw StartupError{option + ": cannot start the command: " + errnoText()};
    }
    ~ExecLine() override { stop(); }

    void close() override {
        stop();
        LineEndpoint::close();
    }

  protected:
    bool prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) override {
        if (pid_ > 0 && !up_) reap();
        if (pid_ <= 0 && fd_ < 0) reconnect(hostNow, timeoutNs);
        if (fd_ < 0) return false;
        if (!up_) {
            // The program closed the terminal but has not ended yet: look again shortly.
            lower(timeoutNs, ptyCheckNs);
            return false;
        }
        return true;
    }

    bool reopen() override {
        if (!start()) return false;
        note("exec: the command is started again");
        return true;
    }

    void lost(std::int64_t hostNow) override {
        HostLine::lost(hostNow);
        reap();
    }

  private:
    bool start() {
        int master = -1, slave = -1;
        winsize ws{25, 80, 0, 0};  // the console's page
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fchmod(slave, 0600);
        // The PC's Backspace sends 08h, as the console's entry says (kbs=^H): the line's own
        // editing takes it for the erase character.
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            t.c_cc[VERASE] = 0x08;
            tcsetattr(slave, TCSANOW, &t);
        }
        // Everything the child needs is made before the fork: after it, only exec-safe calls.
        std::vector<std::string> env = execEnvironment(environ, execTerminal(), utf8_);
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string sh = "/bin/sh";
        std::string dashC = "-c";
        char* argv[] = {sh.data(), dashC.data(), command_.data(), nullptr};

        pid_t pid = fork();
        if (pid < 0) {
            ::close(master);
            ::close(slave);
            return false;
        }
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ})
                signal(sig, SIG_DFL);
            // Without its terminal the command could not be stopped by the line's hang-up.
            if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            // Only the standard streams go to the command, whatever this process inherited.
            ::close_range(3, ~0U, 0);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        ::close(slave);
        setNonBlocking(master);
        fd_ = master;
        pid_ = pid;
        farEndCame();
        return true;
    }

    void reap() {
        if (pid_ <= 0) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return;
        pid_ = -1;
        if (stopping_) return;
        if (WIFEXITED(status)) {
            note("exec: the command ended with status " + std::to_string(WEXITSTATUS(status)) +
                 "; started again in 1 s");
        } else if (WIFSIGNALED(status)) {
            note("exec: the command was ended by signal " + std::to_string(WTERMSIG(status)) +
                 " (" + strsignal(WTERMSIG(status)) + "); started again in 1 s");
        }
    }

    void stop() {
        stopping_ = true;
        if (pid_ > 0) {
            ::kill(-pid_, SIGHUP);
            ::kill(pid_, SIGHUP);
            for (int i = 0; i < 50 && pid_ > 0; ++i) {
                reap();
                if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (pid_ > 0) {
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
    }

    std::string command_;
    bool utf8_;
    pid_t pid_ = -1;
    bool stopping_ = false;
};

// What /bin/sh takes as its own, not as a program to look for.
bool shellsOwn(const std::string& word) {
    static constexpr const char* words[] = {
        "!",      "{",     "(",       ".",        ":",      "[",    "alias", "break",
        "case",   "cd",    "command", "continue", "echo",   "eval", "exec",  "exit",
        "export", "false", "for",     "if",       "printf", "pwd",  "read",  "readonly",
        "return", "set",   "shift",   "test",     "times",  "trap", "true",  "type",
        "ulimit", "umask", "unset",   "until",    "wait",   "while"};
    for (const char* w : words) {
        if (word == w) return true;
    }
    return false;
}

}  // namespace

std::string commandProblem(const std::string& command, const char* path) {
    const auto begin = command.find_first_not_of(" \t");
    if (begin == std::string::npos) return "expected exec:COMMAND";
    const auto end = command.find_first_of(" \t;&|<>()", begin);
    const std::string word = command.substr(begin, end - begin);
    // A word the shell itself makes something of (a variable set before the command, a
    // quotation, an expansion) is the shell's to look up.
    if (word.empty() || shellsOwn(word) ||
        word.find_first_of("=$`'\"\\*?[~{") != std::string::npos) {
        return {};
    }
    auto runnable = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(file.c_str(), X_OK) == 0;
    };
    if (word.find('/') != std::string::npos) {
        struct stat st {};
        if (::stat(word.c_str(), &st) != 0) return word + ": " + errnoText();
        if (!runnable(word)) return word + " is not a program that can be run";
        return {};
    }
    const std::string dirs = path;
    for (std::size_t from = 0;;) {
        const auto colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon - from);
        if (dir.empty()) dir = ".";
        if (runnable(dir + "/" + word)) return {};
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return word + ": command not found (in PATH)";
}

std::unique_ptr<LineEndpoint> execLine(const std::string& command, const LineOptions& options,
                                       std::uint16_t base, const std::string& option) {
    return std::make_unique<ExecLine>(command, options, base, option);
}

}  // namespace machine::endpoint
