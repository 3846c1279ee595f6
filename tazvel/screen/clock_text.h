// The clock as text: the date and time fields of the settings block filled from the real-time
// clock, for every screen that shows them.
#pragma once

#include <cstdint>

namespace tazvel {

// One packed-BCD byte as two characters, high digit first; a nibble of 10-15 gives one of the
// characters ":" to "?".
void bcdToDigits(std::uint8_t bcd, std::uint8_t* two);

// readClockDate into DateText (ccyy/mm/dd): the digits only, the "/" and the "$" stay.
void fillDateText();
// readClockTime into TimeText (hh:mm:ss): the digits only, the ":" and the "$" stay.
void fillTimeText();

}  // namespace tazvel
