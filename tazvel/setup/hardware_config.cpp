#include "tazvel/setup/hardware_config.h"

namespace tazvel {

// Until this screen is built, the item comes straight back to the menu.
void hardwareConfigDialog() {}

}  // namespace tazvel
