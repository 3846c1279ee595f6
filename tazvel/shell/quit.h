#pragma once

namespace tazvel {

// The quit dialog (main-menu item 7): returns on No; Yes ends the program.
void quitDialog();

}  // namespace tazvel
