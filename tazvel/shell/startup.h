#pragma once

namespace tazvel {

// The program's entry: the block as delivered, the configuration file, the welcome screen,
// then the main menu, which the program leaves only through the quit dialog.
void tazvelMain();
// The welcome screen: the banner, the band and the welcome line, until a key is pressed.
void welcomeScreen();

}  // namespace tazvel
