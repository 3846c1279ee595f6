/*
 * Shows the hardware window and lets the user change the card's port address, which lives in the
 * settings block in two forms: the typed text and the number made from it. hardwareConfigDialog
 * draws the window and waits for keys; Enter runs editPortAddress, which edits the text in place
 * and then has hexToWord rebuild cardBasePort. The two forms agree only because the conversion
 * follows each edit.
 */
#include "tazvel/setup/hardware_config.h"

#include <string_view>

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/screen/main_window.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

constexpr std::uint8_t windowColour = 0x3F;
constexpr std::uint8_t fieldEditing = 0x0F;
constexpr std::uint8_t fieldEdited = 0x7F;
// Row and column are the window's origin (7, 30) plus the place of the blank brackets in the
// template: 7 + 6 and 30 + 26. Moving the window or changing that line means changing these too.
constexpr std::uint8_t fieldRow = 13;
constexpr std::uint8_t fieldColumn = 56;

constexpr auto hardwareTemplate = pc::cp437<40 * 9>(
    u8"╔══════════════════════════════════════╗"
    u8"║         hardware config              ║"
    u8"║──────────────────────────────────────║"
    u8"║ 1.resolution..............[12] bits  ║"
    u8"║ 2.total channels..........[16]       ║"
    u8"║ 3.address set: [170]                 ║"
    u8"║   A/D port address.....[   ] HEX     ║"
    u8"║                                      ║"
    u8"╚══════════════════════════════════════╝");

}  // namespace

// For "1A0" and length 3 the loop adds 0x0, then 0xA0, then 0x100, giving 0x1A0. A blank in the
// last place gives 0 at once, as does a length of 0.
std::uint16_t hexToWord(const std::uint8_t* text, std::uint8_t length) {
    unsigned value = 0, shift = 0;
    for (int i = length - 1; i >= 0; --i) {
        std::uint8_t ch = text[i];
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = ch & 0x0F;
        } else if (ch >= 'A' && ch <= 'F') {
            // Subtracting 0x37 takes 'A' (0x41) to 10; 0x57 does the same for 'a' (0x61).
            digit = ch - 0x37u;
        } else if (ch >= 'a' && ch <= 'f') {
            digit = ch - 0x57u;
        } else {
            break;
        }
        // Digits beyond the fourth from the right are dropped; the test also keeps the shift below
        // the width of unsigned, past which it would be undefined.
        if (shift < 16) {
            value |= digit << shift;
        }
        shift += 4;
    }
    return static_cast<std::uint16_t>(value);
}

void editPortAddress() {
    SettingsBlock& s = settings();
    showCursor(1);
    // Column 58 is the last of the field's three cells, 56 to 58.
    pc::setCursor(fieldRow, 58);
    paintBar(fieldRow, fieldColumn, 3, fieldEditing);
    // The entry field's place is kept in the block with the rest of the settings.
    shiftEntry(s.portFieldRow, s.portFieldColumn, s.portText);
    paintBar(fieldRow, fieldColumn, 3, fieldEdited);
    showCursor(0);
    s.cardBasePort = hexToWord(s.portText.text, 3);
}

void hardwareConfigDialog() {
    SettingsBlock& s = settings();
    drawWindow(hardwareTemplate.data(), 7, 30, 40, 9, windowColour);
    // Writes the current address over the "170" that the template carries as a filler.
    putMessage(
        12, 48,
        std::string_view(reinterpret_cast<const char*>(s.portText.text), sizeof s.portText.text),
        0x07);
    paintBar(fieldRow, fieldColumn, 3, fieldEditing);
    while (true) {
        auto ch = static_cast<std::uint8_t>(pc::readKey());
        if (ch == 0x0D) {
            editPortAddress();
        } else if (ch == 0x1B) {
            break;
        }
    }
    drawWindow(mainMenuTemplate.data(), 1, 1, 78, 23, 0x5F);
}

}  // namespace tazvel
