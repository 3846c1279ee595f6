// The plain types of the PC that its services hand over: memory segments, cells, the clock's
// packed BCD and interrupt handlers.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint16_t monoSegment = 0xB000;
inline constexpr std::uint16_t colourSegment = 0xB800;

struct CursorPos {
    std::uint8_t row;
    std::uint8_t column;
};
struct Cell {
    std::uint8_t character;
    std::uint8_t attribute;
};
struct ClockTime {  // packed BCD
    std::uint8_t hours, minutes, seconds, daylight;
};
struct ClockDate {  // packed BCD
    std::uint8_t century, year, month, day;
};

// A hardware interrupt handler, installed with setVector. The machine enters it at an instruction
// boundary (a service call) of the program, on the program's own thread.
using InterruptHandler = void (*)();

}  // namespace pc
