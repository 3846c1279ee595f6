// A configuration file of any length and content, loaded as tazvel loads it at the start, then
// one screen driven with the block it made: the welcome screen, the setup menu and its five
// dialogs, the hardware window, graphic setup, the numeric screen, the chart in the block's test
// mode, save, or quit. The last byte chooses the adapter and the screen; the bytes before it are
// the file. One screen an input, on a machine kept from one input to the next.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz/tazvel_fuzz.h"
#include "tazvel/analysis/graphic_analysis.h"
#include "tazvel/analysis/graphic_setup.h"
#include "tazvel/analysis/numeric_screen.h"
#include "tazvel/settings/config_file.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/setup/hardware_config.h"
#include "tazvel/setup/setup_menu.h"
#include "tazvel/shell/quit.h"
#include "tazvel/shell/startup.h"

namespace {

// The block as the program's start leaves it: the defaults, then the file over them.
void loaded() {
    tazvel::settings() = tazvel::defaultSettings();
    tazvel::loadSettings();
}

template <void (*screen)()>
void start() {
    loaded();
    screen();
}

void saveAndQuit() {
    loaded();
    tazvel::saveConfig();
    tazvel::quitDialog();
}

struct Screen {
    void (*entry)();
    const char* keys;  // each screen is left with the keys it ends on, whatever the file holds
};

// The dialogs' entries are short, and every screen sees the keys that leave it.
constexpr std::array<Screen, 8> screens = {{
    {start<tazvel::welcomeScreen>, "Esc"},
    {start<tazvel::setupMenu>,
     "Enter \"2001/02/03\" Enter "                 // date
     "Down Enter \"x\" \"01:02:03\" Enter \"y\" "  // time
     "Down Enter \"42\" Enter \"x\" \"y\" "        // test count
     "Down Enter \"3\" Enter "                     // test unit
     "Down Enter Enter "                           // test mode: automatic
     "Esc"},
    {start<tazvel::setupMenu>, "Down Down Down Down Enter Down Enter Esc"},  // test mode: manual
    {start<tazvel::hardwareConfigDialog>, "Enter \"300\" Esc"},
    {start<tazvel::graphicSetup>, "\"7\" Enter \"x\""},
    {start<tazvel::numericScreen>, "\"x\""},
    {start<tazvel::graphicAnalysis>, "\"x\" \"x\" Esc \"x\""},
    {saveAndQuit, "\"y\" Enter \"n\" Enter \"y\""},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four times the block is room for every shape of file: short, exact, with a tail.
    if (size > 4 * sizeof(tazvel::SettingsBlock)) return 0;
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    const std::size_t fileSize = size > 0 ? size - 1 : 0;
    const Screen& screen = screens[(choice >> 1) % screens.size()];
    tazvel_fuzz::runTazvel(std::string(reinterpret_cast<const char*>(data), fileSize),
                           (choice & 1) != 0 ? machine::Adapter::mono : machine::Adapter::colour,
                           screen.keys, screen.entry);
    return 0;
}
