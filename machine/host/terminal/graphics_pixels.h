// Sixel or kitty graphics: the page as pixels, written past the text layer at the top-left cell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/host/terminal/graphics_painter.h"

namespace machine {

// kitty: the kitty graphics protocol, else sixels; for the terminal the environment describes.
std::unique_ptr<GraphicsPainter> makePixelPainter(bool kitty,
                                                  const std::vector<std::string>& environment);

}  // namespace machine
