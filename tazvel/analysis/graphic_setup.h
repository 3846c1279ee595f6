#pragma once

#include <array>
#include <cstdint>

namespace tazvel {

// The chart channel dialog (main-menu item 3): shows the channel chosen before, takes up to two
// digits into chartChannelText and its value into chartChannel, then waits for one key. On
// return the main menu starts afresh.
void graphicSetup();

// 32 × 4 characters, drawn at row 7, column 30.
extern const std::array<std::uint8_t, 32 * 4> graphicSetupTemplate;

}  // namespace tazvel
