/*
 * Saves the menu window's cells in the settings block, draws the numeric window inside that area
 * and loops, rewriting date and time on each pass. When the units digit of the seconds changes,
 * the loop also shows the count, scans the channels and looks for a key. A key puts the saved
 * cells back and returns. The one save area must not be saved over before that restore.
 */
#include "tazvel/analysis/numeric_screen.h"

#include <array>

#include "machine/services.h"
#include "tazvel/acquisition/acquisition.h"
#include "tazvel/screen/clock_text.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

constexpr std::uint8_t windowTop = 2, windowLeft = 29, windowWidth = 48, windowHeight = 21;
constexpr std::uint8_t windowAttribute = 0x2E;
// The clock texts and the count follow their labels: "Date:" ends at template column 6, so 29 + 7
// = 36, and "Count:" ends at 28, so 29 + 29 = 58.
constexpr std::uint8_t dateRow = 4, timeRow = 5, clockColumn = 36;
constexpr std::uint8_t countRow = 5, countColumn = 58;
// The main-menu window this screen covers and puts back.
constexpr std::uint8_t menuTop = 1, menuLeft = 1, menuWidth = 78, menuHeight = 23;

const std::array<std::uint8_t, windowWidth* windowHeight> numericTemplate =
    pc::cp437<windowWidth * windowHeight>(
        u8"╔══════════════════════════════════════════════╗"
        u8"║            A/D Numberic Analysis             ║"
        u8"║ Date:                                        ║"
        u8"║ Time:                Count:                  ║"
        u8"╠══════╦════════╤══════╦═══════╦═══════════════╣"
        u8"║ CH0. ║        │ Volt ║  CH8. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH1. ║        │ Volt ║  CH9. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH2. ║        │ Volt ║ CH10. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH3. ║        │ Volt ║ CH11. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH4. ║        │ Volt ║ CH12. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH5. ║        │ Volt ║ CH13. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH6. ║        │ Volt ║ CH14. ║        │ Volt ║"
        u8"║──────╫────────┼──────╫───────╫────────┼──────║"
        u8"║ CH7. ║        │ Volt ║  H15. ║        │ Volt ║"
        u8"╚══════╩════════╧══════╩═══════╩════════╧══════╝");

void putCount(std::uint16_t count) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The high nibble goes first and leading zeros stay: 0x01AF prints 01AF. Output starts at the
    // cursor, which the caller sets.
    for (int shift = 12; shift >= 0; shift -= 4) {
        pc::dosPutChar(static_cast<std::uint8_t>(hex[(count >> shift) & 0xF]));
    }
}

}  // namespace

void numericScreen() {
    SettingsBlock& s = settings();
    saveWindow(s.screenSaveArea, menuTop, menuLeft, menuWidth, menuHeight);
    drawWindow(numericTemplate.data(), windowTop, windowLeft, windowWidth, windowHeight,
               windowAttribute);
    std::uint16_t count = 0;
    while (true) {
        fillDateText();
        putMessage(dateRow, clockColumn, fieldText(s.dateText), 0x07);
        fillTimeText();
        putMessage(timeRow, clockColumn, fieldText(s.timeText), 0x07);
        pc::setCursor(countRow, countColumn);
        // One scan per clock second: the units digit of the seconds paces the screen.
        if (s.timeText[7] == s.lastSecond) {
            continue;
        }
        s.lastSecond = s.timeText[7];
        putCount(count);
        // After FFFF the count goes on at 0000.
        count = static_cast<std::uint16_t>(count + 1);
        scanAllChannels();
        // Keys are looked at only after a scan, so one pressed between scans waits for the next
        // digit change; readKey takes it out so the next reader does not get it.
        if (pc::keyAvailable()) {
            pc::readKey();
            // Attribute 0 makes drawWindow read the character and attribute pairs that saveWindow
            // stored.
            drawWindow(s.screenSaveArea, menuTop, menuLeft, menuWidth, menuHeight, 0);
            return;
        }
    }
}

}  // namespace tazvel
