// PC key codes (scan code, character) of a US keyboard, for host keys and key scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace machine {

// The key code a character is typed with (letters, digits, punctuation, space, control
// characters as Ctrl and a letter); nothing for bytes a PC keyboard cannot type.
std::optional<std::uint16_t> keyForChar(unsigned char c);
// Enter (Return), Esc (Escape), Backspace (BkSp, BS), Tab, Up, Down, Left, Right, F1…F12,
// Home, End, PgUp (PageUp), PgDn (PgDown, PageDown), Ins (Insert), Del (Delete), Space
// (Spacebar); any case.
std::optional<std::uint16_t> keyByName(std::string_view name);

}  // namespace machine
