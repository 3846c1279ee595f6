// A file transfer command on a line (sz, rz …), started by the host's command row: the command
// runs with pipes for its standard input, output and error; while it runs the line's pump hands
// it what the far end sends and the far end what it writes, and the program's UART hears
// nothing. The command's standard error is its progress. The I/O thread alone uses it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace machine {

class LineTransfer {
  public:
    // Starts the command (its words, the first looked up on the PATH) in folder; nullptr, with
    // why, when it cannot be started.
    static std::unique_ptr<LineTransfer> start(const std::vector<std::string>& program,
                                               const std::filesystem::path& folder,
                                               std::string& why);
    ~LineTransfer();  // a command still running is ended and reaped
    LineTransfer(const LineTransfer&) = delete;
    LineTransfer& operator=(const LineTransfer&) = delete;

    // Each turn: the command's descriptors to wait on, then what the wait found.
    void prepare(std::vector<pollfd>& fds);
    void handle(const std::vector<pollfd>& fds);

    // The far end's bytes for the command, while it takes more.
    bool takesInput() const { return inFd_ >= 0 && toCommand_.size() < limit; }
    void input(const std::uint8_t* bytes, std::size_t n);
    // The command's bytes for the far end: what waits, and how many of them were written.
    const std::vector<std::uint8_t>& output() const { return fromCommand_; }
    void written(std::size_t n);

    // Whether the command has ended and all it wrote has been handed on; then its exit status
    // as the shell shows it (128 + N for a signal).
    bool ended(int& status);
    // The last line of its standard error: how far it has come.
    const std::string& progress() const { return progress_; }
    const std::string& name() const { return name_; }

    // What waits in each direction at most.
    static constexpr std::size_t limit = 65536;

  private:
    LineTransfer() = default;
    void readOutput();
    void readProgress();
    void writeInput();

    pid_t pid_ = -1;
    int inFd_ = -1, outFd_ = -1, errFd_ = -1;
    int inIndex_ = -1, outIndex_ = -1, errIndex_ = -1;
    std::vector<std::uint8_t> toCommand_, fromCommand_;
    std::string progress_, partial_;
    std::string name_;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace machine
