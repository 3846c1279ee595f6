#include "tazvel/shell/main_menu.h"

#include "machine/services.h"
#include "tazvel/analysis/graphic_analysis.h"
#include "tazvel/analysis/graphic_setup.h"
#include "tazvel/analysis/numeric_screen.h"
#include "tazvel/screen/kit.h"
#include "tazvel/screen/palette.h"
#include "tazvel/settings/config_file.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/setup/hardware_config.h"
#include "tazvel/setup/setup_menu.h"
#include "tazvel/shell/quit.h"

namespace tazvel {

namespace {

constexpr std::uint8_t firstItemRow = 7;
constexpr std::uint8_t lastItemRow = 19;
constexpr std::uint8_t barColumnOfMenu = 3;
constexpr std::uint8_t barWidthOfMenu = 24;  // "5. Start graphic analsis", the longest label

// Runs the item under the bar; answers true when the menu must be entered afresh.
bool runItem(std::uint8_t row) {
    switch (row) {
        case 7:
            setupMenu();
            return false;
        case 9:
            hardwareConfigDialog();
            return false;
        case 11:
            graphicSetup();
            return true;
        case 13:
            numericScreen();
            return false;
        case 15:
            graphicAnalysis();
            return false;
        case 17:
            saveConfig();
            return true;
        default:
            quitDialog();
            return false;
    }
}

}  // namespace

[[noreturn]] void mainMenu() {
    SettingsBlock& s = settings();
    // Graphic setup and Save config end by entering the menu afresh: that is the next pass of
    // this loop, never a nested call, so the stack stays flat however often they run.
    while (true) {
        clearScreen(0x1B);
        drawWindow(mainMenuTemplate.data(), 1, 1, 78, 23, 0x5F);
        s.prevBarColumn = barColumnOfMenu;
        s.prevBarRow = firstItemRow;
        s.barColumn = barColumnOfMenu;
        s.barRow = firstItemRow;
        s.barWidth = barWidthOfMenu;
        bool afresh = false;
        while (!afresh) {
            paintBar(s.barRow, s.barColumn, s.barWidth, palette::bar);
            while (true) {
                std::uint16_t k = waitKey();
                std::uint8_t scan = static_cast<std::uint8_t>(k >> 8);
                if (scan == 0x48) {
                    if (s.barRow != firstItemRow)
                        s.barRow = static_cast<std::uint8_t>(s.barRow - 2);
                } else if (scan == 0x50) {
                    if (s.barRow != lastItemRow) s.barRow = static_cast<std::uint8_t>(s.barRow + 2);
                } else if ((k & 0xFF) == 0x0D) {
                    break;
                } else {
                    continue;
                }
                paintBar(s.prevBarRow, s.prevBarColumn, s.barWidth, 0x5F);
                paintBar(s.barRow, s.barColumn, s.barWidth, palette::bar);
                s.prevBarColumn = s.barColumn;
                s.prevBarRow = s.barRow;
            }
            afresh = runItem(s.barRow);
        }
    }
}

}  // namespace tazvel
