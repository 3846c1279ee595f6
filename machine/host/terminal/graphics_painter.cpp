/*
 * Picks the painter for a graphics page: the wanted output is resolved against an environment
 * first, and the two shorter overloads pass in this process's own.
 */
#include "machine/host/terminal/graphics_painter.h"

#include "machine/host/terminal/graphics_pixels.h"
#include "machine/host/terminal/graphics_symbols.h"
#include "machine/host/terminal/graphics_terminal.h"

namespace machine {

std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output,
                                                     const std::vector<std::string>& environment,
                                                     PixelLimits limits) {
    switch (resolveGraphicsOutput(output, environment)) {
        case GraphicsOutput::sixel:
            return makePixelPainter(false, environment, limits);
        case GraphicsOutput::kitty:
            return makePixelPainter(true, environment, limits);
        // Whatever resolves to neither sixel nor kitty gets symbols, so the caller never receives
        // a null painter.
        default:
            return makeSymbolPainter();
    }
}

std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output) {
    // The limits default to 0 here, so only the terminal's cells bound a pixel image.
    return makeGraphicsPainter(output, processEnvironment());
}

std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output, PixelLimits limits) {
    return makeGraphicsPainter(output, processEnvironment(), limits);
}

}  // namespace machine
