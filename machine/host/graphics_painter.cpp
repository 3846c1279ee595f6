/*
 * Shrinks a page of pixels to a grid of coloured text cells: a cell becomes a full block in the
 * colour of the first non-zero pixel found in the area it covers, or a blank. The factory at the
 * end hands out this painter whatever output it is asked for.
 */
#include "machine/host/graphics_painter.h"

namespace machine {

namespace {

// Until the chafa painter lands: one cell per block of pixels, lit when any pixel in it is.
class BlockPainter : public GraphicsPainter {
  public:
    PaintedPage paint(const ScreenView& view, int cols, int rows) override {
        PaintedPage page;
        page.cells.resize(static_cast<std::size_t>(cols) * rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // Multiplying before dividing makes the blocks tile the view without gaps or
                // overlaps: with 320 pixels over 80 columns, cell 1 covers pixels 4 to 7. With
                // more columns than pixels some blocks are empty and their cells stay blank.
                int x0 = c * view.width / cols, x1 = (c + 1) * view.width / cols;
                int y0 = r * view.height / rows, y1 = (r + 1) * view.height / rows;
                int lit = 0;
                for (int y = y0; y < y1 && lit == 0; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        int p = view.pixels[y * view.width + x];
                        if (p != 0) {
                            lit = p;
                            break;
                        }
                    }
                }
                SymbolCell& cell = page.cells[static_cast<std::size_t>(r) * cols + c];
                cell.glyph = lit != 0 ? U'█' : U' ';
                cell.fg = view.palette[lit & 15];
            }
        }
        return page;
    }
    bool pixelOutput() const override { return false; }
};

}  // namespace

std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput) {
    return std::make_unique<BlockPainter>();
}

}  // namespace machine
