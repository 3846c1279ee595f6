// Running a program on a headless emulated PC with a key script, for tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/run/host_parts.h"  // the host a test's machine is handed: linuxHost()

namespace testing_support {

// A fresh folder under the test temporary folder, removed by its destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
// The rows of a conversion log (--adc-log), without the header, the "#" lines and the last
// column (the host's time, which no run repeats): "time,channel,count,volts".
std::vector<std::string> conversionRows(const std::string& log);
// A conversion log with the host's times (each row's last column, the run's start) as HOST.
std::string hostTimesMarked(const std::string& log);
void writeFile(const std::filesystem::path& p, const std::string& data);

// A headless machine on the virtual clock with drive C and the snapshots in dir.
machine::MachineConfig headlessConfig(const TempDir& dir);

struct RunResult {
    int exitCode = -1;
    std::filesystem::path snapDir;
    std::string text(const std::string& snap) const;  // NAME.txt
    std::string attr(const std::string& snap) const;  // NAME.attr
    // Row r of a snapshot's text (80 characters, UTF-8) or of its attributes (160 hex digits).
    std::string textRow(const std::string& snap, int row) const;
    std::string attrRow(const std::string& snap, int row) const;
    // The characters of count cells of a snapshot's row, from column on, as UTF-8.
    std::string cells(const std::string& snap, int row, int column, int count) const;
    // The attribute byte of one cell.
    unsigned attrAt(const std::string& snap, int row, int column) const;
};

// Runs entry in this process with the key script on a machine made from cfg; entry may carry
// the test's state with it (a lambda that captures it).
RunResult runProgram(const std::function<void()>& entry, const std::string& keys,
                     machine::MachineConfig cfg);

// Runs a built program (tazvel, serterm, tazvel-cfg) as a child; answers its exit status, with
// what it printed on standard error in err.
// Waits until ready() holds, looking every 10 ms of host time; false once limit has passed.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit);
// Runs work on a thread of its own; answers whether it ended within limit. One that did not (it
// waits on something) is let go by unblock(), then waited for.
bool endsWithin(const std::function<void()>& work, std::chrono::milliseconds limit,
                const std::function<void()>& unblock);
// What opening a log on a FIFO that nobody reads says: the StartupError's message, "(opened)",
// or "(waited on the FIFO)" when the opening waited on it (a reader is then put on the FIFO,
// and kept until the log is closed, so that the waiting ends).
std::string logOnFifoSays(const std::function<void()>& openLog, const std::filesystem::path& fifo);

int runBinary(const std::string& name, const std::vector<std::string>& args,
              std::string* err = nullptr, std::string* out = nullptr);
std::filesystem::path binaryPath(const std::string& name);
// In a child: becomes the built program with args (exit status 127 when it cannot).
[[noreturn]] void execBinary(const std::string& name, const std::vector<std::string>& args);

}  // namespace testing_support
