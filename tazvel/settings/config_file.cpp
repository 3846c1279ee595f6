#include "tazvel/settings/config_file.h"

#include <array>
#include <cstring>

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

constexpr std::uint16_t blockBytes = sizeof(SettingsBlock);
constexpr std::uint8_t readAccess = 0;
constexpr std::uint8_t writeAccess = 1;
constexpr std::uint8_t messageRow = 15;
constexpr std::uint8_t messageColumn = 35;

const std::array<std::uint8_t, 31 * 5> saveDialogTemplate = pc::cp437<31 * 5>(
    u8"╔═════════════════════════════╗"
    u8"║ Do you want to save config  ║"
    u8"║                             ║"
    u8"║  Yes or No(y/n):______      ║"
    u8"╚═════════════════════════════╝");

constexpr std::string_view saveOkMessage = "Config save ok !$";
constexpr std::string_view saveFailedMessage = "file not found$";

// The path field holds 14 bytes and no terminator of its own; DOS wants an ASCIIZ name.
struct DosPath {
    char text[sizeof(SettingsBlock::configPath) + 1];
};

DosPath configPathOf(const SettingsBlock& s) {
    DosPath p{};
    std::memcpy(p.text, s.configPath, sizeof s.configPath);
    return p;
}

// Writes the whole block at the start of the open file; the file keeps any bytes behind it.
bool writeBlock(std::uint16_t handle, const SettingsBlock& s) {
    if (s.saveDirection != 1) {
        return false;
    }
    return pc::dosWrite(handle, &s, blockBytes).has_value();
}

}  // namespace

void loadSettings() {
    SettingsBlock& s = settings();
    DosPath path = configPathOf(s);
    auto handle = pc::dosOpen(path.text, readAccess);
    if (!handle) {
        return;
    }
    if (s.loadDirection == 0) {
        // Read aside first, so a read that fails halfway leaves the block as it was; a short
        // file replaces only as many leading bytes as it has.
        std::array<std::uint8_t, blockBytes> image;
        if (auto got = pc::dosRead(*handle, image.data(), blockBytes)) {
            std::memcpy(&s, image.data(), *got);
        }
    }
    pc::dosClose(*handle);
}

void saveConfig() {
    SettingsBlock& s = settings();
    drawWindow(saveDialogTemplate.data(), 7, 30, 31, 5, 0x2B);
    std::uint8_t answer = static_cast<std::uint8_t>(waitKey());
    if (answer != 'Y' && answer != 'y') {
        return;
    }

    bool saved = false;
    DosPath path = configPathOf(s);
    if (auto handle = pc::dosOpen(path.text, writeAccess)) {
        saved = writeBlock(*handle, s);
        pc::dosClose(*handle);
    }
    putMessage(messageRow, messageColumn, saved ? saveOkMessage : saveFailedMessage, 0x70);
    waitKey();
}

}  // namespace tazvel
