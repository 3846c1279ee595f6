// The text page's geometry: 80 × 25 cells, each a character byte then an attribute byte, in an
// adapter memory of 4 KB (2048 cells, more than the page shows).
// Not "rows" and "columns": the terminal library (term.h) has a macro of the second name.
#pragma once

#include <cstddef>

namespace machine::text {

inline constexpr int rowCount = 25;
inline constexpr int columnCount = 80;
inline constexpr int bytesPerCell = 2;
inline constexpr int bytesPerRow = columnCount * bytesPerCell;
inline constexpr int pageCells = rowCount * columnCount;
inline constexpr std::size_t pageBytes = static_cast<std::size_t>(pageCells) * bytesPerCell;
inline constexpr int memoryCells = 2048;

// Where the cell at row, column starts on the page.
constexpr int cellAt(int row, int column) {
    return row * bytesPerRow + column * bytesPerCell;
}

}  // namespace machine::text
