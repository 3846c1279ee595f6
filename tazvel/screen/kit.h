// The text screen kit every screen of tazvel is built from. Windows, bars and blank screens are
// plain stores into the text page; only messages go through the cursor and teletype services.
#pragma once

#include <cstdint>
#include <string_view>

#include "tazvel/settings/settings_block.h"

namespace tazvel {

// The text page in use: B000h when the equipment word's video bits are 11b, else B800h.
std::uint16_t videoSegment();
void clearScreen(std::uint8_t attribute);
// attribute 0: the template holds character and attribute pairs; otherwise characters only,
// each cell taking the given attribute.
void drawWindow(const std::uint8_t* tmpl, std::uint8_t top, std::uint8_t left, std::uint8_t width,
                std::uint8_t height, std::uint8_t attribute);
void saveWindow(std::uint8_t* buffer, std::uint8_t top, std::uint8_t left, std::uint8_t width,
                std::uint8_t height);
void paintBar(std::uint8_t row, std::uint8_t column, std::uint8_t width, std::uint8_t attribute);
// Writes the text up to its first "$" (never past the view) with the teletype.
void putMessage(std::uint8_t row, std::uint8_t column, std::string_view text, std::uint8_t colour);
void showCursor(std::uint8_t on);
std::uint16_t waitKey();

template <std::size_t W>
void shiftEntry(std::uint8_t row, std::uint8_t firstColumn, ShiftField<W>& field);

// The untemplated core of shiftEntry: width characters of text, shown from firstColumn on.
void shiftEntryInto(std::uint8_t row, std::uint8_t firstColumn, std::uint8_t* text,
                    std::uint8_t width);

template <std::size_t W>
void shiftEntry(std::uint8_t row, std::uint8_t firstColumn, ShiftField<W>& field) {
    // The width byte comes from the file; the field itself has room for W characters.
    std::uint8_t width = field.width >= 1 && field.width <= W ? field.width : W;
    shiftEntryInto(row, firstColumn, field.text, width);
}

}  // namespace tazvel
