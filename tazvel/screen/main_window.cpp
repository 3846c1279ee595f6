/*
 * Holds the main menu's picture as one code page 437 byte per cell, row after row, without
 * attributes. drawWindow therefore needs a nonzero attribute for it; with 0 it would take every
 * second character as a colour and read past the end.
 */
#include "tazvel/screen/main_window.h"

#include "machine/services.h"

namespace tazvel {

// Drawn at row 1, column 1, item n stands on screen row 5 + 2n: item 1 on row 7, item 4 on row 13,
// item 7 on row 19. The item numbers are in screen column 3. The default prevBarRow 7 and
// prevBarColumn 3 match the cell of item 1, so a change to the list's place affects them too.
const std::array<std::uint8_t, 78 * 23> mainMenuTemplate = pc::cp437<78 * 23>(
    u8"█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█"
    u8"█                          A/D & D/A SYSTEM PROGRAM                          █"
    u8"█                         ╔═══════════════════════╗                          █"
    u8"█                         ║         MAIN          ║                          █"
    u8"█                         ╚═══════════════════════╝                          █"
    u8"█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█"
    u8"█ 1. Setup                                                   █     HELP      █"
    u8"█                                                            █               █"
    u8"█ 2. Config                                                  █               █"
    u8"█                                                            █               █"
    u8"█ 3. Graphic setup                                           █               █"
    u8"█                                                            █               █"
    u8"█ 4. Start number analsis                                    █               █"
    u8"█                                                            █               █"
    u8"█ 5. Start graphic analsis                                   █               █"
    u8"█                                                            █               █"
    u8"█ 6. Save config                                             █               █"
    u8"█                                                            █               █"
    u8"█ 7. Exit to Dos                                             █               █"
    u8"█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█"
    u8"█                                                                            █"
    u8"█  Action:◄──┘      Left:◄---       Right: ---►       Up: ↑        Down: ↓   █"
    u8"▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀");

}  // namespace tazvel
