#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    ExecLine(std::string command, const std::string& option) : command_(std::move(command)) {
        if (command_.empty()) throw StartupError{option + ": expected exec:COMMAND"};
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

    bool reopen() override { return start(); }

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
        // Everything the child needs is made before the fork: after it, only exec-safe calls.
        std::vector<std::string> env = execEnvironment(environ);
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
        if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    }

    void stop() {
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
    pid_t pid_ = -1;
};

}  // namespace

std::unique_ptr<LineEndpoint> execLine(const std::string& command, const std::string& option) {
    return std::make_unique<ExecLine>(command, option);
}

}  // namespace machine::endpoint
