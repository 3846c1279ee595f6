#include "tazvel/shell/startup.h"

#include "tazvel/settings/config_file.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/main_menu.h"

namespace tazvel {

// The welcome screen arrives with its own change.
void welcomeScreen() {}

void tazvelMain() {
    // A fresh start, as when DOS loads the program image anew.
    settings() = defaultSettings();
    loadSettings();
    welcomeScreen();
    mainMenu();
}

}  // namespace tazvel
