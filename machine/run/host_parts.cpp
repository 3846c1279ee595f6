/*
 * Supplies the PC with this host's parts and tells beforehand whether pty links will be published.
 */
#include "machine/run/host_parts.h"

#include "machine/host/adc/adc_source.h"
#include "machine/host/folders/xdg_folders.h"
#include "machine/host/picture/fonts.h"
#include "machine/host/picture/page_text.h"
#include "machine/host/picture/snapshot.h"
#include "machine/host/serial/serial_lines.h"
#include "machine/pc/serial_host.h"

namespace machine {

Host linuxHost() {
    // Built on the first call; Host carries only their addresses, so later calls share them.
    static ConsoleFonts fonts;
    static PngSnapshots snapshots;
    static XdgFolders folders;
    static EndpointOpener serial;
    static HostAdcOpener adc;
    static PageTextReader screenText;
    return Host{&fonts, &snapshots, &folders, &serial, &adc, &screenText};
}

// Uses the same chooseLines as SerialHost, so both agree, and opens nothing.
bool publishesSerialLinks(const MachineConfig& cfg) {
    if (!cfg.serialCards) return false;
    try {
        return publishesLinks(chooseLines(cfg));
    } catch (const StartupError&) {
        return false;  // the machine names the bad option before any screen opens
    }
}

}  // namespace machine
