/*
 * Builds the block with its starting values when settings() is first called and hands out a
 * reference to that same object from then on, so a change made by one screen is seen by the
 * others.
 */
#include "tazvel/settings/settings_block.h"

#include <cstring>

namespace tazvel {

namespace {

// The array sizes tie text to field: a literal whose length is not exactly N fails to compile, and
// its closing NUL is not copied.
template <std::size_t N>
void put(std::uint8_t (&field)[N], const char (&text)[N + 1]) {
    std::memcpy(field, text, N);
}

}  // namespace

SettingsBlock defaultSettings() {
    SettingsBlock b{};
    b.plotX = 0;
    b.reserved0E06[0] = 0x08;
    b.reserved0E06[2] = 0x0F;
    b.prevBarColumn = 0x03;
    b.prevBarRow = 0x07;
    b.portFieldColumn = 0x38;
    b.portFieldRow = 0x0D;
    b.saveDirection = 0x01;
    b.reserved0E19[0] = 0x05;
    b.reserved0E25 = 0x04;
    b.voltMultiplier = 10;
    b.welcomePauseCount = 7;
    put(b.timeText, "00:00:00$");
    b.axisLabelLength = 6;
    b.chartDivisor = 100;
    b.cardBasePort = 0x0278;
    b.fullScaleCount = 4095;
    put(b.voltText, "000000$");
    b.reserved0E6A = 0x05;
    b.chartMultiplier = 320;
    put(b.reserved0E6F, "date:");
    put(b.dateText, "0000/00/00$");
    b.dateEntry.capacity = 11;
    b.timeEntry.capacity = 9;
    const std::uint16_t powers[5] = {10000, 1000, 100, 10, 1};
    for (int i = 0; i < 5; ++i) b.reserved0E97[i] = powers[i];
    b.reserved0EA5 = 1;
    b.portText = {3, 0, {'1', '7', '0'}, '$'};
    b.testCount = {5, 0, {' ', ' ', '1', '0', '0'}, '$'};
    b.testUnit = {2, 0, {'1', '$'}};
    b.chartChannelText = {2, 0, {'0', '0'}, '$'};
    // The fourteen characters fill the field, so no NUL goes in; configPathOf adds one.
    std::memcpy(b.configPath, "c:\\tazvel.cfg0", 14);
    return b;
}

SettingsBlock& settings() {
    static SettingsBlock block = defaultSettings();
    return block;
}

}  // namespace tazvel
