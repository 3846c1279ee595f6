#include "tazvel/setup/setup_menu.h"

namespace tazvel {

// Until this screen is built, the item comes straight back to the menu.
void setupMenu() {}

}  // namespace tazvel
