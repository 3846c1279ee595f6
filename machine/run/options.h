// The machine options on a program's command line.
#pragma once

#include "machine/boundary/config.h"

namespace machine {

// Parses the command line of a program into cfg; throws StartupError on a bad option or value.
// Returns false when the user asked for --help or --version (already printed).
bool parseOptions(int argc, char** argv, MachineConfig& cfg);

}  // namespace machine
