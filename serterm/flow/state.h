// The state all of serterm shares: the card's port table, the four line-settings records, the
// open marks and the selections, and the two console operations every screen uses.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace serterm {

inline constexpr int groupCount = 4;
inline constexpr int channelCount = 4;

// UART base addresses by group and channel. Groups 0 and 1 share the UARTs at 2B0h and 2B8h.
inline constexpr std::array<std::array<std::uint16_t, channelCount>, groupCount> UartBaseTable{{
    {0x3F8, 0x2F8, 0x2B0, 0x2B8},
    {0x2A0, 0x2A8, 0x2B0, 0x2B8},
    {0x1A0, 0x1A8, 0x1B0, 0x1B8},
    {0x180, 0x188, 0x190, 0x198},
}};
// The port of each group that tells which of its UARTs raised the shared interrupt.
inline constexpr std::array<std::uint16_t, groupCount> groupStatusPort{0x2BF, 0x2BF, 0x1BF, 0x19F};

// One record per channel position: record k serves channel k of whichever group is selected.
struct LineSettings {
    std::int16_t baudRate;
    std::int16_t parity;  // 0 none, 1 odd, 2 even
    std::int16_t stopBits;
    std::int16_t dataLength;
    std::int16_t irq;  // a line of the master interrupt controller

    static constexpr int fieldCount = 5;
    // The fields by index, in the order above: the screens walk them this way.
    std::int16_t& field(int index);
    std::int16_t field(int index) const;
};

inline constexpr LineSettings defaultLineSettings{2400, 0, 1, 8, 3};

extern std::array<LineSettings, channelCount> lineSettings;
// 1 once the editor has programmed the channel; shown as "*" beside its address.
extern std::array<std::int16_t, channelCount> portOpened;
// Read by the receive interrupt on every interrupt, so it is shared with the device thread.
extern std::atomic<std::int16_t> selectedGroup;
extern std::int16_t selectedPort;
extern std::int16_t menuItem;  // 0 "Config", 1 "Telnet"

inline constexpr int menuSlotWidth = 10;
inline constexpr char menuNames[2][menuSlotWidth] = {"Config", "Telnet"};

// Console attribute sequences.
inline constexpr const char* reverseVideo = "\x1b[7m";
inline constexpr const char* underline = "\x1b[4m";
inline constexpr const char* normalVideo = "\x1b[0m";

inline constexpr std::uint16_t wholeScreenTopLeft = 0x0000;
inline constexpr std::uint16_t wholeScreenBottomRight = 0x184F;

// Blanks the window between two corners (row × 256 + column) in light grey on black; the cursor
// stays where it is.
void clearWindow(std::uint16_t topLeft, std::uint16_t bottomRight);
// Column first, as the screens' tables are written.
void moveCursor(std::uint16_t column, std::uint16_t row);

std::uint16_t groupAddress(int group, int channel);
std::uint16_t selectedAddress();  // the selected port of the selected group

}  // namespace serterm
