// The video adapter's state as the BIOS keeps it, and the text page as DOS leaves it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace machine {

class Scrollback;

struct VideoState {
    std::uint8_t mode = 0x03;
    std::uint8_t cursorRow = 0, cursorColumn = 0;
    std::uint16_t cursorShape = 0x0607;
    // Mode 12h: 640 × 480, one palette index a pixel.
    static constexpr int vgaWidth = 640, vgaHeight = 480;
    std::vector<std::uint8_t> vgaPixels;
    std::uint64_t vgaGeneration = 0;
    // Which character the BIOS drew last in each 8 × 16 cell of mode 12h (see ScreenView).
    static constexpr int vgaTextColumns = 80, vgaTextRows = 30;
    std::array<std::uint16_t, vgaTextColumns * vgaTextRows> vgaGlyphs{};
    // Where the rows a scroll of the whole text page moves off its top are kept, or null.
    Scrollback* scrollback = nullptr;
};

// The text page as DOS leaves it: blank, light grey on black, over the adapter's whole memory.
void blankTextPage(std::uint8_t* page);
// Moves the shown text page's rows up by one; the new bottom row is blank in attribute. The row
// that goes is kept in the video state's scrollback.
void scrollTextPageUp(VideoState& video, std::uint8_t* page, std::uint8_t attribute);

}  // namespace machine
