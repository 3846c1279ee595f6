// tazvel as a user runs it: the real binary on the host clock in an 80 × 25 terminal (a tmux
// pane), driven by keys typed into the terminal, on both adapters. Every screen is reached
// from the main menu and left again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/machine/terminal/tmux_pane.h"
#include "tests/support/run.h"

using namespace terminal_test;
using testing_support::TempDir;

namespace {

struct Adapter {
    const char* name;
    const char* option;
};

void PrintTo(const Adapter& a, std::ostream* os) {
    *os << a.name;
}

class TazvelOnTerminal : public ::testing::TestWithParam<Adapter> {
  protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        pane_ = std::make_unique<TmuxPane>(dir_, "tmux-256color");
    }

    // Starts tazvel with the adapter under test; answers once the welcome line is being typed.
    void start(const std::string& extra = "") {
        std::string options = std::string("--clock=host --speed=20000 --graphics=symbols ") +
                              GetParam().option + (extra.empty() ? "" : " " + extra);
        pane_->typeLine(pane_->programCommand("tazvel", options) + "; echo \"EX\"\"IT=$?\"");
        ASSERT_TRUE(pane_->waitForText("WELCOME used AD/DA DEMO PROGRAM")) << pane_->text();
    }
    void toMenu() {
        start();
        press("Escape");
        ASSERT_TRUE(shows("A/D & D/A SYSTEM PROGRAM")) << pane_->text();
        ASSERT_TRUE(shows("7. Exit to Dos")) << pane_->text();
    }

    void press(const std::string& key) { pane_->press(key); }
    void presses(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) press(k);
    }
    bool shows(const std::string& text) { return pane_->waitForText(text); }
    bool gone(const std::string& text) {
        return pane_->waitUntil([&] { return pane_->text().find(text) == std::string::npos; });
    }
    // Opens a window with keys, waits for its text, closes it with more keys and waits for the
    // text to go; the main menu stays underneath throughout.
    void visit(const std::vector<std::string>& open, const std::string& text,
               const std::vector<std::string>& close) {
        presses(open);
        ASSERT_TRUE(shows(text)) << "does not open: " << text << "\n" << pane_->text();
        presses(close);
        ASSERT_TRUE(gone(text)) << "does not close: " << text << "\n" << pane_->text();
        EXPECT_TRUE(shows("A/D & D/A SYSTEM PROGRAM")) << pane_->text();
    }
    // Yes in the quit dialog: the farewell, the exit status, a shell that works.
    void quitWithYes() {
        presses({"Enter", "y"});
        ASSERT_TRUE(shows("EXIT=0")) << pane_->text();
        EXPECT_NE(pane_->text().find("Thank you "), std::string::npos) << pane_->text();
        EXPECT_EQ(pane_->text().find("A/D & D/A SYSTEM PROGRAM"), std::string::npos);
        pane_->typeLine(
            "stty -a | grep -o -- ' icanon\\| echo ' | tr -d '\\n'; echo ';sum'-$((6*7))");
        EXPECT_TRUE(shows(" icanon echo ;sum-42")) << pane_->text();
    }

    // The text of row r, columns from c for n cells.
    std::string cells(int r, int c, int n) {
        PaneCells all = pane_->cells();
        std::string out;
        if (r >= static_cast<int>(all.size())) return out;
        for (int i = c; i < c + n && i < static_cast<int>(all[r].size()); ++i)
            out += all[r][i].glyph;
        return out;
    }

    TempDir dir_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_P(TazvelOnTerminal, WelcomeScreenThenQuitNoAndYes) {
    start();
    // The banner above and below the band in which the line is typed.
    // Each pass goes on in the line where the last one stopped: the row holds the text turned.
    EXPECT_TRUE(pane_->waitUntil([&] {
        const std::string band = cells(12, 0, 80);
        return (band + band).find("WELCOME used AD/DA DEMO PROGRAM") != std::string::npos;
    })) << pane_->text();
    EXPECT_TRUE(pane_->waitUntil([&] {
        return cells(6, 0, 80).find('&') != std::string::npos &&
               cells(19, 0, 80).find('&') != std::string::npos;
    })) << pane_->text();
    press("Escape");
    ASSERT_TRUE(shows("A/D & D/A SYSTEM PROGRAM")) << pane_->text();
    presses({"Down", "Down", "Down", "Down", "Down", "Down"});
    visit({"Enter"}, "Do you really want to quit?", {"n"});
    quitWithYes();
}

TEST_P(TazvelOnTerminal, SetupMenuAndItsFiveDialogs) {
    toMenu();
    press("Enter");
    ASSERT_TRUE(shows("1. Set system date")) << pane_->text();
    visit({"Enter"}, "system date is:", {"Enter"});
    // The time runs until a key; then the entry, then one more key.
    visit({"Down", "Enter"}, "System time is:", {"x", "Enter", "x"});
    visit({"Down", "Enter"}, "Test count is:", {"Enter", "x", "x"});
    visit({"Down", "Enter"}, "Test unit is:", {"Enter"});
    visit({"Down", "Enter"}, "1) automatic", {"Enter"});
    EXPECT_TRUE(shows("5. Test function")) << pane_->text();
    press("Escape");
    ASSERT_TRUE(gone("1. Set system date")) << pane_->text();
    presses({"Down", "Down", "Down", "Down", "Down", "Down"});
    visit({"Enter"}, "Do you really want to quit?", {"n"});
    quitWithYes();
}

TEST_P(TazvelOnTerminal, ConfigGraphicSetupAndSave) {
    toMenu();
    visit({"Down", "Enter"}, "hardware config", {"Escape"});
    // Graphic setup and save enter the menu afresh, with the bar on item 1.
    visit({"Down", "Enter"}, "Set Graphic channel number", {"Enter", "x"});
    presses({"Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(shows("Do you want to save config")) << pane_->text();
    press("y");
    // No file was made for this drive C: the save fails and says so.
    ASSERT_TRUE(shows("file not found")) << pane_->text();
    press("Enter");
    ASSERT_TRUE(gone("Do you want to save config")) << pane_->text();
    presses({"Down", "Down", "Down", "Down", "Down", "Down"});
    ASSERT_TRUE(shows("7. Exit to Dos"));
    press("Enter");
    ASSERT_TRUE(shows("Do you really want to quit?")) << pane_->text();
    quitWithYes();
}

TEST_P(TazvelOnTerminal, NumericScreenShowsTheSimulatedSignalChanging) {
    toMenu();
    presses({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(shows("A/D Numberic Analysis")) << pane_->text();
    ASSERT_TRUE(pane_->waitUntil([&] { return cells(7, 47, 4) == "Volt"; })) << pane_->text();
    // The readings of CH0 … CH7, and the scan count beside them, once a second.
    auto readings = [&] {
        std::string r;
        for (int row = 7; row <= 21; row += 2) r += cells(row, 38, 6);
        return r;
    };
    ASSERT_TRUE(pane_->waitUntil([&] {
        return readings().find("0.") != std::string::npos ||
               readings().find("1.") != std::string::npos ||
               readings().find(".") != std::string::npos;
    })) << pane_->text();
    // A later second brings a later scan count and, from the moving signal, other readings.
    const std::string firstCount = cells(5, 58, 4);
    const std::string first = readings();
    EXPECT_TRUE(pane_->waitUntil([&] { return cells(5, 58, 4) != firstCount; },
                                 std::chrono::milliseconds(4000)))
        << pane_->text();
    EXPECT_TRUE(
        pane_->waitUntil([&] { return readings() != first; }, std::chrono::milliseconds(4000)))
        << pane_->text();
    press("x");
    ASSERT_TRUE(gone("A/D Numberic Analysis")) << pane_->text();
    presses({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(shows("Do you really want to quit?")) << pane_->text();
    quitWithYes();
}

TEST_P(TazvelOnTerminal, ChartIsDrawnInSymbolsAndLeftWithAKey) {
    toMenu();
    presses({"Down", "Down", "Down", "Down", "Enter"});
    // The graphics page replaces the menu: its lines and points are drawn as block symbols.
    // On the colour page the axes are cyan and the borders green (terminal colours 6 and 2, or
    // their bright forms). The Hercules page has one colour, and its axes are characters of
    // the ROM font, so they read as text: only the points plotted over them are symbols.
    const bool colour = std::string(GetParam().name) == "Colour";
    int symbols = 0, cyan = 0, green = 0;
    bool drawn = pane_->waitUntil([&] {
        std::string t = pane_->text();
        if (t.find("A/D & D/A SYSTEM PROGRAM") != std::string::npos) return false;
        symbols = cyan = green = 0;
        for (const auto& row : pane_->cells()) {
            for (const PaneCell& c : row) {
                if (c.glyph != " " && c.glyph.size() > 1) ++symbols;
                if (c.glyph == " ") continue;
                if (c.fg == 6 || c.fg == 14) ++cyan;
                if (c.fg == 2 || c.fg == 10) ++green;
            }
        }
        if (!colour) return symbols >= 1 && t.find("[TIME]") != std::string::npos;
        return symbols >= 80 && cyan >= 20 && green >= 40;
    });
    EXPECT_TRUE(drawn) << symbols << " symbol cells, " << cyan << " cyan, " << green << " green\n"
                       << pane_->text();
    if (!colour) {
        // Its title, labels and the axis line under the 10-V label, whole, though lines 0 and 1
        // of the page fall in one terminal row and its 90 columns go into 80.
        for (const char* text : {"[vlot]", "A/D Data Graphic Analysis", "10.00-+---", "[TIME]"}) {
            EXPECT_TRUE(shows(text)) << text << " in\n" << pane_->text();
        }
    }
    press("x");  // automatic mode: the key ends the chart and is consumed
    ASSERT_TRUE(shows("A/D & D/A SYSTEM PROGRAM")) << pane_->text();
    EXPECT_TRUE(shows("5. Start graphic analsis")) << pane_->text();
    presses({"Down", "Down", "Enter"});
    ASSERT_TRUE(shows("Do you really want to quit?")) << pane_->text();
    quitWithYes();
}

INSTANTIATE_TEST_SUITE_P(Adapters, TazvelOnTerminal,
                         ::testing::Values(Adapter{"Colour", "--adapter=colour"},
                                           Adapter{"Mono", "--adapter=mono"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
