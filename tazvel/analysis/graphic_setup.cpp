#include "tazvel/analysis/graphic_setup.h"

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {
constexpr std::uint8_t windowAttribute = 0x4B;  // light cyan on red
constexpr std::uint8_t entryRow = 8, entryColumn = 58;
constexpr std::uint8_t oldRow = 9, oldColumn = 55;
}  // namespace

const std::array<std::uint8_t, 32 * 4> graphicSetupTemplate = pc::cp437<32 * 4>(
    u8"╔══════════════════════════════╗"
    u8"║Set Graphic channel number[  ]║"
    u8"║Old channel (0 to 15): [  ]   ║"
    u8"╚══════════════════════════════╝");

void graphicSetup() {
    SettingsBlock& s = settings();
    ShiftField<2>& field = s.chartChannelText;
    drawWindow(graphicSetupTemplate.data(), 7, 30, 32, 4, windowAttribute);
    // The stored text up to its "$": the old channel, before this visit's entry.
    const std::uint8_t old[3] = {field.text[0], field.text[1], field.dollar};
    putMessage(oldRow, oldColumn, {reinterpret_cast<const char*>(old), sizeof old}, 0x07);
    shiftEntry(entryRow, entryColumn, field);
    // A blank (20h) has low bits 0; the number is written to the card as it stands, 0 … 99.
    s.chartChannel =
        static_cast<std::uint8_t>((field.text[0] & 0x0F) * 10 + (field.text[1] & 0x0F));
    waitKey();
}

}  // namespace tazvel
