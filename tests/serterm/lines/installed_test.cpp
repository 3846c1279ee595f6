// The programs as a user installs them: `cmake --install` into a prefix, the prefix moved
// elsewhere, and (where this test may make a mount namespace) the build tree hidden under an
// empty folder. A command on an exec line still gets a terminal type that works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

using namespace testing_support;

namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Whether this process may hide a folder from a child under a mount of its own.
bool canHideFolders() {
    return ::geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
           std::system("/usr/bin/unshare --mount --propagation private /bin/true 2>/dev/null") == 0;
}

TEST(Installed, ExecCommandGetsAWorkingTerminalTypeFromThePrefix) {
    const std::filesystem::path build = DOSPC_BINARY_DIR;
    // The install takes every program; a build of only some of them (the ThreadSanitizer one)
    // cannot be installed. (Named in one string: a program's name alone in quotes would make this
    // test wait for its build.)
    std::istringstream programs("tazvel serterm tazvel-cfg");
    for (std::string program; programs >> program;) {
        if (!std::filesystem::exists(build / program)) {
            GTEST_SKIP() << program << " is not built in " << build;
        }
    }
    TempDir dir;
    const std::filesystem::path first = dir / "first", prefix = dir / "moved";
    ASSERT_EQ(std::system(("cmake --install " + quoted(build.string()) + " --prefix " +
                           quoted(first.string()) + " >/dev/null")
                              .c_str()),
              0);
    std::filesystem::rename(first, prefix);
    const std::filesystem::path serterm = prefix / "bin" / "serterm";
    ASSERT_TRUE(std::filesystem::exists(serterm));
    EXPECT_EQ(readFile(serterm).find(build.string() + "/terminfo"), std::string::npos)
        << "the build tree's terminfo folder is compiled into the installed program";

    const std::filesystem::path child = dir / "child.txt";
    const std::string command =
        "tput clear; tput cup 5 10; printf '%s\\n' \"$TERM\" \"$TERMINFO\" > " +
        quoted(child.string()) + "; [ -e " + quoted((build / "CMakeCache.txt").string()) +
        " ] && echo build-tree-seen >> " + quoted(child.string()) + "; printf MARK; sleep 30";
    writeFile(dir / "keys",
              "Enter Enter Enter Enter Esc Esc Right Enter Enter until \"MARK\" snap s");
    std::filesystem::create_directories(dir / "c");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> args = {"--display=headless",
                                     "--clock=virtual",
                                     "--pace=none",
                                     "--drive-c=" + (dir / "c").string(),
                                     "--keys=" + (dir / "keys").string(),
                                     "--snap-dir=" + dir.path().string(),
                                     "--uart=3f8=exec:" + command};
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    const bool hidden = canHideFolders();
    std::string err;
    int status = 0;
    if (hidden) {
        std::vector<std::string> wrapped = {
            "--mount",      "--propagation",
            "private",      "/bin/sh",
            "-c",           "mount -t tmpfs tmpfs \"$0\" && exec \"$@\"",
            build.string(), serterm.string()};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        status = runBinary("/usr/bin/unshare", wrapped, &err);
    } else {
        status = runBinary(serterm.string(), args, &err);
    }
    ASSERT_EQ(status, 0) << err;

    EXPECT_EQ(readFile(child), "dospc-ansi\n" + (prefix / "share" / "terminfo").string() + "\n")
        << (hidden ? "with the build tree hidden" : "with the build tree in its place");
    std::istringstream page(readFile(dir / "s.txt"));
    std::string row;
    for (int r = 0; r <= 5; ++r) std::getline(page, row);
    EXPECT_EQ(row, std::string(10, ' ') + "MARK" + std::string(66, ' '))
        << "tput cup 5 10 lands at row 5, column 10\n"
        << readFile(dir / "s.txt");
}

}  // namespace
