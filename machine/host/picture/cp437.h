// Code page 437 as Unicode: every byte a printable glyph, the control range 00h–1Fh included,
// so no cell byte ever reaches a terminal as a control character.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

char32_t cp437ToUnicode(std::uint8_t byte);
// The byte whose glyph is this code point, or −1.
int unicodeToCp437(char32_t cp);
void appendUtf8(std::string& out, char32_t cp);

}  // namespace machine
