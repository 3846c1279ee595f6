#pragma once

#include "tazvel/screen/main_window.h"

namespace tazvel {

// Draws the menu afresh with the bar on item 1 and runs it; never returns (the program ends in
// the quit dialog).
[[noreturn]] void mainMenu();

}  // namespace tazvel
