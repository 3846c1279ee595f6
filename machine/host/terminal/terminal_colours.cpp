// The colours of the terminal display: the attribute to colour-pair mapping.
#include "machine/host/terminal/terminal_colours.h"

#include <array>

#include "machine/host/picture/mono_attributes.h"

namespace machine {

namespace {

// The colours of one text cell as PC colour numbers, and what the terminal adds to them.
struct CellLook {
    int fg = 7, bg = 0;  // fg 0–15, bg 0–7
    bool blink = false, underline = false;
};

// In colour, bit 7 is blink and not a bright background: 0x9E gives foreground 14 on background 1,
// blinking. In mono, monoLook decides and the result is put back into colour numbers, so textCell
// treats both alike.
CellLook cellLook(std::uint8_t attr, bool mono) {
    CellLook look;
    if (!mono) {
        look.fg = attr & 0x0F;
        look.bg = (attr >> 4) & 0x07;
        look.blink = (attr & 0x80) != 0;
        return look;
    }
    const MonoLook m = monoLook(attr);
    look.blink = m.blink;
    look.underline = m.underline;
    if (m.invisible) {
        // Equal colours are how an invisible character is passed on; without colours textCell
        // turns them into hideGlyph.
        look.fg = look.bg = 0;
    } else if (m.reverse) {
        look.fg = 0;
        look.bg = 7;
    } else {
        look.fg = m.bright ? 15 : 7;
    }
    return look;
}

// PC colour order (blue, green, cyan, red…) against the terminal's (red, green, yellow, blue…).
constexpr std::array<short, 8> cursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

}  // namespace

// The weights add up to 1000 and are not divided out, since the values are only compared with each
// other.
int TerminalColours::luminance(int pcColour) const {
    const Rgb& c = palette_[pcColour & 15];
    return 299 * c.r + 587 * c.g + 114 * c.b;
}

// Searches the first count palette entries by weighted squared distance, green counting most. The
// lower index wins a tie, and -1 stands for no candidate yet.
int TerminalColours::nearestColour(const Rgb& rgb, int count) const {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        const Rgb& c = palette_[i];
        long dr = rgb.r - c.r, dg = rgb.g - c.g, db = rgb.b - c.b;
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void TerminalColours::setUp() {
    mode_ = Mode::none;
    // COLORS and COLOR_PAIRS hold values only after start_color, so this must come before the
    // tests below.
    if (!has_colors() || start_color() == ERR) {
        return;
    }
    // Pair 0 cannot be set; as black on black it is the pair of colour 0 on colour 0, so the
    // 8 × 8 pairs fit the 64 that many terminals (screen, linux) have.
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    // Sixteen foregrounds on 8 backgrounds need 128 pairs; bright backgrounds are added only where
    // there are 256.
    if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) {
        mode_ = Mode::sixteen;
        backgrounds_ = COLOR_PAIRS >= 16 * 16 ? 16 : 8;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
        mode_ = Mode::eight;
        backgrounds_ = 8;
    } else {
        return;
    }
    const int foregrounds = mode_ == Mode::sixteen ? 16 : 8;
    for (int bg = 0; bg < backgrounds_; ++bg) {
        for (int fg = 0; fg < foregrounds; ++fg) {
            if (fg == 0 && bg == 0) {
                continue;
            }
            // The low three bits are reordered and the bright bit is kept: PC colour 12 is 4 + 8,
            // which becomes red (1) + 8 = 9.
            init_pair(pairOf(fg, bg), static_cast<short>(cursesColour[fg & 7] + (fg & 8)),
                      static_cast<short>(cursesColour[bg & 7] + (bg & 8)));
        }
    }
}

CellStyle TerminalColours::textCell(std::uint8_t attr, bool mono) const {
    const CellLook look = cellLook(attr, mono);
    CellStyle style;
    switch (mode_) {
        case Mode::sixteen:
            style.pair = pairOf(look.fg, look.bg);
            break;
        case Mode::eight:
            style.pair = pairOf(look.fg, look.bg);
            // Only eight foregrounds have pairs here, so bold carries the bright bit.
            if ((look.fg & 8) != 0) {
                style.attrs |= A_BOLD;
            }
            break;
        case Mode::none:
            if ((look.fg & 8) != 0) {
                style.attrs |= A_BOLD;
            }
            // Without colours only the contrast is kept: a background brighter than its text is
            // shown in reverse.
            if (luminance(look.bg) > luminance(look.fg)) {
                style.attrs |= A_REVERSE;
            }
            // Attribute 0x11 hides its glyph, while 0x19 has the bright bit and stays visible.
            style.hideGlyph = (look.fg & 7) == look.bg && (look.fg & 8) == 0;
            break;
    }
    if (look.blink) {
        style.attrs |= A_BLINK;
    }
    if (look.underline) {
        style.attrs |= A_UNDERLINE;
    }
    return style;
}

// Both colours are matched to the palette, the background only among those that have pairs. With
// eight colours the foreground is still sought among 16, as bold can show the upper half. Without
// colours the style stays at its defaults.
CellStyle TerminalColours::symbolCell(const Rgb& fgRgb, const Rgb& bgRgb) const {
    int fg = nearestColour(fgRgb, mode_ == Mode::none ? 8 : 16);
    int bg = nearestColour(bgRgb, backgrounds_);
    CellStyle style;
    if (mode_ == Mode::sixteen) {
        style.pair = pairOf(fg, bg);
    } else if (mode_ == Mode::eight) {
        style.pair = pairOf(fg, bg);
        if ((fg & 8) != 0) {
            style.attrs |= A_BOLD;
        }
    }
    return style;
}

}  // namespace machine
