// Asks the user's terminal what it can show, before the screen is taken.
#pragma once

#include <string>

#include "machine/boundary/config.h"
#include "machine/host/terminal/graphics_painter.h"

namespace machine {

// What the terminal said of pixel graphics.
struct GraphicsAnswer {
    bool answered = false;  // it answered within the time
    bool shows = false;     // it shows the graphics asked about
    // Sixel: the largest image the terminal takes, in pixels, as XTSMGRAPHICS reports it; 0 where
    // it does not say.
    int maxWidth = 0, maxHeight = 0;
};

// Asks the terminal on fdIn / fdOut, within limitMs, whether it shows output's pixel graphics
// (sixel in its device attributes, kitty to a graphics query) and, for sixel, the size of its
// graphics area. A terminal that does not answer at all counts as one that cannot.
GraphicsAnswer askGraphics(GraphicsOutput output, int fdIn, int fdOut, int limitMs);
inline bool terminalAnswersGraphics(GraphicsOutput output, int fdIn, int fdOut, int limitMs) {
    return askGraphics(output, fdIn, fdOut, limitMs).shows;
}

// How the charts reach this terminal: the output, the largest image for pixel output, and, where
// symbols stand in for the pixels asked for (chosen by hand or picked from the environment),
// why, in a few words for the hint row.
struct GraphicsChoice {
    GraphicsOutput output = GraphicsOutput::symbols;
    PixelLimits limits;
    std::string why;
};
GraphicsChoice chooseGraphics(GraphicsOutput wanted, int fdIn, int fdOut, int limitMs);

}  // namespace machine
