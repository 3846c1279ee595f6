// The hardware configuration window (main-menu item 2): the card's fixed resolution and channel
// count, and the base I/O port it is addressed at.
#pragma once

#include <cstdint>

namespace tazvel {

// Returns on Esc with the main-menu window drawn again.
void hardwareConfigDialog();

// One edit of the address field; cardBasePort is set from the field's text at its end.
void editPortAddress();

// The text's last length characters as hexadecimal digits read from the right; stops at the
// first character that is not one (a blank) and answers the value reached.
std::uint16_t hexToWord(const std::uint8_t* text, std::uint8_t length);

}  // namespace tazvel
