// Scaling a graphics page to the terminal's cells or pixels without losing a lit pixel.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/boundary/display.h"

namespace machine {

// The source pixels [first, last) that target pixel i of target takes from source of them.
std::pair<int, int> span(int i, int target, int source);

// Shrinks (or stretches) an indexed page to width × height, of which it gives the window of
// columns [x0, x1) and rows [y0, y1); each target pixel takes the brightest pixel of the source
// box it covers, so a single lit pixel always survives.
std::vector<std::uint8_t> boxMax(const ScreenView& view, int width, int height, int x0, int x1,
                                 int y0, int y1);
std::vector<std::uint8_t> boxMax(const ScreenView& view, int width, int height);

// Palette indices as three bytes a pixel.
std::vector<std::uint8_t> toRgb(const std::vector<std::uint8_t>& indexed, const ScreenView& view);

bool samePalette(const std::array<Rgb, 16>& a, const std::array<Rgb, 16>& b);

}  // namespace machine
