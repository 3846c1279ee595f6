// A snap before the first key shows the first screen the program waits on, in both programs.
#include <gtest/gtest.h>

#include "serterm/flow/program.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

TEST(FirstSnap, ShowsTheFirstScreenTheProgramWaitsOn) {
    {
        TempDir dir;
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.serialCards = true;
        cfg.uarts = {"3f8=loopback"};
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        RunResult r = runProgram(serterm::sertermMain, "snap s", cfg);
        EXPECT_EQ(r.cells("s", 0, 5, 16), "Config    Telnet");
        EXPECT_EQ(r.cells("s", 22, 5, 4), "03f8");
    }
    {
        TempDir dir;
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.adcCard = true;
        RunResult r = runProgram(tazvel::tazvelMain, "snap s", cfg);
        // The banner above and below the band, the first pass of the welcome line typed.
        EXPECT_EQ(r.textRow("s", 8).rfind(" █████▒░  █████▒░", 0), 0u) << r.text("s");
        EXPECT_EQ(r.textRow("s", 21).rfind(" █████▒░  █████▒░", 0), 0u) << r.text("s");
        EXPECT_NE(r.textRow("s", 12).find("AD/DA"), std::string::npos) << r.textRow("s", 12);
    }
}

}  // namespace
