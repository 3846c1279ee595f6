/*
 * Writes the clock's packed-BCD bytes as digits at fixed positions in the settings block's text
 * fields, which must already hold their separators.
 */
#include "tazvel/screen/clock_text.h"

#include "machine/services.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

void bcdToDigits(std::uint8_t bcd, std::uint8_t* two) {
    // 0x47 gives 0x34 and 0x37, the characters "47".
    two[0] = static_cast<std::uint8_t>(0x30 + (bcd >> 4));
    two[1] = static_cast<std::uint8_t>(0x30 + (bcd & 0x0F));
}

void fillDateText() {
    pc::ClockDate d = pc::readClockDate();
    std::uint8_t* t = settings().dateText;
    bcdToDigits(d.century, t);
    bcdToDigits(d.year, t + 2);
    bcdToDigits(d.month, t + 5);
    bcdToDigits(d.day, t + 8);
}

void fillTimeText() {
    pc::ClockTime c = pc::readClockTime();
    std::uint8_t* t = settings().timeText;
    bcdToDigits(c.hours, t);
    bcdToDigits(c.minutes, t + 3);
    bcdToDigits(c.seconds, t + 6);
}

}  // namespace tazvel
