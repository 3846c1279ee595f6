// The main-menu window, which every screen that returns to the menu draws again.
#pragma once

#include <array>
#include <cstdint>

namespace tazvel {

// 78 × 23 characters, drawn at row 1, column 1 in 5Fh.
extern const std::array<std::uint8_t, 78 * 23> mainMenuTemplate;

}  // namespace tazvel
