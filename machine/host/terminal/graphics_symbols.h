// Symbols: each terminal cell a braille pattern (2 × 4 dots) or a block in two colours, and the
// characters the page still shows as drawn as themselves.
#pragma once

#include <memory>

#include "machine/host/terminal/graphics_painter.h"

namespace machine {

std::unique_ptr<GraphicsPainter> makeSymbolPainter();

}  // namespace machine
