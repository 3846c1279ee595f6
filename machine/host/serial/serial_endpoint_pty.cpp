#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "machine/boundary/config.h"
#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

namespace {

// A pseudo-terminal whose other side is published as a link. Its peer is there while some
// program has the other side open: the master then reports no hang-up.
class PtyLine : public HostLine {
  public:
    PtyLine(std::uint16_t base, const std::string& option, const std::filesystem::path& linkDir)
        : HostLine(base, ptyCheckNs) {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        // The far side is made the owner's alone while it is still locked, so that no tool of
        // the tty group (write, wall) can ever open it to type into the line, whatever mode
        // devpts gives a new one.
        if (fd_ < 0 || grantpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0 ||
            ::chmod(name, 0600) != 0 || unlockpt(fd_) != 0) {
            throw StartupError{option + ": cannot make a pseudo-terminal: " + errnoText()};
        }
        slave_ = name;
        // A raw line: the far end gets the bytes as they are sent, nothing echoed or changed.
        termios t{};
        if (tcgetattr(fd_, &t) != 0 || (cfmakeraw(&t), tcsetattr(fd_, TCSANOW, &t) != 0)) {
            throw StartupError{option + ": cannot make the pseudo-terminal raw: " + errnoText()};
        }
        // Opened and closed once, so the master reports a hang-up until a real peer opens it.
        int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s >= 0) ::close(s);
        // A peer that opens the other side is heard of at once; without inotify the master is
        // looked at now and then instead.
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN) < 0) {
            ::close(watch_);
            watch_ = -1;
        }

        char file[16];
        std::snprintf(file, sizeof file, "uart-%04x", base);
        link_ = linkDir / file;
        struct stat st {};
        if (lstat(link_.c_str(), &st) == 0) {
            // A link left by an earlier run is replaced; anything else is not ours to remove.
            if (!S_ISLNK(st.st_mode)) {
                throw StartupError{option + ": " + link_.string() + " exists and is not a link"};
            }
            ::unlink(link_.c_str());
        }
        if (symlink(name, link_.c_str()) != 0) {
            throw StartupError{option + ": cannot make the link " + link_.string() + ": " +
                               errnoText()};
        }
    }
    ~PtyLine() override {
        removeLink();
        if (watch_ >= 0) ::close(watch_);
    }

    void close() override {
        removeLink();
        LineEndpoint::close();
    }

    // Without a peer, the wait is on the slave's opens: the first look at the master comes as
    // soon as a peer opens the other side.
    void prepare(std::vector<pollfd>& fds, std::int64_t hostNow, std::int64_t& timeoutNs) override {
        watchIndex_ = -1;
        if (watch_ >= 0 && fd_ >= 0 && !up_) {
            // Looked at once after the peer went (another may have it open still); then only
            // when the slave is opened.
            const bool look = std::exchange(lookForPeer_, false);
            if (!look || !reopen()) {
                pollIndex_ = -1;
                watchIndex_ = static_cast<int>(fds.size());
                fds.push_back({watch_, POLLIN, 0});
                return;
            }
        }
        HostLine::prepare(fds, hostNow, timeoutNs);
    }

    void handle(const std::vector<pollfd>& fds, std::int64_t hostNow,
                std::int64_t machineNow) override {
        if (watchIndex_ >= 0) {
            if ((fds[watchIndex_].revents & POLLIN) != 0) {
                drainWatch();
                reopen();
            }
            return;
        }
        HostLine::handle(fds, hostNow, machineNow);
    }

  protected:
    bool prepareFarEnd(std::int64_t hostNow, std::int64_t& timeoutNs) override {
        if (fd_ < 0) return false;
        // A master without a peer reports a hang-up at once and forever: look again now and then
        // instead of waiting on it.
        return up_ || reconnect(hostNow, timeoutNs);
    }

    // A peer is there when the master no longer reports a hang-up. One that wrote and closed
    // between two looks left its bytes behind: the line is up to hand them on at once, and goes
    // down again with the hang-up that follows them.
    bool reopen() override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLIN)) != POLLHUP) {
            farEndCame();
            note("pty: a peer opened " + link_.filename().string());
        }
        return farEnd();
    }

    void lost(std::int64_t hostNow) override {
        // The peer closed its side; the pty stays for the next one.
        if (up_) note("pty: the peer closed " + link_.filename().string());
        farEndGone();
        retry_.restart(hostNow);
        lookForPeer_ = true;
    }

  private:
    void drainWatch() {
        alignas(inotify_event) char events[4096];
        while (::read(watch_, events, sizeof events) > 0) {
        }
    }

    void removeLink() {
        if (link_.empty()) return;
        std::error_code ec;
        if (std::filesystem::read_symlink(link_, ec) == slave_) std::filesystem::remove(link_, ec);
        link_.clear();
    }

    std::string slave_;
    std::filesystem::path link_;
    int watch_ = -1;  // inotify on the slave's opens, or -1
    int watchIndex_ = -1;
    bool lookForPeer_ = true;
};

}  // namespace

std::unique_ptr<LineEndpoint> ptyLine(std::uint16_t base, const std::string& option,
                                      const std::filesystem::path& linkDir) {
    return std::make_unique<PtyLine>(base, option, linkDir);
}

}  // namespace machine::endpoint
