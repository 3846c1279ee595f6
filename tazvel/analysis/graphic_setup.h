#pragma once

namespace tazvel {

// The chart channel dialog (main-menu item 3); on return the main menu starts afresh.
void graphicSetup();

}  // namespace tazvel
