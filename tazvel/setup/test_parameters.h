// The A/D test parameters of the setup menu: test count, test unit and test mode. Each dialog
// saves the main-menu area when it opens and puts it back when it closes.
#pragma once

namespace tazvel {

// Setup item 3: up to five digits, then two keys close the dialog.
void testCountDialog();
// Setup item 4: one digit, in seconds.
void testUnitDialog();
// Setup item 5: automatic or manual; Enter chooses the item under the bar.
void testModeDialog();

}  // namespace tazvel
