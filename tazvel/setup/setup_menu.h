#pragma once

namespace tazvel {

// The setup menu (main-menu item 1); returns on Esc with the main-menu window drawn again.
void setupMenu();

}  // namespace tazvel
