/*
 * Asks whether to quit, in a box over the main menu. Y clears the screen, prints the farewell and
 * ends the program; N puts the covered window back from the settings block's save area and returns
 * to the caller.
 */
#include "tazvel/shell/quit.h"

#include <array>

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

const std::array<std::uint8_t, 31 * 5> quitDialogTemplate = pc::cp437<31 * 5>(
    u8"╔═════════════════════════════╗"
    u8"║ Do you really want to quit? ║"
    u8"║                             ║"
    u8"║ type Y or N:______          ║"
    u8"╚═════════════════════════════╝");

// The "$" is the end mark of a DOS string.
constexpr std::string_view farewell = "Thank you $";

// The main-menu window that the box covers.
constexpr std::uint8_t menuTop = 1, menuLeft = 1, menuWidth = 78, menuHeight = 23;

}  // namespace

void quitDialog() {
    SettingsBlock& s = settings();
    saveWindow(s.screenSaveArea, menuTop, menuLeft, menuWidth, menuHeight);
    drawWindow(quitDialogTemplate.data(), 7, 30, 31, 5, 0x2B);
    while (true) {
        // Only the character byte is kept, without the scan code. Keys other than Y and N, Enter
        // and Esc among them, just wait for the next one.
        std::uint8_t answer = static_cast<std::uint8_t>(waitKey());
        if (answer == 'Y' || answer == 'y') {
            clearScreen(0x07);
            pc::dosPutString(farewell);
            showCursor(1);
            // Nothing is saved on the way out: only "6. Save config" writes the file.
            pc::dosExit(0);
        }
        if (answer == 'N' || answer == 'n') {
            break;
        }
    }
    drawWindow(s.screenSaveArea, menuTop, menuLeft, menuWidth, menuHeight, 0);
}

}  // namespace tazvel
