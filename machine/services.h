// The PC services that the programs call, as their DOS originals called the BIOS, DOS and the
// processor. Programs include this header and nothing else of the machine: it brings the
// PC's plain types and the code page 437 glyph names with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "machine/common/cp437.h"
#include "machine/common/pc_types.h"

namespace pc {

// Key codes: scan code in the high byte, character in the low byte.
namespace key {
inline constexpr std::uint16_t enter = 0x1C0D;
inline constexpr std::uint16_t esc = 0x011B;
inline constexpr std::uint16_t backspace = 0x0E08;
inline constexpr std::uint16_t up = 0x4800;
inline constexpr std::uint16_t down = 0x5000;
inline constexpr std::uint16_t left = 0x4B00;
inline constexpr std::uint16_t right = 0x4D00;
inline constexpr std::uint16_t f2 = 0x3C00;
}  // namespace key

// Memory: a pointer to the first byte of a segment; offsets within it are 16-bit, as on the PC.
std::uint8_t* segmentBase(std::uint16_t segment);
std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset);
void pokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
void pokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);  // little-endian

// BIOS INT 11h
std::uint16_t readEquipment();
// BIOS INT 10h, page 0
void setCursor(std::uint8_t row, std::uint8_t column);
CursorPos readCursor();
void setCursorShape(std::uint16_t scanLines);
Cell readCell();
void writeCharAtCursor(std::uint8_t character, std::uint16_t count);
void teletype(std::uint8_t character, std::uint8_t colour);
void setVideoMode(std::uint8_t mode);
void writePixel(std::uint8_t colour, std::uint16_t x, std::uint16_t y);
void writeString(std::span<const std::uint8_t> text, std::uint8_t row, std::uint8_t column,
                 std::uint8_t attribute);
void scrollWindow(std::uint8_t top, std::uint8_t left, std::uint8_t bottom, std::uint8_t right,
                  std::uint8_t fillAttribute, std::uint8_t lineCount = 0);
// BIOS INT 16h
bool keyAvailable();
std::uint16_t readKey();
// BIOS INT 1Ah; the setters answer false where the BIOS sets the carry flag.
ClockTime readClockTime();
bool setClockTime(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                  std::uint8_t daylight);
ClockDate readClockDate();
bool setClockDate(std::uint8_t century, std::uint8_t year, std::uint8_t month, std::uint8_t day);
// MS-DOS INT 21h
std::optional<std::uint16_t> dosOpen(const char* path, std::uint8_t access);
std::optional<std::uint16_t> dosRead(std::uint16_t handle, void* buffer, std::uint16_t count);
std::optional<std::uint16_t> dosWrite(std::uint16_t handle, const void* buffer,
                                      std::uint16_t count);
bool dosClose(std::uint16_t handle);
void dosPutChar(std::uint8_t character);
// Writes the text up to its first "$"; never past the end of the view.
void dosPutString(std::string_view text);
InterruptHandler getVector(std::uint8_t number);
void setVector(std::uint8_t number, InterruptHandler handler);
[[noreturn]] void dosExit(std::uint8_t code);
// Processor
std::uint8_t portIn(std::uint16_t port);
void portOut(std::uint16_t port, std::uint8_t value);
void portOutWord(std::uint16_t port, std::uint16_t value);
void enableInterrupts();
void disableInterrupts();
// The counted empty loop of the programs' pauses.
void delayLoop(std::uint32_t iterations);
// Standard output of a C run-time library: through the ANSI console onto the text page.
void consoleWrite(std::string_view bytes);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pc
