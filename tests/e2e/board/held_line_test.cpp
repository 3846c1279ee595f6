// serterm as a user runs it in front of a board's console behind ser2net, a three-wire cable's
// way (ser2net reports CTS and DSR off): the first typed key holds the program, and the row
// below the page says why and what loops the handshake back; with that option the key goes out.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/machine/rfc2217/rfc2217_fixture.h"
#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace terminal_test;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class HeldLine : public ::testing::TestWithParam<bool> {};

TEST_P(HeldLine, TheRowBelowThePageNamesTheLineAndTheOption) {
    if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(rfc2217_test::haveSer2net()) << "ser2net is not installed (./do build installs it)";
    const bool local = GetParam();
    TempDir dir;
    rfc2217_test::Ser2net server(dir.path(), true);
    ASSERT_TRUE(server.start());
    TmuxPane pane(dir, "tmux-256color", 80, 26);
    // Port 0 opened, its terminal, then a key typed once the server has told its modem lines.
    writeFile(dir / "keys",
              "Enter Enter Enter Enter Esc Esc Right Enter Enter wait 2 \"k\" wait 30");
    const std::string uart =
        "--uart=3f8=rfc2217:127.0.0.1:" + std::to_string(server.port()) + (local ? ",local" : "");
    pane.typeLine("env XDG_RUNTIME_DIR=" + dir.path().string() + " " +
                  pane.programCommand(
                      "serterm", "--pace=none --keys=" + (dir / "keys").string() + " " + uart) +
                  " 2>" + (dir / "err").string() + "; echo EXIT=$?");
    const std::string note =
        "Line 3f8 waits for CTS and DSR: add ,local to its --uart= to loop them back";
    if (local) {
        EXPECT_NE(rfc2217_test::readUntil(server.peer(), "k").find('k'), std::string::npos)
            << pane.text();
        EXPECT_EQ(pane.text().find("waits for"), std::string::npos) << pane.text();
    } else {
        ASSERT_TRUE(pane.waitForText(note, std::chrono::seconds(10)))
            << pane.text() << readFile(dir / "err");
        // On the row below the page, not on the page.
        EXPECT_NE(pane.rows()[25].find(note), std::string::npos) << pane.text();
    }
    pane.leave();
    EXPECT_TRUE(pane.waitForText("EXIT=0")) << pane.text() << readFile(dir / "err");
}

INSTANTIATE_TEST_SUITE_P(Cable, HeldLine, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Local" : "ThreeWire"; });

}  // namespace
