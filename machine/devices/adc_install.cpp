#include "machine/devices/install.h"

namespace machine {

// The A/D card arrives with its own change.
void installAdcCard(Machine&) {}

}  // namespace machine
