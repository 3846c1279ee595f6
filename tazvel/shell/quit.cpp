#include "tazvel/shell/quit.h"

namespace tazvel {

// Until this screen is built, the item comes straight back to the menu.
void quitDialog() {}

}  // namespace tazvel
