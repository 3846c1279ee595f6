#include "tazvel/analysis/crtc.h"

#include "machine/services.h"

namespace tazvel {

const CrtcSet graphicsCrtcSet = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02,
                                 0x57, 0x57, 0x02, 0x03, 0x00, 0x00};
const CrtcSet textCrtcSet = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06,
                             0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C};

void loadCrtcSet(const CrtcSet& set) {
    pc::portOut(configSwitchPort, 0x03);  // graphics allowed, second page enabled
    pc::portOut(modeControlPort, 0x02);   // graphics, display off while the timing changes
    for (std::size_t r = 0; r < set.size(); ++r) {
        pc::portOutWord(crtcPort, static_cast<std::uint16_t>(set[r] << 8 | r));
    }
}

}  // namespace tazvel
