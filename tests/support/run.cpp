/*
 * Gives tests their scratch folders, runs programs for them and turns what a run left on disk into
 * values they can compare. A program runs either inside the test process on an emulated machine,
 * leaving snapshot files that the result object reads again at each query, or as a forked child
 * whose output goes through files in a temporary folder. The log helpers take out the host's clock
 * times so that two runs can be compared. The waiting helpers put a time limit on work that might
 * block.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "machine/run/run.h"

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("DOSPC_TEST_TMP");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/dospc-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removing entries needs write and search rights on the folder, which a test may have taken
    // away. The error code keeps both calls from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> conversionRows(const std::string& log) {
    std::vector<std::string> rows;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.starts_with("#") || line.starts_with("time,")) continue;
        // Cuts at the last comma, so "1,3,2048,5.00,HOST" becomes "1,3,2048,5.00".
        rows.push_back(line.substr(0, line.rfind(',')));
    }
    return rows;
}

std::string hostTimesMarked(const std::string& log) {
    // Group 1 holds what follows the time, a newline or the " UTC (host" text, and $1 puts it
    // back. A time elsewhere in a row is left alone.
    static const std::regex hostTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\n| UTC \(host))");
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // getline took the newline off, and the pattern needs it to recognise a row's last field.
        line += '\n';
        // A row's host time is its last field; the run's start is on its "# run started" line.
        const bool row = !line.starts_with("#");
        const bool start = line.starts_with("# run started ");
        if (row || start) {
            line = std::regex_replace(line, hostTime, "HOST$1");
        }
        out += line;
    }
    return out;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

machine::MachineConfig headlessConfig(const TempDir& dir) {
    machine::MachineConfig cfg;
    cfg.display = machine::DisplayKind::headless;
    cfg.virtualClock = true;
    std::filesystem::create_directories(dir.path() / "c");
    cfg.driveC = dir.path() / "c";
    cfg.snapDir = dir.path();
    return cfg;
}

std::string RunResult::text(const std::string& snap) const {
    return readFile(snapDir / (snap + ".txt"));
}
std::string RunResult::attr(const std::string& snap) const {
    return readFile(snapDir / (snap + ".attr"));
}

namespace {
std::string line(const std::string& all, int row) {
    std::size_t at = 0;
    for (int r = 0; r < row; ++r) at = all.find('\n', at) + 1;
    return all.substr(at, all.find('\n', at) - at);
}
}  // namespace

std::string RunResult::cells(const std::string& snap, int row, int column, int count) const {
    std::string r = textRow(snap, row), out;
    int cell = 0;
    for (std::size_t i = 0; i < r.size();) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(r[i]);
        // The lead byte gives the length of a UTF-8 character: 0xE2 starts one of three bytes,
        // which still counts as one cell.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        if (cell >= column && cell < column + count) out += r.substr(i, len);
        i += len;
        ++cell;
    }
    return out;
}

std::string RunResult::textRow(const std::string& snap, int row) const {
    return line(text(snap), row);
}
std::string RunResult::attrRow(const std::string& snap, int row) const {
    return line(attr(snap), row);
}
unsigned RunResult::attrAt(const std::string& snap, int row, int column) const {
    // Each cell takes two hex digits, so column 5 is read from offset 10, and "0F" there gives 15.
    return static_cast<unsigned>(std::stoul(attrRow(snap, row).substr(2 * column, 2), nullptr, 16));
}

RunResult runProgram(const std::function<void()>& entry, const std::string& keys,
                     machine::MachineConfig cfg) {
    cfg.keysText = keys.empty() ? " " : keys;
    RunResult r;
    r.snapDir = cfg.snapDir;
    r.exitCode = machine::runMachine(cfg, entry);
    return r;
}

std::filesystem::path binaryPath(const std::string& name) {
    return std::filesystem::path(DOSPC_BINARY_DIR) / name;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        // Checked after ready(), so even a limit of zero asks once.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void execBinary(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{binaryPath(name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers lead into argv's strings, so argv must not change from here on.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and the stdio buffers
    // copied from the parent.
    _exit(127);
}

bool endsWithin(const std::function<void()>& work, std::chrono::milliseconds limit,
                const std::function<void()>& unblock) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    const bool ended = done.wait_for(limit) == std::future_status::ready;
    // The join below has no limit, so unblock() must really let the work finish. The answer stays
    // false even though it then does.
    if (!ended) unblock();
    worker.join();
    return ended;
}

std::string logOnFifoSays(const std::function<void()>& openLog, const std::filesystem::path& fifo) {
    std::string message = "(opened)";
    int reader = -1;
    // Opening a FIFO for writing waits for a reader. The non-blocking open for reading returns at
    // once and releases it.
    const bool ended = endsWithin(
        [&] {
            try {
                openLog();
            } catch (const machine::StartupError& e) {
                message = e.message;
            }
        },
        std::chrono::seconds(5), [&] { reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); });
    if (reader >= 0) ::close(reader);
    return ended ? message : "(waited on the FIFO)";
}

int runBinary(const std::string& name, const std::vector<std::string>& args, std::string* err,
              std::string* out) {
    TempDir io;
    pid_t pid = fork();
    if (pid == 0) {
        std::FILE* e = std::freopen((io.path() / "err").c_str(), "w", stderr);
        std::FILE* o = std::freopen((io.path() / "out").c_str(), "w", stdout);
        std::FILE* i = std::freopen("/dev/null", "r", stdin);
        (void)e, (void)o, (void)i;
        // Never returns, so the child doesn't run io's destructor and delete the folder the parent
        // still reads.
        execBinary(name, args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (err != nullptr) *err = readFile(io.path() / "err");
    if (out != nullptr) *out = readFile(io.path() / "out");
    // A child ended by signal 9 gives 137, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
