/*
 * Holds the three dialogs for the A/D test parameters, each writing its result straight into the
 * settings block. They save the main-menu area to the block's screen buffer before drawing and
 * restore it before returning, so the setup menu need not redraw. The count is edited by
 * shiftEntry, the unit by lineEntry, and the mode by a bar moved between two rows. The mode dialog
 * borrows the bar state that the setup menu is using and must hand it back.
 */
#include "tazvel/setup/test_parameters.h"

#include <string_view>

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/screen/palette.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/setup/line_entry.h"

namespace tazvel {

namespace {

constexpr std::uint8_t dialogColour = palette::dialog;
constexpr std::uint8_t barColour = palette::bar;
// Rows and column follow from the window's origin (18, 50): the labels are 2 and 3 lines down, and
// the word "automatic", nine characters long, starts 5 cells in.
constexpr std::uint8_t automaticRow = 20;
constexpr std::uint8_t manualRow = 21;
constexpr std::uint8_t modeBarColumn = 55;
constexpr std::uint8_t modeBarWidth = 9;
// Must equal the bar width that the main menu sets, since the setup menu draws with that same
// width.
constexpr std::uint8_t setupBarWidth = 24;

constexpr auto testCountTemplate = pc::cp437<20 * 5>(
    u8"╔══════════════════╗"
    u8"║ Test count is:   ║"
    u8"║                  ║"
    u8"║ Set:        times║"
    u8"╚══════════════════╝");

constexpr auto testUnitTemplate = pc::cp437<19 * 5>(
    u8"╔═════════════════╗"
    u8"║ Test unit is:   ║"
    u8"║              sec║"
    u8"║ Set:         sec║"
    u8"╚═════════════════╝");

constexpr auto testModeTemplate = pc::cp437<16 * 5>(
    u8"╔══════════════╗"
    u8"║ Test mode is:║"
    u8"║ 1) automatic ║"
    u8"║ 2) munal     ║"
    u8"╚══════════════╝");

void saveMenuArea() {
    saveWindow(settings().screenSaveArea, 1, 1, 78, 23);
}
void restoreMenuArea() {
    drawWindow(settings().screenSaveArea, 1, 1, 78, 23, 0);
}

// Taking the array by reference keeps its length, so the view spans all N bytes without looking
// for a terminator. It points into the array and copies nothing.
template <std::size_t N>
std::string_view bytesText(const std::uint8_t (&bytes)[N]) {
    return {reinterpret_cast<const char*>(bytes), N};
}

}  // namespace

void testCountDialog() {
    SettingsBlock& s = settings();
    saveMenuArea();
    drawWindow(testCountTemplate.data(), 11, 50, 20, 5, dialogColour);
    paintBar(14, 56, 7, barColour);
    // The present count is shown on row 13, above the field on row 14 where shiftEntry edits it.
    pc::setCursor(13, 58);
    pc::dosPutString(bytesText(s.testCount.text));
    shiftEntry(14, 58, s.testCount);
    // The window stays until two more keys have been pressed.
    waitKey();
    pc::readKey();
    restoreMenuArea();
}

void testUnitDialog() {
    SettingsBlock& s = settings();
    saveMenuArea();
    drawWindow(testUnitTemplate.data(), 13, 50, 19, 5, dialogColour);
    paintBar(16, 63, 1, barColour);
    pc::setCursor(16, 63);
    pc::dosPutString(bytesText(s.testUnit.chars));
    // Printing the present unit moved the cursor, so it goes back for the typed digit to land on
    // top of it.
    pc::setCursor(16, 63);
    // Typing is limited to digits, so a typed '5' (0x35) becomes the value 5 below. Enter pressed
    // at once leaves chars untouched, and the value is worked out again from the unit already
    // held.
    lineEntry(s.testUnit, EntryClass::digits);
    // The first character is the unit whatever the count says: a digit taken back with
    // Backspace is still there.
    s.testUnitValue = static_cast<std::uint8_t>(s.testUnit.chars[0] - 0x30);
    restoreMenuArea();
}

void testModeDialog() {
    SettingsBlock& s = settings();
    saveMenuArea();
    drawWindow(testModeTemplate.data(), 18, 50, 16, 5, dialogColour);
    // The bar always starts on "automatic", whatever the mode is now.
    paintBar(automaticRow, modeBarColumn, modeBarWidth, barColour);
    // The setup menu's bar is put aside in fields of its own: menuSavedColumn and menuSavedRow
    // already hold the main menu's bar and are still needed.
    s.setupSavedColumn = s.barColumn;
    s.setupSavedRow = s.barRow;
    s.barColumn = s.prevBarColumn = modeBarColumn;
    s.barRow = s.prevBarRow = automaticRow;
    s.barWidth = modeBarWidth;
    while (true) {
        std::uint16_t k = waitKey();
        auto scan = static_cast<std::uint8_t>(k >> 8);
        if (scan == 0x48) {
            if (s.barRow != automaticRow) {
                s.barRow = static_cast<std::uint8_t>(s.barRow - 1);
            }
        } else if (scan == 0x50) {
            if (s.barRow != manualRow) {
                s.barRow = static_cast<std::uint8_t>(s.barRow + 1);
            }
        } else if ((k & 0xFF) == 0x0D) {
            // Enter is the only way out; Esc is passed over like other keys, so the dialog cannot
            // be left without choosing a mode.
            break;
        } else {
            continue;
        }
        paintBar(s.prevBarRow, s.prevBarColumn, s.barWidth, dialogColour);
        paintBar(s.barRow, s.barColumn, s.barWidth, barColour);
        s.prevBarColumn = s.barColumn;
        s.prevBarRow = s.barRow;
    }
    // Row 20 gives 0 and row 21 gives 1. This must come before barRow is given back to the setup
    // menu below.
    s.testMode = s.barRow == automaticRow ? 0 : 1;
    restoreMenuArea();
    s.barColumn = s.prevBarColumn = s.setupSavedColumn;
    s.barRow = s.prevBarRow = s.setupSavedRow;
    s.barWidth = setupBarWidth;
}

}  // namespace tazvel
