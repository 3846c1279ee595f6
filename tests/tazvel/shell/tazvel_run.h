// Running tazvel on the headless PC and looking at what it leaves behind: the text page, the
// cursor, the exit status and the configuration file in drive C.
#pragma once

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "machine/host/picture/cp437.h"
#include "machine/pc/machine.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

namespace tazvel_test {

// The screen and machine state at the moment the program ended (the quit dialog's dosExit
// included, where no snapshot can be taken any more).
struct EndState {
    int exitCode = -1;
    std::array<std::uint8_t, 4096> page{};
    std::uint8_t cursorRow = 0, cursorColumn = 0;
    std::uint16_t cursorShape = 0;

    std::string cells(int row, int column, int count) const {
        std::string out;
        for (int i = 0; i < count; ++i) {
            machine::appendUtf8(out, machine::cp437ToUnicode(page[160 * row + 2 * (column + i)]));
        }
        return out;
    }
    unsigned attrAt(int row, int column) const { return page[160 * row + 2 * column + 1]; }
};

inline EndState runTazvelToEnd(const std::string& keys, machine::MachineConfig cfg) {
    cfg.keysText = keys;
    machine::Machine m(cfg, machine::linuxHost());
    EndState e;
    e.exitCode = m.run(tazvel::tazvelMain);
    std::memcpy(e.page.data(), m.textPage(), e.page.size());
    e.cursorRow = m.video().cursorRow;
    e.cursorColumn = m.video().cursorColumn;
    e.cursorShape = m.video().cursorShape;
    return e;
}

inline std::string imageOf(const tazvel::SettingsBlock& b) {
    return {reinterpret_cast<const char*>(&b), sizeof b};
}

inline tazvel::SettingsBlock blockOf(const std::string& image) {
    tazvel::SettingsBlock b = tazvel::defaultSettings();
    std::memcpy(&b, image.data(), std::min(image.size(), sizeof b));
    return b;
}

// The configuration file in the test's drive C (made here, before headlessConfig makes it).
inline std::filesystem::path configFile(const testing_support::TempDir& dir) {
    std::filesystem::create_directories(dir / "c");
    return dir / "c" / "TAZVEL.CFG";
}

// What every save writes besides the loaded block: the copier left by drawing the dialog, the
// bar of item 6, and the pause count the first pass leaves.
inline tazvel::SettingsBlock afterSave(tazvel::SettingsBlock b) {
    b.copierDirection = 1;
    b.copierAttribute = 0x2B;
    b.barColumn = b.prevBarColumn = 3;
    b.barRow = b.prevBarRow = 17;
    b.barWidth = 24;
    b.welcomePauseCount = 10;
    return b;
}

// From the welcome screen (ended by the first key) to the save dialog's question.
inline const std::string toSaveDialog = "Enter Down Down Down Down Down Enter";
// From the welcome screen to the quit dialog.
inline const std::string toQuitDialog = "Enter Down Down Down Down Down Down Enter";

}  // namespace tazvel_test
