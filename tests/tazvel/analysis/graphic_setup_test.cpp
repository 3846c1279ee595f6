/*
 * Runs the chart's channel-number dialog by scripted keys and checks what it leaves on the screen,
 * in the settings block and at the card. Each table row seeds the old text through the settings
 * hook, which must be set before the run; the script's snaps catch the screen, and the block is
 * read afterwards. A second test follows typed numbers on into the chart's conversions.
 */
#include <gtest/gtest.h>

#include "tazvel/settings/settings_block.h"
#include "tests/tazvel/analysis/chart_fixture.h"

using namespace chart_tests;

namespace {

struct SetupCase {
    const char* name;
    const char* stored;  // chartChannelText as loaded
    const char* keys;
    const char* field;  // chartChannelText afterwards
    const char* cells;  // what the two entry cells show
    std::uint8_t channel;
};

class GraphicSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(GraphicSetup, TakesTwoDigitsShowsTheOldTextAndWaitsForOneMoreKey) {
    const SetupCase& c = GetParam();
    ChartRun run;
    run.settings = [&](tazvel::SettingsBlock& s) {
        s.chartChannelText.text[0] = static_cast<std::uint8_t>(c.stored[0]);
        s.chartChannelText.text[1] = static_cast<std::uint8_t>(c.stored[1]);
        // Starts at 0 so that the number must come from the dialog: with "35" stored, Enter alone
        // has to turn the text into 35.
        s.chartChannel = 0;
    };
    // The Down after the entry is the key the dialog waits for: the menu that follows still
    // has its bar on item 1.
    auto r = run.run(toGraphicSetup + c.keys + " snap d Down snap m");
    EXPECT_EQ(r.cells("d", 7, 30, 32), "╔══════════════════════════════╗");
    EXPECT_EQ(r.cells("d", 8, 30, 28), "║Set Graphic channel number[");
    EXPECT_EQ(r.cells("d", 9, 30, 25), "║Old channel (0 to 15): [");
    for (int row = 7; row <= 10; ++row) {
        for (int col = 30; col <= 61; ++col)
            ASSERT_EQ(r.attrAt("d", row, col), 0x4Bu) << row << "," << col;
    }
    // The cells can differ from the stored text: Enter at once leaves them blank while the field
    // keeps its "35".
    EXPECT_EQ(r.cells("d", 8, 58, 2), c.cells);
    EXPECT_EQ(r.cells("d", 9, 55, 2), c.stored);
    const tazvel::SettingsBlock& s = tazvel::settings();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.chartChannelText.text), 2), c.field);
    EXPECT_EQ(s.chartChannelText.dollar, '$');
    EXPECT_EQ(s.chartChannel, c.channel);
    // The menu entered afresh.
    EXPECT_EQ(r.attrAt("m", 7, 3), 0x70u);
    EXPECT_EQ(r.attrAt("m", 9, 3), 0x5Fu);
    EXPECT_EQ(r.attrAt("m", 11, 3), 0x5Fu);
    EXPECT_EQ(r.cells("m", 8, 58, 2), "  ");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, GraphicSetup,
    ::testing::Values(SetupCase{"one_then_two", "00", R"("1" "2")", "12", "12", 12},
                      SetupCase{"seven_then_enter", "00", R"("7" Enter)", " 7", " 7", 7},
                      SetupCase{"enter_at_once_keeps_the_text", "35", R"(Enter)", "35", "  ", 35},
                      SetupCase{"enter_at_once_blank_counts_zero", " 9", R"(Enter)", " 9", "  ", 9},
                      SetupCase{"letters_arrows_esc_ignored", "00",
                                R"("a" Left Esc Up Right "4" "b" Backspace "2")", "42", "42", 42},
                      SetupCase{"old_text_not_the_new_entry", "35", R"("0" "9")", "09", "09", 9},
                      SetupCase{"beyond_the_card_stored_as_typed", "03", R"("9" "9")", "99", "99",
                                99}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GraphicSetupChannel, TheChartWritesTheChannelUnchangedToTheCard) {
    // A number the prompt does not offer still reaches the channel register as typed.
    for (std::uint8_t channel :
         {std::uint8_t{7}, std::uint8_t{15}, std::uint8_t{16}, std::uint8_t{99}}) {
        ChartRun run;
        // In manual mode only a key takes a point, so the two Spaces in the chart give exactly two
        // conversions.
        run.settings = [&](tazvel::SettingsBlock& s) { s.testMode = 1; };
        // Always two digits, 7 becoming "07", so the entry ends without Enter and the next Space
        // is the key the dialog waits for.
        const std::string digits =
            "\"" + std::to_string(channel / 10) + std::to_string(channel % 10) + "\"";
        run.run(toGraphicSetup + digits + " Space Down Down Down Down Enter Space Space Esc Space");
        // Checked first, because the loop below would pass on an empty list.
        ASSERT_EQ(run.card.conversions(), 2) << int{channel};
        for (std::uint8_t written : run.card.channels) EXPECT_EQ(written, channel);
    }
}

}  // namespace
