// Assembly of the emulated PC: each device family puts its devices on the machine, from the
// machine options, before the program starts. Each throws StartupError for a bad option or a
// host thing that cannot be opened.
#pragma once

#include <stdexcept>
#include <string>

namespace machine {

class Machine;

// The host part the configuration needs: one the machine was not handed is the caller's fault.
template <class Part>
Part& hostPart(Part* part, const char* what) {
    if (part == nullptr) throw std::logic_error(std::string("machine: no host part for ") + what);
    return *part;
}

void installGraphics(Machine& m);     // the Hercules card on the monochrome adapter; ROM font
void installAdcCard(Machine& m);      // the A/D card and its signal source
void installSerialCards(Machine& m);  // the 8259, the UART groups and their line endpoints

}  // namespace machine
