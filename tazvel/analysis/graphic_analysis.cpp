#include "tazvel/analysis/graphic_analysis.h"

namespace tazvel {

// Until this screen is built, the item comes straight back to the menu.
void graphicAnalysis() {}

}  // namespace tazvel
