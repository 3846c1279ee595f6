// Character fonts, loaded at run time from Debian's console fonts through their Unicode tables
// and code page 437; no font is copied into the program. Each is read once, at its first use.
#pragma once

#include "machine/boundary/font_source.h"

namespace machine {

// The 8 × 16 font of the VGA text cells and the BIOS graphics text (console-data's default8x16).
// Throws StartupError naming the file when it cannot be read.
const Font& vgaFont8x16();
// The 8 × 8 font of the ROM table at F000:FA6E (console-setup's Uni2-VGA8, with a fallback for
// the few code page 437 glyphs it lacks).
const Font& romFont8x8();
// The 8 × 14 font of the monochrome adapter's text cells (console-setup's Uni2-VGA14, with the
// same fallback).
const Font& monoFont8x14();

// The console fonts as the board's font source.
class ConsoleFonts : public FontSource {
  public:
    const Font& vga8x16() override { return vgaFont8x16(); }
    const Font& rom8x8() override { return romFont8x8(); }
};

}  // namespace machine
