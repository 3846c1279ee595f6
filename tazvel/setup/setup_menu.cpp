/*
 * Runs the setup menu and the dialogs that set the machine's clock. setupMenu moves a bar over
 * five items and calls the dialog of the chosen row; two of these dialogs are here, the others
 * come from test_parameters.h. A clock dialog saves the screen, takes a typed line into the
 * settings block, and repeats while commitDate or commitTime answers retry. The bar's position is
 * state in the settings block shared with the main menu, so setupMenu puts it aside on entry and
 * gives it back on exit.
 */
#include "tazvel/setup/setup_menu.h"

#include <string_view>

#include "machine/services.h"
#include "tazvel/screen/clock_text.h"
#include "tazvel/screen/kit.h"
#include "tazvel/screen/main_window.h"
#include "tazvel/screen/palette.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/setup/test_parameters.h"

namespace tazvel {

namespace {

constexpr std::uint8_t menuColour = 0x2F;
constexpr std::uint8_t barColour = palette::bar;
constexpr std::uint8_t dialogColour = palette::dialog;
// The window's top is row 7 and the labels stand on every second line, so the items are at rows 8,
// 10, 12, 14 and 16. The switch in setupMenu depends on these numbers.
constexpr std::uint8_t firstItemRow = 8;
constexpr std::uint8_t lastItemRow = 16;
constexpr std::uint8_t barColumnOfSetup = 31;

constexpr auto setupMenuTemplate = pc::cp437<31 * 11>(
    u8"╔═════════════════════════════╗"
    u8"║ 1. Set system date          ║"
    u8"║                             ║"
    u8"║ 2. Set system time          ║"
    u8"║                             ║"
    u8"║ 3. A/D test times           ║"
    u8"║                             ║"
    u8"║ 4. A/D test unit            ║"
    u8"║                             ║"
    u8"║ 5. Test function            ║"
    u8"╚═════════════════════════════╝");

constexpr auto dateTemplate = pc::cp437<18 * 5>(
    u8"╔════════════════╗"
    u8"║ system date is:║"
    u8"║                ║"
    u8"║ Set:           ║"
    u8"╚════════════════╝");

constexpr auto timeTemplate = pc::cp437<18 * 5>(
    u8"╔════════════════╗"
    u8"║ System time is:║"
    u8"║                ║"
    u8"║ Set:           ║"
    u8"╚════════════════╝");

// The block has a single save area, so one dialog must not open inside another: the second save
// would overwrite the first. The area covers the whole main-menu window, and with it the setup
// window and the dialogs drawn over it.
void saveMenuArea() {
    saveWindow(settings().screenSaveArea, 1, 1, 78, 23);
}
void restoreMenuArea() {
    drawWindow(settings().screenSaveArea, 1, 1, 78, 23, 0);
}

bool isDigit(std::uint8_t ch) {
    return ch >= '0' && ch <= '9';
}

// The decimal value of two digit characters, or -1 when either is not a digit.
int pairValue(const std::uint8_t* two) {
    if (!isDigit(two[0]) || !isDigit(two[1])) {
        return -1;
    }
    return (two[0] - '0') * 10 + (two[1] - '0');
}

// Takes the -1 of pairValue for month or day as out of range, so commitDate has to check only
// century and year itself.
bool realDate(int year, int month, int day) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into days.
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // 2000 is a leap year through the 400 rule; 1900 is not, being divisible by 100 but not by
    // 400.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Enter with nothing typed leaves the clock alone; fewer characters than needed ask again.
CommitAnswer answerForCount(std::uint8_t count, std::uint8_t needed, bool* convert) {
    *convert = false;
    // convert is still false here, so the caller returns without touching the clock. With 10
    // needed, a count of 0 gives done, 7 gives retry, and 10 gives done with convert set.
    if (count == 0 || count > needed) {
        return CommitAnswer::done;
    }
    if (count < needed) {
        return CommitAnswer::retry;
    }
    *convert = true;
    return CommitAnswer::done;
}

}  // namespace

// For '2' and '6' the low bits are 2 and 6, giving 0x26.
std::uint8_t digitsToBcd(std::uint8_t first, std::uint8_t second) {
    return static_cast<std::uint8_t>((first & 0x0F) << 4 | (second & 0x0F));
}

// The characters are read by position: in "2024/05/17" the century is at 0, the year at 2, the
// month at 5 and the day at 8. Places 4 and 7 are not examined.
CommitAnswer commitDate() {
    const auto& e = settings().dateEntry;
    bool convert = false;
    CommitAnswer a = answerForCount(e.count, 10, &convert);
    if (!convert) {
        return a;
    }
    const std::uint8_t* c = e.chars;
    // A month 13 or a "/" in a digit's place would reach the clock as no real date.
    int century = pairValue(c), year = pairValue(c + 2), month = pairValue(c + 5),
        day = pairValue(c + 8);
    if (century < 0 || year < 0 || !realDate(century * 100 + year, month, day)) {
        return CommitAnswer::retry;
    }
    bool set = pc::setClockDate(digitsToBcd(c[0], c[1]), digitsToBcd(c[2], c[3]),
                                digitsToBcd(c[5], c[6]), digitsToBcd(c[8], c[9]));
    return set ? CommitAnswer::done : CommitAnswer::retry;
}

CommitAnswer commitTime() {
    const auto& e = settings().timeEntry;
    bool convert = false;
    CommitAnswer a = answerForCount(e.count, 8, &convert);
    if (!convert) {
        return a;
    }
    const std::uint8_t* c = e.chars;
    // In "13:45:30" the pairs start at 0, 3 and 6; the separators at 2 and 5 are not examined.
    int hours = pairValue(c), minutes = pairValue(c + 3), seconds = pairValue(c + 6);
    if (hours < 0 || minutes < 0 || seconds < 0 || hours > 23 || minutes > 59 || seconds > 59) {
        return CommitAnswer::retry;
    }
    bool set = pc::setClockTime(digitsToBcd(c[0], c[1]), digitsToBcd(c[3], c[4]),
                                digitsToBcd(c[6], c[7]), 0);
    return set ? CommitAnswer::done : CommitAnswer::retry;
}

void setDateDialog() {
    SettingsBlock& s = settings();
    saveMenuArea();
    do {
        // Drawing the window again on each pass wipes what a refused entry left on the screen.
        drawWindow(dateTemplate.data(), 7, 50, 18, 5, dialogColour);
        paintBar(10, 56, 10, barColour);
        fillDateText();
        putMessage(9, 56, fieldText(s.dateText), 0x07);
        pc::setCursor(10, 56);
        lineEntry(s.dateEntry, EntryClass::digitsAndSeparators);
    } while (commitDate() == CommitAnswer::retry);
    fillDateText();
    putMessage(10, 56, fieldText(s.dateText), 0x07);
    restoreMenuArea();
}

namespace {

// The time runs in the window until a key waits; the key is left waiting.
void runClockUntilKey() {
    SettingsBlock& s = settings();
    do {
        fillTimeText();
        putMessage(11, 56, fieldText(s.timeText), 0x0F);
    } while (!pc::keyAvailable());
    putMessage(11, 56, fieldText(s.timeText), 0x0F);
}

}  // namespace

// Takes a key to stop the running clock, then the new time, then another key to close. A refused
// entry starts again with the running clock, so it needs a fresh key before typing.
void setTimeDialog() {
    SettingsBlock& s = settings();
    saveMenuArea();
    do {
        drawWindow(timeTemplate.data(), 9, 50, 18, 5, dialogColour);
        paintBar(12, 56, 8, barColour);
        runClockUntilKey();
        showCursor(1);
        pc::setCursor(12, 56);
        pc::writeCharAtCursor(' ', 8);
        pc::readKey();  // the key that stopped the clock is not part of the entry
        lineEntry(s.timeEntry, EntryClass::digitsAndSeparators);
    } while (commitTime() == CommitAnswer::retry);
    pc::setCursor(12, 56);
    pc::writeCharAtCursor(' ', 8);
    showCursor(0);
    // The clock runs again, now from the time just set, until a key is pressed.
    runClockUntilKey();
    restoreMenuArea();
    // runClockUntilKey left its key waiting. Taking it here keeps it from the setup menu, which
    // would otherwise act on it: an Esc would close the menu as well.
    pc::readKey();
}

void setupMenu() {
    SettingsBlock& s = settings();
    drawWindow(setupMenuTemplate.data(), 7, 30, 31, 11, menuColour);
    // The main menu's bar position has to be put aside before the next lines overwrite it. The
    // width is not changed: this menu uses the one already in the block.
    s.menuSavedColumn = s.barColumn;
    s.menuSavedRow = s.barRow;
    s.barColumn = barColumnOfSetup;
    s.barRow = firstItemRow;
    paintBar(s.barRow, s.barColumn, s.barWidth, barColour);
    s.prevBarColumn = barColumnOfSetup;
    s.prevBarRow = firstItemRow;
    while (true) {
        std::uint16_t k = waitKey();
        // The high byte is the scan code and the low byte the character. The arrows are told by
        // scan code (0x48 up, 0x50 down), so a typed "H", whose character code is also 0x48, does
        // not move the bar.
        auto scan = static_cast<std::uint8_t>(k >> 8);
        auto ch = static_cast<std::uint8_t>(k);
        if (scan == 0x48) {
            // The bar stops at the ends and does not wrap round.
            if (s.barRow != firstItemRow) {
                s.barRow = static_cast<std::uint8_t>(s.barRow - 2);
            }
        } else if (scan == 0x50) {
            if (s.barRow != lastItemRow) {
                s.barRow = static_cast<std::uint8_t>(s.barRow + 2);
            }
        } else if (ch == 0x1B) {
            break;
        } else if (ch == 0x0D) {
            // Each dialog puts the screen back as it found it, the bar included.
            switch (s.barRow) {
                case 8:
                    setDateDialog();
                    break;
                case 10:
                    setTimeDialog();
                    break;
                case 12:
                    testCountDialog();
                    break;
                case 14:
                    testUnitDialog();
                    break;
                default:
                    testModeDialog();
                    break;
            }
            continue;
        } else {
            continue;
        }
        // The old place must be painted before the new one: at either end of the menu both are the
        // same row, and the other order would leave the bar in the menu's colour.
        paintBar(s.prevBarRow, s.prevBarColumn, s.barWidth, menuColour);
        paintBar(s.barRow, s.barColumn, s.barWidth, barColour);
        s.prevBarColumn = s.barColumn;
        s.prevBarRow = s.barRow;
    }
    drawWindow(mainMenuTemplate.data(), 1, 1, 78, 23, 0x5F);
    // The previous position is set along with the current one, so the main menu's next move clears
    // the bar from the right row.
    s.barColumn = s.prevBarColumn = s.menuSavedColumn;
    s.barRow = s.prevBarRow = s.menuSavedRow;
}

}  // namespace tazvel
