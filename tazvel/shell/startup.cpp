#include "tazvel/shell/startup.h"

#include <array>
#include <string_view>

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/config_file.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/main_menu.h"

namespace tazvel {

namespace {

const std::array<std::uint8_t, 80 * 12> bannerTemplate = pc::cp437<80 * 12>(
    u8"                                                                                "
    u8"                                                                                "
    u8"                                                                                "
    u8"         ██▒░          █░    ██████▒░            ██████▒░      █░      ██▒░     "
    u8"       █▒░ █▒░        █░    █      █▒░          █      █▒░    █░     █▒░ █▒░    "
    u8"      █▒░  █▒░       █░    █       █▒░         █       █▒░   █░     █▒░  █▒░    "
    u8"     ████████▒░     █░    █       █▒░    &    █       █▒░   █░     ████████▒░   "
    u8"    █▒░     █▒░    █░    █       █▒░         █       █▒░   █░     █▒░     █▒░   "
    u8" █████▒░  █████▒░ █░    ████████▒░          ████████▒░    █░   █████▒░  █████▒░ "
    u8"                                                                                "
    u8"                                                                                "
    u8"                                                                                ");

// The welcome line and its end marker "0"; the text holds no other "0".
constexpr std::string_view welcomeText =
    "WELCOME used AD/DA DEMO PROGRAM. THE PROGRAM FOR 12bit,14bit,16bit AD/DA CARD  0";
static_assert(welcomeText.size() == 80 && welcomeText.find('0') == 79);

constexpr std::uint8_t bandRow = 12;
constexpr std::uint8_t charactersPerPass = 80;
constexpr std::uint32_t pauseAfterCharacter = 7000;
constexpr std::uint32_t longPauseStep = 65535;
constexpr std::uint16_t pauseCountAfterFirstPass = 10;

}  // namespace

void welcomeScreen() {
    SettingsBlock& s = settings();
    clearScreen(0x07);
    paintBar(bandRow, 0, 80, 0x2F);
    drawWindow(bannerTemplate.data(), 0, 0, 80, 12, 0x1E);
    drawWindow(bannerTemplate.data(), 13, 0, 80, 12, 0x1E);
    showCursor(0);

    std::size_t index = 0;
    while (true) {
        pc::setCursor(bandRow, 0);
        for (unsigned i = 0; i < charactersPerPass; ++i) {
            if (welcomeText[index] == '0') {
                index = 0;
            }
            pc::dosPutChar(static_cast<std::uint8_t>(welcomeText[index]));
            ++index;
            pc::delayLoop(pauseAfterCharacter);
        }
        // The loaded count sets only the first pause. A count of 0 repeats the step no
        // times: no pause, rather than the 65,536 steps (over an hour) a DOS loop would make.
        for (std::uint16_t n = s.welcomePauseCount; n != 0; --n) {
            pc::delayLoop(longPauseStep);
        }
        s.welcomePauseCount = pauseCountAfterFirstPass;
        if (pc::keyAvailable()) {
            pc::readKey();  // consumed: the key that ends this screen does nothing in the menu
            return;
        }
    }
}

void tazvelMain() {
    // A fresh start, as when DOS loads the program image anew.
    settings() = defaultSettings();
    loadSettings();
    welcomeScreen();
    mainMenu();
}

}  // namespace tazvel
