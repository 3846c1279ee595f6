// Assembly of the emulated PC: each device family puts its devices on the machine, from the
// machine options, before the program starts. Each throws StartupError for a bad option or a
// host thing that cannot be opened.
#pragma once

namespace machine {

class Machine;

void installGraphics(Machine& m);     // the Hercules card on the monochrome adapter; ROM font
void installAdcCard(Machine& m);      // the A/D card and its signal source
void installSerialCards(Machine& m);  // the 8259, the UART groups and their line endpoints

}  // namespace machine
