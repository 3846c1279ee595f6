/*
 * Copies the font into the ROM area for every adapter, then on a monochrome one attaches the
 * Hercules card to its ports and makes it the source of the screen view.
 */
#include "machine/boundary/font_source.h"
#include "machine/devices/hercules.h"
#include "machine/pc/install.h"
#include "machine/pc/machine.h"

namespace machine {

namespace {
constexpr std::uint16_t romSegment = 0xF000, romFontOffset = 0xFA6E;
}

void installGraphics(Machine& m) {
    // The BIOS ROM's 8 × 8 glyphs of codes 0 … 127, eight bytes a character, top row first.
    const Font& font = hostPart(m.host().fonts, "fonts").rom8x8();
    // The table starts at 0xF0000 + 0xFA6E = 0xFFA6E; its 1024 bytes end at 0xFFE6D.
    std::uint8_t* table = m.segment(romSegment) + romFontOffset;
    for (int code = 0; code < 128; ++code) {
        for (int row = 0; row < 8; ++row) table[8 * code + row] = font.glyphs[code][row];
    }
    if (!m.monoAdapter()) return;
    auto& card = m.addDevice<HerculesCard>(m.memory());
    m.ports().attach(&card, 0x3B0, 8);
    m.ports().attach(&card, HerculesCard::modePort, 1);
    m.ports().attach(&card, HerculesCard::configPort, 1);
    m.setMonoViewSource(&card);
}

}  // namespace machine
