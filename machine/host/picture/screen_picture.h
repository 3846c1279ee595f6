// The picture the adapter sends to its monitor, pixel for pixel: text in the adapter's own
// character cells (9 × 16 on the VGA, 9 × 14 on the monochrome adapter), graphics pages at their
// own resolution. The window and the snapshots both draw with it, so they never disagree.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/boundary/display.h"

namespace machine {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // three bytes a pixel, row after row
};

// Which half of its period each blinking thing is in: the blinking cells' characters and the
// cursor show in the "on" half.
struct BlinkPhase {
    bool textOn = true;
    bool cursorOn = true;
    bool operator==(const BlinkPhase&) const = default;
};

// The adapters blink text at about 1.9 Hz (32 frames on, 32 off at 60 Hz) and the cursor twice
// as fast; the phase at a moment, in milliseconds of any steady clock.
BlinkPhase blinkPhaseAt(std::int64_t milliseconds);
// Milliseconds from that moment to the next change of either phase.
std::int64_t nextBlinkChange(std::int64_t milliseconds);

// Draws view into picture (reusing its buffer); snapshots use the "on" phases.
void renderPicture(const ScreenView& view, BlinkPhase phase, Picture& picture);
// A box of picture pixels, [x0, x1) × [y0, y1); empty when x0 ≥ x1.
struct CellBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
};
// Draws again, into a picture of view drawn in another phase, only the cells the phase changes
// (the blinking cells and the cursor's); answers the box they cover.
CellBox renderBlinkingCells(const ScreenView& view, BlinkPhase phase, Picture& picture);
// Whether anything in view changes with the blink phase: the cursor, or a blinking cell.
bool viewBlinks(const ScreenView& view);

// The scan lines the cursor covers in a text cell of cellHeight lines: the shape the BIOS set,
// as the VGA's cursor emulation turns the CGA's 8-line shapes into its 16-line cells. Bit r of
// the answer is scan line r.
std::uint32_t cursorLines(std::uint8_t start, std::uint8_t end, int cellHeight, bool emulate);

// The size the monitor shows a picture of width × height at: its 4:3 shape, or square pixels.
struct ShownSize {
    int width = 0, height = 0;
};
ShownSize shownSize(int width, int height, bool squarePixels);

}  // namespace machine
