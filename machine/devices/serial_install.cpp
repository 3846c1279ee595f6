#include "machine/devices/install.h"

namespace machine {

// The serial cards arrive with their own change.
void installSerialCards(Machine&) {}

}  // namespace machine
