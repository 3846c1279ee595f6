// The settings block: every setting and most working variables of tazvel in one contiguous
// 3,789-byte area, whose bytes are the configuration file. Each field sits at a fixed offset;
// 16-bit fields are little-endian on any host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tazvel {

// A 16-bit field stored low byte first, whatever the host's byte order.
struct Le16 {
    std::uint8_t bytes[2];
    // Bytes 0x78, 0x02 read as 0x0278, so a field can be used wherever a plain 16-bit number is.
    constexpr operator std::uint16_t() const {  // NOLINT(google-explicit-constructor)
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }
    constexpr Le16& operator=(std::uint16_t v) {
        // 4095 is 0x0FFF and is stored as 0xFF, 0x0F.
        bytes[0] = static_cast<std::uint8_t>(v);
        bytes[1] = static_cast<std::uint8_t>(v >> 8);
        return *this;
    }
};
// Byte alignment lets a Le16 stand at an odd offset, as scanChannel does at 3685, without padding
// in the block.
static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1);

// Builds a Le16 from a number inside an initializer, where the type, being an aggregate of bytes,
// has no constructor to take one.
constexpr Le16 le16(std::uint16_t v) {
    return Le16{{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}};
}

// A right-aligned digit field: width, a byte no operation writes, width characters, then "$".
template <std::size_t W>
struct ShiftField {
    // shiftEntry uses this only when it lies in 1 to W and takes W otherwise, since a loaded file
    // can put any value here.
    std::uint8_t width;
    std::uint8_t spare;
    std::uint8_t text[W];
    std::uint8_t dollar;
};

// One typed entry: capacity, count, then capacity character bytes.
template <std::size_t C>
struct EntryBuffer {
    std::uint8_t capacity;
    std::uint8_t count;
    std::uint8_t chars[C];
};

// Saved and loaded as raw bytes, so it may hold only plain data, no pointers, and any change of a
// field's size, place or meaning changes how existing configuration files read. A short file
// replaces just the leading fields, and the rest keep their earlier values.
struct SettingsBlock {
    // 78 × 23 × 2 = 3588 bytes. Being in the block, the last saved screen picture also goes to the
    // configuration file.
    std::uint8_t screenSaveArea[3588];  // 78 × 23 cells, character and attribute pairs
    Le16 plotX;
    // The digits in the reserved names are hexadecimal offsets: 0x0E06 is 3590.
    std::uint8_t reserved0E06[3];
    std::uint8_t barColumn;
    std::uint8_t prevBarColumn;
    std::uint8_t barRow;
    std::uint8_t prevBarRow;
    std::uint8_t setupSavedColumn;
    std::uint8_t setupSavedRow;
    std::uint8_t portFieldColumn;
    std::uint8_t portFieldRow;
    std::uint8_t barWidth;
    std::uint8_t testUnitValue;
    std::uint8_t testMode;
    // A digit character, not a number. It starts as 0, which differs from '0' to '9', so with the
    // default block the numeric screen scans on its first pass.
    std::uint8_t lastSecond;
    std::uint8_t menuSavedColumn;
    std::uint8_t menuSavedRow;
    // writeBlock refuses to write unless this is 1. A loaded file replaces the byte too, so a file
    // with another value here makes later saves end in the failure message.
    std::uint8_t saveDirection;
    // loadSettings reads the file only while this is 0, which is the starting value.
    std::uint8_t loadDirection;
    std::uint8_t reserved0E19[10];
    // 1 after drawWindow, 0 after saveWindow; neither reads it back.
    std::uint8_t copierDirection;
    std::uint8_t copierAttribute;
    std::uint8_t reserved0E25;
    Le16 voltMultiplier;
    std::uint8_t lineEntryClass;
    std::uint8_t reserved0E29;
    std::uint8_t shiftEntryLastColumn;
    Le16 welcomePauseCount;
    // fillTimeText writes indexes 0, 1, 3, 4, 6 and 7, so the colons come from the default or the
    // loaded file.
    std::uint8_t timeText[9];  // "hh:mm:ss$"
    std::uint8_t axisLabelLength;
    std::uint8_t chartDivisor;
    Le16 sampleTable[16];
    Le16 cardBasePort;
    Le16 fullScaleCount;
    std::uint8_t voltText[7];  // six characters and "$"
    std::uint8_t reserved0E63[2];
    Le16 scanChannel;
    std::uint8_t reserved0E67;
    Le16 plotY;
    std::uint8_t reserved0E6A;
    Le16 chartMultiplier;
    std::uint8_t reserved0E6D[2];
    std::uint8_t reserved0E6F[5];
    std::uint8_t dateText[11];  // "ccyy/mm/dd$"
    EntryBuffer<11> dateEntry;
    EntryBuffer<9> timeEntry;
    Le16 reserved0E97[5];
    Le16 chartWork;
    Le16 reserved0EA3;
    Le16 reserved0EA5;
    ShiftField<3> portText;
    ShiftField<5> testCount;
    EntryBuffer<2> testUnit;
    std::uint8_t chartChannel;
    ShiftField<2> chartChannelText;
    // Both load and save open this name, so a loaded file can change where the next save goes.
    std::uint8_t configPath[14];  // "c:\tazvel.cfg0", no terminator
};

static_assert(sizeof(SettingsBlock) == 3789);
static_assert(alignof(SettingsBlock) == 1);
// The size check alone would miss two equal-sized fields trading places; these offsets catch it at
// compile time.
static_assert(offsetof(SettingsBlock, plotX) == 3588);
static_assert(offsetof(SettingsBlock, reserved0E06) == 3590);
static_assert(offsetof(SettingsBlock, barColumn) == 3593);
static_assert(offsetof(SettingsBlock, prevBarColumn) == 3594);
static_assert(offsetof(SettingsBlock, barRow) == 3595);
static_assert(offsetof(SettingsBlock, prevBarRow) == 3596);
static_assert(offsetof(SettingsBlock, setupSavedColumn) == 3597);
static_assert(offsetof(SettingsBlock, setupSavedRow) == 3598);
static_assert(offsetof(SettingsBlock, portFieldColumn) == 3599);
static_assert(offsetof(SettingsBlock, portFieldRow) == 3600);
static_assert(offsetof(SettingsBlock, barWidth) == 3601);
static_assert(offsetof(SettingsBlock, testUnitValue) == 3602);
static_assert(offsetof(SettingsBlock, testMode) == 3603);
static_assert(offsetof(SettingsBlock, lastSecond) == 3604);
static_assert(offsetof(SettingsBlock, menuSavedColumn) == 3605);
static_assert(offsetof(SettingsBlock, menuSavedRow) == 3606);
static_assert(offsetof(SettingsBlock, saveDirection) == 3607);
static_assert(offsetof(SettingsBlock, loadDirection) == 3608);
static_assert(offsetof(SettingsBlock, reserved0E19) == 3609);
static_assert(offsetof(SettingsBlock, copierDirection) == 3619);
static_assert(offsetof(SettingsBlock, copierAttribute) == 3620);
static_assert(offsetof(SettingsBlock, reserved0E25) == 3621);
static_assert(offsetof(SettingsBlock, voltMultiplier) == 3622);
static_assert(offsetof(SettingsBlock, lineEntryClass) == 3624);
static_assert(offsetof(SettingsBlock, reserved0E29) == 3625);
static_assert(offsetof(SettingsBlock, shiftEntryLastColumn) == 3626);
static_assert(offsetof(SettingsBlock, welcomePauseCount) == 3627);
static_assert(offsetof(SettingsBlock, timeText) == 3629);
static_assert(offsetof(SettingsBlock, axisLabelLength) == 3638);
static_assert(offsetof(SettingsBlock, chartDivisor) == 3639);
static_assert(offsetof(SettingsBlock, sampleTable) == 3640);
static_assert(offsetof(SettingsBlock, cardBasePort) == 3672);
static_assert(offsetof(SettingsBlock, fullScaleCount) == 3674);
static_assert(offsetof(SettingsBlock, voltText) == 3676);
static_assert(offsetof(SettingsBlock, reserved0E63) == 3683);
static_assert(offsetof(SettingsBlock, scanChannel) == 3685);
static_assert(offsetof(SettingsBlock, reserved0E67) == 3687);
static_assert(offsetof(SettingsBlock, plotY) == 3688);
static_assert(offsetof(SettingsBlock, reserved0E6A) == 3690);
static_assert(offsetof(SettingsBlock, chartMultiplier) == 3691);
static_assert(offsetof(SettingsBlock, reserved0E6D) == 3693);
static_assert(offsetof(SettingsBlock, reserved0E6F) == 3695);
static_assert(offsetof(SettingsBlock, dateText) == 3700);
static_assert(offsetof(SettingsBlock, dateEntry) == 3711);
static_assert(offsetof(SettingsBlock, timeEntry) == 3724);
static_assert(offsetof(SettingsBlock, reserved0E97) == 3735);
static_assert(offsetof(SettingsBlock, chartWork) == 3745);
static_assert(offsetof(SettingsBlock, reserved0EA3) == 3747);
static_assert(offsetof(SettingsBlock, reserved0EA5) == 3749);
static_assert(offsetof(SettingsBlock, portText) == 3751);
static_assert(offsetof(SettingsBlock, testCount) == 3757);
static_assert(offsetof(SettingsBlock, testUnit) == 3765);
static_assert(offsetof(SettingsBlock, chartChannel) == 3769);
static_assert(offsetof(SettingsBlock, chartChannelText) == 3770);
static_assert(offsetof(SettingsBlock, configPath) == 3775);

// The block as delivered: the values it holds when the program starts, before the load.
SettingsBlock defaultSettings();

// The program's one block, for the whole run.
SettingsBlock& settings();

// A "$"-ended text field as a view bounded by the field, so nothing reads past it.
template <std::size_t N>
std::string_view fieldText(const std::uint8_t (&field)[N]) {
    // The view includes the "$", 11 characters for dateText, where putMessage stops at index 10.
    // It points into the field itself, so it shows later changes.
    return {reinterpret_cast<const char*>(field), N};
}

}  // namespace tazvel
