// The colours of the terminal display: a PC text attribute or a pair of RGB colours turned
// into the ncurses attributes and colour pair the terminal has. Bit 7 of a colour attribute is
// blink, as on the VGA after the BIOS set-up, and the background takes bits 4–6 only.
#pragma once

#include <curses.h>

#include <array>
#include <cstdint>

#include "machine/boundary/display.h"

namespace machine {

// How one cell is drawn: the ncurses attributes, the colour pair, and whether the glyph is
// hidden (a terminal without colours cannot show a foreground on a background of its colour).
struct CellStyle {
    attr_t attrs = A_NORMAL;
    short pair = 0;
    bool hideGlyph = false;
};

class TerminalColours {
  public:
    // Sets up the colour pairs, once ncurses holds the terminal.
    void setUp();
    // The adapter's 16 text colours, which the terminal's colour numbers stand for (from the
    // screen view being drawn).
    void setPalette(const std::array<Rgb, 16>& palette) { palette_ = palette; }
    // Whether the terminal has colour pairs at all.
    bool any() const { return mode_ != Mode::none; }
    // The pair of a foreground 0–15 (0–7 on eight colours) on a background.
    short pairOf(int fg, int bg) const {
        return static_cast<short>(mode_ == Mode::sixteen ? bg * 16 + fg : bg * 8 + (fg & 7));
    }
    // The pair of plain light grey on black, 0 without colours.
    short plainPair() const { return any() ? pairOf(7, 0) : 0; }
    // A text cell of this attribute, on a colour (mono false) or monochrome adapter.
    CellStyle textCell(std::uint8_t attr, bool mono) const;
    // A symbol cell of graphics in the nearest colours the terminal has.
    CellStyle symbolCell(const Rgb& fg, const Rgb& bg) const;

  private:
    enum class Mode { none, eight, sixteen };
    int luminance(int pcColour) const;
    // The nearest of the first count text colours.
    int nearestColour(const Rgb& rgb, int count) const;

    std::array<Rgb, 16> palette_{};
    Mode mode_ = Mode::none;
    int backgrounds_ = 8;  // backgrounds with colour pairs (16 lets graphics use bright ones)
};

}  // namespace machine
