#include "tazvel/analysis/numeric_screen.h"

namespace tazvel {

// Until this screen is built, the item comes straight back to the menu.
void numericScreen() {}

}  // namespace tazvel
