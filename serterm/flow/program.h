#pragma once

namespace serterm {

// The program's entry: defaults, the settings screen, the top menu; ends on Esc at the top menu.
void sertermMain();

// The two-item header menu: −1 on Esc, 1 when Enter chose menuItem.
int topMenu();

}  // namespace serterm
