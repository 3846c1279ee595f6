// What the row below tazvel's page says of the A/D card, in a terminal of 80 × 26: a source
// that is away, while it is away, and a card the program looks for at another address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace terminal_test;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class AdcHint : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        pane_ = std::make_unique<TmuxPane>(dir_, "tmux-256color", 80, 26);
    }
    // tazvel with options, from its welcome screen to the numeric screen.
    void toNumericScreen(const std::string& options) {
        pane_->typeLine(pane_->programCommand("tazvel", "--clock=host --speed=20000 " + options) +
                        "; echo \"EX\"\"IT=$?\"");
        ASSERT_TRUE(pane_->waitForText("WELCOME used AD/DA DEMO PROGRAM")) << pane_->text();
        pane_->press("Escape");
        ASSERT_TRUE(pane_->waitForText("A/D & D/A SYSTEM PROGRAM")) << pane_->text();
        for (const char* key : {"Down", "Down", "Down", "Enter"}) pane_->press(key);
        ASSERT_TRUE(pane_->waitForText("A/D Numberic Analysis")) << pane_->text();
    }
    std::string belowThePage() {
        const std::vector<std::string> rows = pane_->rows();
        return rows.size() > 25 ? rows[25] : "";
    }
    bool below(const std::string& start) {
        return pane_->waitUntil([&] { return belowThePage().starts_with(start); });
    }
    // Any key leaves the numeric screen; then the menu's last item, and yes.
    void leave() {
        pane_->press("x");
        for (const char* key : {"Down", "Down", "Down", "Enter"}) pane_->press(key);
        ASSERT_TRUE(pane_->waitForText("Do you really want to quit?")) << pane_->text();
        pane_->press("Enter");
        pane_->press("y");
        EXPECT_TRUE(pane_->waitForText("EXIT=0")) << pane_->text();
    }

    TempDir dir_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(AdcHint, ASourceThatIsAwaySaysWhichAndSinceWhenUntilItIsBack) {
    TempDir dev;
    writeFile(dev / "in_voltage_scale", "1\n");
    writeFile(dev / "in_voltage0_raw", "2000\n");
    toNumericScreen("--adc=iio:" + dev.path().string());
    ASSERT_TRUE(pane_->waitForText("2.000")) << pane_->text();
    writeFile(dev / "in_voltage0_raw", "gone\n");
    const std::string away = "iio " + dev.path().string() + ": input 0 away since ";
    EXPECT_TRUE(below(away)) << belowThePage();
    writeFile(dev / "in_voltage0_raw", "4000\n");
    EXPECT_TRUE(pane_->waitForText("4.000")) << pane_->text();
    EXPECT_TRUE(pane_->waitUntil([&] {
        return belowThePage().find(" away since ") == std::string::npos;
    })) << belowThePage();
    leave();
}

TEST_F(AdcHint, ACardThatIsNotWhereTheProgramLooksSaysWhereItIs) {
    // tazvel's own settings look for the card at 278h.
    toNumericScreen("--adc=const:1000 --adc-base=300");
    EXPECT_TRUE(below("the program reads the card at 278h; it is at 300h (--adc-base)"))
        << belowThePage();
    EXPECT_TRUE(pane_->waitForText(">FFFFh")) << pane_->text();
    leave();
}

}  // namespace
