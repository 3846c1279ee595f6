#pragma once

namespace tazvel {

// The chart of main-menu item 5, colour or monochrome by the adapter.
void graphicAnalysis();

}  // namespace tazvel
