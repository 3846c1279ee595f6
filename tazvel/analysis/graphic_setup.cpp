#include "tazvel/analysis/graphic_setup.h"

namespace tazvel {

// Until this screen is built, the item comes straight back to the menu.
void graphicSetup() {}

}  // namespace tazvel
