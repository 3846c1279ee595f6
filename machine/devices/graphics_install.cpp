#include "machine/devices/install.h"

namespace machine {

// The Hercules card and the ROM font arrive with the charts.
void installGraphics(Machine&) {}

}  // namespace machine
