// Snapshots of the screen: NAME.txt (the 25 rows of the text page as UTF-8), NAME.attr (25 rows
// of 80 attribute bytes in hex) and NAME.png (the screen as the adapter shows it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/boundary/display.h"

namespace machine {

std::string textPageUtf8(const std::uint8_t* page);
std::string textPageAttributes(const std::uint8_t* page);
// The text rows down to the cursor as UTF-8, trailing blanks cut: what a program that ended by
// itself leaves on the terminal it was started from, as DOS leaves a program's last words.
std::string lastWords(const ScreenView& view);
void writePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb, int width,
              int height);

}  // namespace machine
