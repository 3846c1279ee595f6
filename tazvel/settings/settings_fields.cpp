/*
 * Describes the settings block to the rest of the program as a constant table built at compile
 * time. Two macros make the entries from the member designators, so the spelling in the table is
 * also the name that findField compares with. TAZVEL_SHIFT_TEXT makes its entry one byte wider
 * than the text array, which takes in the "$" behind it. settingsFields hands out the whole table,
 * findField searches it by name, and kindName turns an entry's kind into a word. Nothing here
 * reads or changes the live settings: an offset and a width have to be applied to a block by the
 * caller.
 */
#include "tazvel/settings/settings_fields.h"

#include <array>

#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

using K = FieldKind;
using F = FieldFormat;

// NOLINTBEGIN(bugprone-macro-parentheses): a member designator cannot take parentheses.
// Place and width come from the block itself, so the table cannot drift from the layout.
#define TAZVEL_FIELD(member, kind, format)                                                     \
    FieldInfo {                                                                                \
#member, offsetof(SettingsBlock, member), sizeof(SettingsBlock{}.member), kind, format \
    }

// A digit field's characters and the "$" behind them, shown as one text.
#define TAZVEL_SHIFT_TEXT(member)                                        \
    FieldInfo {                                                          \
#member ".text", offsetof(SettingsBlock, member.text),           \
            sizeof(SettingsBlock{}.member.text) + 1, K::setting, F::text \
    }

// NOLINTEND(bugprone-macro-parentheses)

constexpr std::array fields = {
    TAZVEL_FIELD(screenSaveArea, K::working, F::bytes),
    TAZVEL_FIELD(plotX, K::working, F::le16),
    TAZVEL_FIELD(reserved0E06, K::reserved, F::bytes),
    TAZVEL_FIELD(barColumn, K::working, F::u8),
    TAZVEL_FIELD(prevBarColumn, K::working, F::u8),
    TAZVEL_FIELD(barRow, K::working, F::u8),
    TAZVEL_FIELD(prevBarRow, K::working, F::u8),
    TAZVEL_FIELD(setupSavedColumn, K::working, F::u8),
    TAZVEL_FIELD(setupSavedRow, K::working, F::u8),
    TAZVEL_FIELD(portFieldColumn, K::fixed, F::u8),
    TAZVEL_FIELD(portFieldRow, K::fixed, F::u8),
    TAZVEL_FIELD(barWidth, K::working, F::u8),
    TAZVEL_FIELD(testUnitValue, K::working, F::u8),
    TAZVEL_FIELD(testMode, K::setting, F::u8),
    TAZVEL_FIELD(lastSecond, K::working, F::u8),
    TAZVEL_FIELD(menuSavedColumn, K::working, F::u8),
    TAZVEL_FIELD(menuSavedRow, K::working, F::u8),
    TAZVEL_FIELD(saveDirection, K::fixed, F::u8),
    TAZVEL_FIELD(loadDirection, K::fixed, F::u8),
    TAZVEL_FIELD(reserved0E19, K::reserved, F::bytes),
    TAZVEL_FIELD(copierDirection, K::working, F::u8),
    TAZVEL_FIELD(copierAttribute, K::working, F::u8),
    TAZVEL_FIELD(reserved0E25, K::reserved, F::u8),
    TAZVEL_FIELD(voltMultiplier, K::fixed, F::le16),
    TAZVEL_FIELD(lineEntryClass, K::working, F::u8),
    TAZVEL_FIELD(reserved0E29, K::reserved, F::u8),
    TAZVEL_FIELD(shiftEntryLastColumn, K::working, F::u8),
    TAZVEL_FIELD(welcomePauseCount, K::working, F::le16),
    TAZVEL_FIELD(timeText, K::working, F::text),
    TAZVEL_FIELD(axisLabelLength, K::fixed, F::u8),
    TAZVEL_FIELD(chartDivisor, K::fixed, F::u8),
    TAZVEL_FIELD(sampleTable, K::working, F::le16List),
    TAZVEL_FIELD(cardBasePort, K::setting, F::le16),
    TAZVEL_FIELD(fullScaleCount, K::fixed, F::le16),
    TAZVEL_FIELD(voltText, K::working, F::text),
    TAZVEL_FIELD(reserved0E63, K::reserved, F::bytes),
    TAZVEL_FIELD(scanChannel, K::working, F::le16),
    TAZVEL_FIELD(reserved0E67, K::reserved, F::u8),
    TAZVEL_FIELD(plotY, K::working, F::le16),
    TAZVEL_FIELD(reserved0E6A, K::reserved, F::u8),
    TAZVEL_FIELD(chartMultiplier, K::fixed, F::le16),
    TAZVEL_FIELD(reserved0E6D, K::reserved, F::bytes),
    TAZVEL_FIELD(reserved0E6F, K::reserved, F::text),
    TAZVEL_FIELD(dateText, K::working, F::text),
    TAZVEL_FIELD(dateEntry.capacity, K::fixed, F::u8),
    TAZVEL_FIELD(dateEntry.count, K::working, F::u8),
    TAZVEL_FIELD(dateEntry.chars, K::working, F::text),
    TAZVEL_FIELD(timeEntry.capacity, K::fixed, F::u8),
    TAZVEL_FIELD(timeEntry.count, K::working, F::u8),
    TAZVEL_FIELD(timeEntry.chars, K::working, F::text),
    TAZVEL_FIELD(reserved0E97, K::reserved, F::le16List),
    TAZVEL_FIELD(chartWork, K::working, F::le16),
    TAZVEL_FIELD(reserved0EA3, K::reserved, F::le16),
    TAZVEL_FIELD(reserved0EA5, K::reserved, F::le16),
    TAZVEL_FIELD(portText.width, K::fixed, F::u8),
    TAZVEL_FIELD(portText.spare, K::reserved, F::u8),
    TAZVEL_SHIFT_TEXT(portText),
    TAZVEL_FIELD(testCount.width, K::fixed, F::u8),
    TAZVEL_FIELD(testCount.spare, K::reserved, F::u8),
    TAZVEL_SHIFT_TEXT(testCount),
    TAZVEL_FIELD(testUnit.capacity, K::fixed, F::u8),
    TAZVEL_FIELD(testUnit.count, K::working, F::u8),
    TAZVEL_FIELD(testUnit.chars, K::setting, F::text),
    TAZVEL_FIELD(chartChannel, K::setting, F::u8),
    TAZVEL_FIELD(chartChannelText.width, K::fixed, F::u8),
    TAZVEL_FIELD(chartChannelText.spare, K::reserved, F::u8),
    TAZVEL_SHIFT_TEXT(chartChannelText),
    TAZVEL_FIELD(configPath, K::fixed, F::text),
};

#undef TAZVEL_SHIFT_TEXT
#undef TAZVEL_FIELD

}  // namespace

// The span views the constant array above and copies nothing, so it stays valid for the whole run
// and callers may keep it. A member added to the block needs its entry at the matching place in
// the array, or the block order that callers rely on is lost.
std::span<const FieldInfo> settingsFields() {
    return fields;
}

// Walks the table from the front and compares whole names, case included. Parts of a nested member
// are entries of their own: "dateEntry.count" is found, while "dateEntry" alone gives nullptr.
// "portText.text" is found too, because the text macro joins ".text" to the member's name.
const FieldInfo* findField(std::string_view name) {
    // The loop variable must stay a reference: the address returned below is that of the table's
    // own entry, and the address of a copy would dangle after the return.
    for (const FieldInfo& f : fields) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// The views refer to string literals, so they outlive any caller. The switch has no default, which
// lets a compiler that checks switches over enums point out a kind added without a word here.
std::string_view kindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::setting:
            return "setting";
        case FieldKind::fixed:
            return "fixed";
        case FieldKind::working:
            return "working";
        case FieldKind::reserved:
            return "reserved";
    }
    // Reached only by a value that is none of the enumerators, such as a number cast to FieldKind.
    return "?";
}

}  // namespace tazvel
