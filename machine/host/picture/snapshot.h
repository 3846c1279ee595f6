// Snapshots of the screen: NAME.txt (the 25 rows of the text page as UTF-8), NAME.attr (25 rows
// of 80 attribute bytes in hex) and NAME.png (the screen as the adapter shows it). On a graphics
// page, which hides the text page, NAME.txt holds the characters the page still shows as drawn,
// in its text grid (30 rows of 80 in mode 12h, 43 of 90 on the Hercules page), and NAME.attr
// their colours (the palette index on black, 00 where there is none).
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
// The snapshot of one moment: NAME.txt, NAME.attr and NAME.png of base; throws StartupError
// naming a file that cannot be written.
void writeSnapshot(const std::filesystem::path& base, const ScreenView& view,
                   const std::uint8_t* textPage);
void writePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb, int width,
              int height);

// The snapshots as the board's snapshot writer.
class PngSnapshots : public SnapshotWriter {
  public:
    void write(const std::filesystem::path& base, const ScreenView& view,
               const std::uint8_t* textPage) override {
        writeSnapshot(base, view, textPage);
    }
};

}  // namespace machine
