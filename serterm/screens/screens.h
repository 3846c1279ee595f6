// The settings screen and the three choices made on it: the group, the port and the line
// settings. Each returns −1 when left with Esc and 1 when confirmed with Enter.
#pragma once

#include <array>
#include <cstdint>

#include "serterm/flow/state.h"

namespace serterm {

struct SettingLimit {
    std::int16_t minimum, maximum;
};
// By field index: baud rate, parity, stop bits, data length, IRQ.
inline constexpr std::array<SettingLimit, LineSettings::fieldCount> SettingLimits{
    {{1200, 9600}, {0, 2}, {1, 2}, {5, 8}, {0, 7}}};

// Row 23: where each field's value stands, and the labels of the underlined settings line.
inline constexpr std::array<std::uint16_t, LineSettings::fieldCount> valueColumns{12, 27, 40, 56,
                                                                                  65};
struct Label {
    std::uint16_t column;
    const char* text;
};
inline constexpr std::array<Label, LineSettings::fieldCount> settingLabels{
    {{2, "Baud Rate:"}, {20, "Parity:"}, {32, "StopBit:"}, {45, "DataLength:"}, {61, "IRQ:"}}};

inline constexpr std::uint16_t headerRow = 0;
inline constexpr std::uint16_t portRow = 22;
inline constexpr std::uint16_t settingsRow = 23;
constexpr std::uint16_t addressColumn(int channel) {
    return static_cast<std::uint16_t>(8 * channel + 5);
}
constexpr std::uint16_t openMarkColumn(int channel) {
    return static_cast<std::uint16_t>(8 * channel + 4);
}

// The field's next value to the right (up) and to the left (down), wrapping at its limits; the
// baud rate doubles and halves.
std::int16_t nextSettingValue(int field, std::int16_t value);
std::int16_t previousSettingValue(int field, std::int16_t value);

void drawSettingsScreen();
int chooseGroup();
int choosePort();
int editLineSettings();

}  // namespace serterm
