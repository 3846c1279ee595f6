#pragma once

namespace serterm {

// The program's entry: defaults, the settings screen, the top menu; ends on Esc.
void sertermMain();

}  // namespace serterm
