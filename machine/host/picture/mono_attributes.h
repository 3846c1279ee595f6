// How the monochrome adapter shows an attribute byte. It knows only normal, bright, underline,
// reverse and invisible; the colours of the byte mean nothing to it. Snapshots and the terminal
// both draw from this, so the two never disagree.
#pragma once

#include <cstdint>

namespace machine {

struct MonoLook {
    bool invisible = false;  // foreground and background 0 (00h, 08h, 80h, 88h)
    bool reverse = false;    // foreground 0 on background 7 (70h, F0h)
    bool bright = false;     // bit 3, except on reverse and invisible cells
    bool underline = false;  // foreground 1 (01h, 09h, 81h, 89h and the like)
    bool blink = false;      // bit 7, with blinking on
};

inline MonoLook monoLook(std::uint8_t attr) {
    MonoLook look;
    const unsigned f = attr & 0x07u, b = (attr >> 4) & 0x07u;
    look.blink = (attr & 0x80u) != 0;
    if (f == 0 && b == 0) {
        look.invisible = true;
        look.blink = false;
    } else if (f == 0 && b == 7) {
        look.reverse = true;
    } else {
        look.bright = (attr & 0x08u) != 0;
        look.underline = f == 1;
    }
    return look;
}

}  // namespace machine
