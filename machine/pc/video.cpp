/*
 * Clears the text page and scrolls it up in place, each cell being a character byte followed by
 * its attribute.
 */
#include "machine/pc/video.h"

#include <algorithm>

#include "machine/boundary/text_page.h"
#include "machine/pc/scrollback.h"

namespace machine {

void blankTextPage(std::uint8_t* page) {
    for (int i = 0; i < text::memoryCells; ++i) {
        page[text::bytesPerCell * i] = 0x20;
        page[text::bytesPerCell * i + 1] = 0x07;
    }
}

void scrollTextPageUp(VideoState& video, std::uint8_t* page, std::uint8_t attribute) {
    // Must come before the copy, which overwrites the top row.
    if (video.scrollback != nullptr) video.scrollback->keep(page);
    // The ranges overlap; copying forwards works because the destination starts first.
    std::copy(page + text::bytesPerRow, page + text::pageBytes, page);
    for (int c = 0; c < text::columnCount; ++c) {
        page[text::cellAt(text::rowCount - 1, c)] = 0x20;
        page[text::cellAt(text::rowCount - 1, c) + 1] = attribute;
    }
}

}  // namespace machine
