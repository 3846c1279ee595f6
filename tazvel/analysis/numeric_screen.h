#pragma once

namespace tazvel {

// The numeric analysis screen (main-menu item 4); returns when a key ends it.
void numericScreen();

}  // namespace tazvel
