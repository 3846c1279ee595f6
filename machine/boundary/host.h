// What the board asks of the host, handed to the Machine when it is made: the fonts, the
// snapshots and the text of a graphics page, the folders and the clock's battery, the serial lines
// and the A/D card's far side. Each part is an interface of its own, implemented by one subsystem
// of the host; the front end assembles them. A part the machine's configuration does not use may be
// left out.
#pragma once

#include "machine/boundary/display.h"
#include "machine/boundary/font_source.h"
#include "machine/boundary/host_folders.h"
#include "machine/boundary/screen_text.h"
#include "machine/boundary/serial_line.h"
#include "machine/boundary/signal_source.h"

namespace machine {

struct Host {
    FontSource* fonts = nullptr;          // always
    SnapshotWriter* snapshots = nullptr;  // for the key script's snapshots
    HostFolders* folders = nullptr;       // drive C, and the battery on the host clock
    SerialLineOpener* serial = nullptr;   // with the serial cards
    AdcOpener* adc = nullptr;             // with the A/D card
    ScreenText* screenText = nullptr;     // for the key script's until on a graphics page
};

}  // namespace machine
