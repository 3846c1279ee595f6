#include "machine/host/serial/line_transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace machine {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::unique_ptr<LineTransfer> LineTransfer::start(const std::vector<std::string>& program,
                                                  const std::filesystem::path& folder,
                                                  std::string& why) {
    if (program.empty()) {
        why = "no transfer command";
        return nullptr;
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, only exec-safe calls. The
    // file's name is one of the words, never read by a shell.
    std::vector<std::string> words = program;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        return nullptr;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_DFL);
        ::setsid();  // its own group, so it is ended whole
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close_range(3, ~0U, 0);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    std::unique_ptr<LineTransfer> t(new LineTransfer());
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    t->pid_ = pid;
    t->inFd_ = in[1];
    t->outFd_ = out[0];
    t->errFd_ = err[0];
    for (int fd : {t->inFd_, t->outFd_, t->errFd_}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (const std::string& w : program) t->name_ += (t->name_.empty() ? "" : " ") + w;
    return t;
}

LineTransfer::~LineTransfer() {
    closeFd(inFd_);
    closeFd(outFd_);
    closeFd(errFd_);
    if (pid_ > 0 && !exited_) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            ::usleep(2000);
        }
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void LineTransfer::prepare(std::vector<pollfd>& fds) {
    inIndex_ = outIndex_ = errIndex_ = -1;
    auto add = [&](int fd, short events, int& index) {
        if (fd < 0 || events == 0) return;
        index = static_cast<int>(fds.size());
        fds.push_back({fd, events, 0});
    };
    add(inFd_, toCommand_.empty() ? 0 : POLLOUT, inIndex_);
    add(outFd_, fromCommand_.size() < limit ? POLLIN : 0, outIndex_);
    add(errFd_, POLLIN, errIndex_);
}

void LineTransfer::handle(const std::vector<pollfd>& fds) {
    auto ready = [&](int index) { return index >= 0 && fds[index].revents != 0; };
    if (ready(inIndex_)) writeInput();
    if (ready(outIndex_)) readOutput();
    if (ready(errIndex_)) readProgress();
}

void LineTransfer::input(const std::uint8_t* bytes, std::size_t n) {
    toCommand_.insert(toCommand_.end(), bytes, bytes + n);
    writeInput();
}

void LineTransfer::writeInput() {
    while (inFd_ >= 0 && !toCommand_.empty()) {
        const ssize_t n = ::write(inFd_, toCommand_.data(), toCommand_.size());
        if (n > 0) {
            toCommand_.erase(toCommand_.begin(), toCommand_.begin() + n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {
            // The command no longer reads: what the far end sends goes nowhere.
            toCommand_.clear();
            closeFd(inFd_);
        }
    }
}

void LineTransfer::readOutput() {
    std::uint8_t buf[16384];
    while (outFd_ >= 0 && fromCommand_.size() < limit) {
        const ssize_t n = ::read(outFd_, buf, std::min(sizeof buf, limit - fromCommand_.size()));
        if (n > 0) {
            fromCommand_.insert(fromCommand_.end(), buf, buf + n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {
            closeFd(outFd_);
        }
    }
}

void LineTransfer::readProgress() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(errFd_, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            closeFd(errFd_);
            return;
        }
        // The last whole line (lrzsz ends its progress lines with CR); printable ASCII only.
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\r' || c == '\n') {
                if (!partial_.empty()) progress_ = std::exchange(partial_, {});
            } else if (c >= 0x20 && c < 0x7F && partial_.size() < 200) {
                partial_ += c;
            }
        }
    }
}

void LineTransfer::written(std::size_t n) {
    fromCommand_.erase(fromCommand_.begin(), fromCommand_.begin() + static_cast<std::ptrdiff_t>(n));
}

bool LineTransfer::ended(int& status) {
    if (!exited_) {
        int s = 0;
        if (::waitpid(pid_, &s, WNOHANG) != pid_) return false;
        exited_ = true;
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    }
    // Its last words to the far end are handed on first.
    if (outFd_ >= 0) readOutput();
    if (errFd_ >= 0) readProgress();
    if (outFd_ >= 0 || !fromCommand_.empty()) return false;
    status = status_;
    return true;
}

}  // namespace machine
