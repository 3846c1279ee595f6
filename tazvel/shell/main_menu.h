#pragma once

#include <array>
#include <cstdint>

namespace tazvel {

// The main-menu window, 78 × 23 characters, drawn at row 1, column 1 in 5Fh.
extern const std::array<std::uint8_t, 78 * 23> mainMenuTemplate;

// Draws the menu afresh with the bar on item 1 and runs it; never returns (the program ends in
// the quit dialog).
[[noreturn]] void mainMenu();

}  // namespace tazvel
