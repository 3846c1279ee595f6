// Turns a graphics page into something a terminal can show: block or braille symbols drawn cell
// by cell, or sixel / kitty pixel output written past the text layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"

namespace machine {

struct SymbolCell {
    char32_t glyph = U' ';
    Rgb fg{}, bg{};
};

// A rectangle of terminal cells: columns [col, col + cols), rows [row, row + rows).
struct CellRect {
    int col = 0, row = 0, cols = 0, rows = 0;
};

struct PaintedPage {
    // Symbols: rows × cols cells, row after row (empty when pixels is used). Always the whole
    // page, whatever changed.
    std::vector<SymbolCell> cells;
    // Symbols: the cells that differ from the page painted before (the whole page when there
    // was none, or its size or palette differed); empty when nothing changed.
    std::vector<CellRect> changed;
    // Pixel output: escape bytes to write at the top-left cell (empty for symbols).
    std::string pixels;
};

class GraphicsPainter {
  public:
    virtual ~GraphicsPainter() = default;
    // Scales the page to cols × rows terminal cells; a lit pixel is never lost in the scaling.
    // The symbol painter keeps the page it painted last and paints again only the cells whose
    // pixels changed since; the cells come out the same as a paint of the whole page.
    virtual PaintedPage paint(const ScreenView& view, int cols, int rows) = 0;
    // Whether the output is pixels (sixel, kitty) rather than symbols.
    virtual bool pixelOutput() const = 0;
    // Why the last paint drew symbols where pixels were asked for (the image did not fit the
    // terminal's graphics area), in a few words for the hint row; empty otherwise.
    virtual std::string note() const { return {}; }
};

// The largest image the terminal takes, in pixels; 0 where it sets no limit but its cells.
struct PixelLimits {
    int maxWidth = 0, maxHeight = 0;
};

// The painter for the chosen output; automatic picks sixel or kitty from the environment where
// the terminal supports them, symbols elsewhere.
std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output);

// The same, for the terminal the environment describes ("NAME=value" entries), and the output
// that automatic picks for it.
std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output,
                                                     const std::vector<std::string>& environment,
                                                     PixelLimits limits = {});
// For this process's terminal, with the limits it answered.
std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output, PixelLimits limits);
GraphicsOutput resolveGraphicsOutput(GraphicsOutput wanted,
                                     const std::vector<std::string>& environment);

}  // namespace machine
