// Asks the user's terminal what it can show, before the screen is taken.
#pragma once

#include "machine/boundary/config.h"

namespace machine {

// Whether the terminal on fdIn / fdOut answers that it shows output's pixel graphics (sixel in
// its device attributes, kitty to a graphics query), within limitMs. A terminal that does not
// answer at all counts as one that cannot.
bool terminalAnswersGraphics(GraphicsOutput output, int fdIn, int fdOut, int limitMs);

}  // namespace machine
