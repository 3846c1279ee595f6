/*
 * Defines the selections, line settings and open marks that serterm's screens and menu share, and
 * turns a group and channel into a port address.
 */
#include "serterm/flow/state.h"

#include "machine/services.h"

namespace serterm {

std::array<LineSettings, channelCount> lineSettings{defaultLineSettings, defaultLineSettings,
                                                    defaultLineSettings, defaultLineSettings};
std::array<std::int16_t, channelCount> portOpened{};
std::atomic<std::int16_t> selectedGroup{0};
std::int16_t selectedPort = 0;
std::int16_t menuItem = 0;

namespace {
// The order must stay that of the fields in LineSettings, because the screens use the same
// indexes: 0 is the baud rate, 4 the irq.
constexpr std::int16_t LineSettings::*fieldOrder[LineSettings::fieldCount] = {
    &LineSettings::baudRate, &LineSettings::parity, &LineSettings::stopBits,
    &LineSettings::dataLength, &LineSettings::irq};
}  // namespace

// The index is not checked; callers keep it from 0 to fieldCount - 1.
std::int16_t& LineSettings::field(int index) {
    return this->*fieldOrder[index];
}
std::int16_t LineSettings::field(int index) const {
    return this->*fieldOrder[index];
}

void clearWindow(std::uint16_t topLeft, std::uint16_t bottomRight) {
    pc::scrollWindow(static_cast<std::uint8_t>(topLeft >> 8), static_cast<std::uint8_t>(topLeft),
                     static_cast<std::uint8_t>(bottomRight >> 8),
                     static_cast<std::uint8_t>(bottomRight), 0x07, 0);
}

void moveCursor(std::uint16_t column, std::uint16_t row) {
    pc::setCursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

std::uint16_t groupAddress(int group, int channel) {
    // The masks keep both indexes inside the 4 by 4 table: group 5 would read row 1.
    return UartBaseTable[static_cast<std::size_t>(group & 3)]
                        [static_cast<std::size_t>(channel & 3)];
}

std::uint16_t selectedAddress() {
    return groupAddress(selectedGroup.load(std::memory_order_relaxed), selectedPort);
}

}  // namespace serterm
