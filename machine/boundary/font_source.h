// Character fonts: the glyphs of the 256 codes, and where the board gets the ones it draws with
// (the host loads them at run time).
#pragma once

#include <array>
#include <cstdint>

namespace machine {

struct Font {
    int width = 8, height = 16;
    // glyphs[code][row]: top row first, leftmost pixel in bit 7.
    std::array<std::array<std::uint8_t, 16>, 256> glyphs{};
};

// The fonts the board draws with, from the host.
class FontSource {
  public:
    virtual ~FontSource() = default;
    // The 8 × 16 font of the VGA text cells and the BIOS graphics text. Throws StartupError
    // naming the file when it cannot be read.
    virtual const Font& vga8x16() = 0;
    // The 8 × 8 font of the ROM table at F000:FA6E.
    virtual const Font& rom8x8() = 0;
};

}  // namespace machine
