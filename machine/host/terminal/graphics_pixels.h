// Sixel or kitty graphics: the page as pixels, written past the text layer at the top-left cell,
// within the terminal's cells and graphics area and above its last row, so that the image never
// scrolls the screen; symbols where the page cannot fit there.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/host/terminal/graphics_painter.h"

namespace machine {

// kitty: the kitty graphics protocol, else sixels; for the terminal the environment describes,
// whose images are at most limits.
std::unique_ptr<GraphicsPainter> makePixelPainter(bool kitty,
                                                  const std::vector<std::string>& environment,
                                                  PixelLimits limits);

// The terminal cells an image of the page takes in a terminal of cols × rows cells of
// cellW × cellH pixels whose images are at most limits: never the last row, and for sixels
// (drawn in bands of 6 pixels) the image's last band ending above it. {0, 0} where the page
// would be shrunk to less than a quarter of its width or height: it cannot fit.
std::pair<int, int> imageCells(const ScreenView& view, int cols, int rows, int cellW, int cellH,
                               PixelLimits limits, bool sixel);

}  // namespace machine
