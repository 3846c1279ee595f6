// The seven settings a user can change, each changed through its own screen, saved, and found
// again at the next start: on the screens that show them, in what they govern, and in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tazvel/settings/settings_fields.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"
#include "tests/tazvel/shell/tazvel_run.h"

using namespace testing_support;
using namespace tazvel_test;
using tazvel::SettingsBlock;

namespace {

// The file as tazvel-cfg makes it, where the README tells the user to make it.
void initFile(const TempDir& dir) {
    std::string err;
    ASSERT_EQ(runBinary("tazvel-cfg", {"init", configFile(dir).string()}, &err), 0) << err;
    ASSERT_EQ(readFile(configFile(dir)), imageOf(tazvel::defaultSettings()));
}

// Every setting through its screen, then "6. Save config".
const std::string changeAndSave =
    "Esc Enter "                              // 1. Setup
    "Down Down Enter \"12345\" \"x\" \"y\" "  //   test count: the fifth digit ends the entry
    "Down Enter \"5\" Enter "                 //   test unit
    "Down Enter Down Enter "                  //   test mode: manual
    "Esc "                                    // the main menu, bar on item 1
    "Down Enter Enter \"300\" Esc "           // 2. Config: the card's port
    "Down Enter \"12\" \"x\" "                // 3. Graphic setup: channel 12; afresh
    "Down Down Down Down Down Enter \"y\" snap saved Enter";

// Each dialog opened and left with the keys that keep what it shows.
const std::string lookAgain =
    "Esc Enter "
    "Down Down Enter snap count Enter \"x\" \"y\" "
    "Down Enter snap unit Enter "
    "Esc "
    "Down Enter snap hardware Esc "
    "Down Enter snap channel Enter \"x\" "
    "Down Down Down Enter wait 0.5 snap numeric \"x\"";

std::string fieldOf(const std::string& image, std::string_view name) {
    for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
        if (f.name == name) return image.substr(f.offset, f.size);
    }
    ADD_FAILURE() << "no field " << name;
    return "";
}

TEST(SettingsRoundTrip, EverySettingChangedOnItsScreenComesBackAtTheNextStart) {
    TempDir dir;
    initFile(dir);
    RunResult first = runProgram(tazvel::tazvelMain, changeAndSave, headlessConfig(dir));
    ASSERT_EQ(first.cells("saved", 15, 35, 16), "Config save ok !");

    // In the file, at their places.
    const std::string image = readFile(configFile(dir));
    ASSERT_EQ(image.size(), sizeof(SettingsBlock));
    EXPECT_EQ(fieldOf(image, "testMode"), std::string(1, '\x01'));
    EXPECT_EQ(fieldOf(image, "cardBasePort"), std::string("\x00\x03", 2));
    EXPECT_EQ(fieldOf(image, "portText.text"), "300$");
    EXPECT_EQ(fieldOf(image, "testCount.text"), "12345$");
    EXPECT_EQ(fieldOf(image, "testUnit.chars"), "5$");
    EXPECT_EQ(fieldOf(image, "chartChannel"), std::string(1, '\x0C'));
    EXPECT_EQ(fieldOf(image, "chartChannelText.text"), "12$");

    // On their screens at the next start; the card answers at 300h only.
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adcCard = true;
    cfg.adcBase = 0x300;
    cfg.adcSource = "const:1000";
    RunResult again = runProgram(tazvel::tazvelMain, lookAgain, cfg);
    EXPECT_EQ(again.cells("count", 13, 58, 5), "12345");
    EXPECT_EQ(again.cells("unit", 16, 63, 1), "5");
    EXPECT_EQ(again.cells("hardware", 12, 48, 3), "300");
    EXPECT_EQ(again.cells("channel", 9, 55, 2), "12");
    EXPECT_EQ(again.cells("numeric", 7, 38, 6), " 2.442");
    // Looking changes nothing: the file is as the first run saved it.
    EXPECT_EQ(readFile(configFile(dir)), image);
}

// The test mode shows only in the chart: automatic takes a point a second by itself, manual
// only on a key. The probe on the card counts the chart's conversions.
TEST(SettingsRoundTrip, TheSavedTestModeGovernsTheChartAtTheNextStart) {
    struct Case {
        const char* name;
        bool changeFirst;
        bool sampling;
    } cases[] = {{"as delivered: automatic", false, true}, {"saved manual", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        initFile(dir);
        if (c.changeFirst) runProgram(tazvel::tazvelMain, changeAndSave, headlessConfig(dir));
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.adcCard = true;
        cfg.adcBase = c.changeFirst ? 0x300 : 0x278;
        cfg.adcSource = "const:1000";
        cfg.adcLog = dir / "probe.csv";
        runProgram(tazvel::tazvelMain, "Esc Down Down Down Down Enter wait 3.5 Esc \"x\"", cfg);
        const auto conversions = conversionRows(readFile(dir / "probe.csv")).size();
        if (c.sampling) {
            EXPECT_GE(conversions, 3u);
        } else {
            EXPECT_EQ(conversions, 0u);
        }
    }
}

}  // namespace
