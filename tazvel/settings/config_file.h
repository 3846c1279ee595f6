#pragma once

namespace tazvel {

// Reads the configuration file named in the block over the block, if the file is there.
void loadSettings();
// The Save config dialog (main-menu item 6); on return the main menu starts afresh.
void saveConfig();

}  // namespace tazvel
