/*
 * Checks that values entered in the setup windows take effect on the numeric screen within the
 * same run. One test follows the date and time into its heading; the other follows the port
 * address into the card accesses, using a port trace as well as the readings shown.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// Esc ends the welcome screen (the main menu ignores it).
TEST(SetupThenNumericScreen, ShowsTheDateAndTimeSetInTheClockDialogs) {
    // In the time dialog "x" stops the running clock and "y" closes the dialog after the entry, so
    // Esc reaches the setup menu. The main menu's bar is then on item 1, and three Downs lead to
    // item 4.
    TempDir dir;
    RunResult r = runProgram(tazvel::tazvelMain,
                             "Esc Enter "                                   // setup menu
                             "Enter \"1995/03/15\" Enter "                  // date
                             "Down Enter \"x\" \"12:34:56\" Enter \"y\" "   // time
                             "Esc Down Down Down Enter wait 1.5 snap num",  // numeric screen
                             headlessConfig(dir));
    ASSERT_EQ(r.cells("num", 3, 42, 21), "A/D Numberic Analysis");
    EXPECT_EQ(r.cells("num", 4, 36, 10), "1995/03/15");
    std::string shown = r.cells("num", 5, 36, 8);
    // Comparing as text is enough because hh:mm:ss has a fixed width; the range allows for the
    // seconds that pass while the script runs.
    EXPECT_GE(shown, "12:34:56");
    EXPECT_LE(shown, "12:34:59");
}

// The ports of the card's accesses in a port trace ("out 0300 05", "in 0304 ff").
std::set<unsigned> portsTouched(const std::string& trace) {
    // The set drops direction, value and repeats, so a scan of many accesses reduces to its
    // distinct addresses.
    std::set<unsigned> ports;
    std::istringstream in(trace);
    std::string dir, port, value;
    while (in >> dir >> port >> value)
        ports.insert(static_cast<unsigned>(std::stoul(port, nullptr, 16)));
    return ports;
}

TEST(SetupThenNumericScreen, PortSetInTheHardwareWindowIsWhereTheScanGoes) {
    struct Case {
        const char* name;
        std::uint16_t cardBase;
        const char* reading;  // CH0 and CH15
    } cases[] = {
        {"card left at its delivered base", 0x278, ">FFFFh"},
        {"card jumpered to 300h", 0x300, " 2.442"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SCOPED_TRACE(c.name);
        auto cfg = headlessConfig(dir);
        cfg.adcCard = true;
        cfg.adcBase = c.cardBase;
        cfg.adcSource = "const:1000";
        cfg.tracePorts = dir / "ports.txt";
        RunResult r = runProgram(tazvel::tazvelMain,
                                 "Esc Down Enter Enter \"300\" Esc "   // the hardware window
                                 "Down Down Enter wait 0.5 snap num",  // numeric screen
                                 cfg);
        std::set<unsigned> ports = portsTouched(readFile(dir / "ports.txt"));
        // The same ports are expected wherever the card sits, since the scan follows the setting.
        // With the card at 278h nothing answers at 300h, and the readings show ">FFFFh".
        EXPECT_EQ(ports, (std::set<unsigned>{0x300, 0x301, 0x302, 0x303, 0x304, 0x305}));
        ASSERT_EQ(r.cells("num", 3, 42, 21), "A/D Numberic Analysis");
        EXPECT_EQ(r.cells("num", 7, 38, 6), c.reading);
        EXPECT_EQ(r.cells("num", 21, 63, 6), c.reading);
    }
}

}  // namespace
