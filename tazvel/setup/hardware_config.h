#pragma once

namespace tazvel {

// The hardware configuration window (main-menu item 2); returns on Esc.
void hardwareConfigDialog();

}  // namespace tazvel
