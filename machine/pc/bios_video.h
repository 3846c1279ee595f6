// The BIOS video services (INT 10h) on the machine's adapter: cursor, cells, teletype, modes,
// pixels, strings and scrolling, as the services hand them on; and the DOS console's output.
#pragma once

#include <cstdint>
#include <span>

#include "machine/common/pc_types.h"
#include "machine/pc/machine.h"

namespace machine::bios {

void setCursor(Machine& mc, std::uint8_t row, std::uint8_t column);
pc::CursorPos readCursor(Machine& mc);
void setCursorShape(Machine& mc, std::uint16_t scanLines);
pc::Cell readCell(Machine& mc);
void writeCharAtCursor(Machine& mc, std::uint8_t character, std::uint16_t count);
void teletype(Machine& mc, std::uint8_t character, std::uint8_t colour);
void setVideoMode(Machine& mc, std::uint8_t mode);
void writePixel(Machine& mc, std::uint8_t colour, std::uint16_t x, std::uint16_t y);
void writeString(Machine& mc, std::span<const std::uint8_t> text, std::uint8_t row,
                 std::uint8_t column, std::uint8_t attribute);
void scrollWindow(Machine& mc, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                  std::uint8_t right, std::uint8_t fillAttribute, std::uint8_t lines);
void dosOutput(Machine& mc, std::uint8_t character);

}  // namespace machine::bios
