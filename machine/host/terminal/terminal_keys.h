// Host keys, as ncurses reads them from the user's terminal, turned into PC key codes.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/boundary/display.h"

namespace machine {

// The host's command key, Ctrl-\, which opens the command row (the terminal is in raw mode, so
// Ctrl-C and Ctrl-Z reach the program as keys).
inline constexpr std::uint32_t terminalCommandByte = 0x1C;

// A key from get_wch: keyCode is true for a function-key code (KEY_UP…), false for a character
// (a byte below 80h, or a Unicode character of a UTF-8 terminal). Nothing for a key the PC
// keyboard has no code for.
std::optional<HostInput> translateTerminalKey(bool keyCode, std::uint32_t value);

// The character that came with ESC at once from the terminal (a terminal sends Alt with a key as
// ESC and the key): for a letter or a digit, the PC's Alt key code (its scan code, character 0).
// Nothing for any other character: the ESC is then a key of its own.
std::optional<HostInput> translateAltKey(std::uint32_t value);

}  // namespace machine
