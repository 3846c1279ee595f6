#include "machine/devices/hercules.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace machine {

namespace {
// The 80 × 25 text timing the BIOS programs at power-on.
constexpr std::array<std::uint8_t, 18> biosTextTiming = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06,
                                                         0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C};
constexpr std::uint16_t romSegment = 0xF000, romFontOffset = 0xFA6E;
// The card's two graphics pages; page 0 is also the text page.
constexpr std::uint16_t page0Segment = 0xB000, page1Segment = 0xB800;

std::uint64_t cellKey(const std::uint8_t* rows) {
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k << 8 | rows[i];
    return k;
}
}  // namespace

const std::uint8_t* HerculesCard::segment(std::uint16_t seg) const {
    return memory_ + (std::size_t{seg} << 4);
}

HerculesCard::HerculesCard(const std::uint8_t* memory) : memory_(memory), crtc_(biosTextTiming) {}

std::uint8_t HerculesCard::in(std::uint16_t port) {
    // The 6845 lets only the cursor and light-pen registers be read back.
    if ((port & 1) != 0 && port < modePort && index_ >= 14 && index_ < crtc_.size()) {
        return crtc_[index_];
    }
    return 0xFF;
}

void HerculesCard::out(std::uint16_t port, std::uint8_t value) {
    if (port < modePort) {
        // 3B0h … 3B7h: even ports take the index, odd ones the data, as the adapter decodes them.
        if ((port & 1) == 0) {
            index_ = value & 0x1F;
        } else if (index_ < crtc_.size()) {
            crtc_[index_] = value;
        }
    } else if (port == modePort) {
        mode_ = value;
    } else if (port == configPort) {
        config_ = value;
    }
}

bool HerculesCard::graphicsSelected() const {
    return (mode_ & modeGraphics) != 0 && (config_ & allowGraphics) != 0;
}

bool HerculesCard::graphicsTiming() const {
    return crtc_[9] == 3 && crtc_[1] > 0 && crtc_[6] > 0;
}

bool HerculesCard::currentView(ScreenView& view) {
    if ((mode_ & modeDisplayOn) == 0 || (graphicsSelected() && !graphicsTiming())) {
        // No picture: the display is off, or the monitor gets no timing it can show.
        view.kind = ScreenView::Kind::blank;
        view.cursorVisible = false;
        return true;
    }
    if (!graphicsSelected()) {
        // The text page, as the plain adapter shows it.
        view.blinkEnabled = (mode_ & modeBlink) != 0;
        return false;
    }

    // Each character clock of the controller is two bytes, sixteen pixels; a character row is
    // four scan lines, one from each bank.
    const int bytesPerRow = 2 * crtc_[1];
    const int width = 8 * bytesPerRow, height = 4 * crtc_[6];
    const bool page1 = (mode_ & modePage1) != 0 && (config_ & allowPage1) != 0;
    const std::uint8_t* page = segment(page1 ? page1Segment : page0Segment);
    if (width != shownWidth_ || height != shownHeight_ || page1 != shownPage1_ ||
        std::memcmp(page, shown_.data(), pageBytes) != 0) {
        std::memcpy(shown_.data(), page, pageBytes);
        shownWidth_ = width;
        shownHeight_ = height;
        shownPage1_ = page1;
        pixels_.assign(static_cast<std::size_t>(width) * height, 0);
        for (int y = 0; y < height; ++y) {
            // The controller's address wraps within its bank.
            std::size_t bank = static_cast<std::size_t>(y % 4) * bankBytes;
            std::size_t rowStart = static_cast<std::size_t>(y / 4) * bytesPerRow;
            for (int x = 0; x < width; ++x) {
                std::uint8_t byte = shown_[bank + (rowStart + x / 8) % bankBytes];
                pixels_[static_cast<std::size_t>(y) * width + x] =
                    (byte & pixelMask(x)) != 0 ? 1 : 0;
            }
        }
        findGlyphs(width, height);
        ++generation_;
    }
    view.kind = ScreenView::Kind::graphics;
    view.width = width;
    view.height = height;
    view.pixels = pixels_.data();
    view.palette = {};
    view.palette[1] = Rgb{255, 255, 255};
    view.generation = generation_;
    view.cursorVisible = false;
    view.mono = true;
    view.glyphs = glyphs_.data();
    view.glyphColumns = width / 8;
    view.glyphRows = height / 8;
    view.glyphHeight = 8;
    return true;
}

void HerculesCard::findGlyphs(int width, int height) {
    // The page is the program's own: what it drew with the BIOS ROM's 8 × 8 glyphs is known
    // only by its pixels, in cells on the 8-pixel grid.
    std::unordered_map<std::uint64_t, std::uint8_t> byPattern;
    const std::uint8_t* rom = segment(romSegment) + romFontOffset;
    for (int code = 0x21; code < 0x7F; ++code) {
        std::uint64_t k = cellKey(rom + 8 * code);
        if (k != 0) byPattern.emplace(k, static_cast<std::uint8_t>(code));
    }
    const int columns = width / 8, rows = height / 8;
    glyphs_.assign(static_cast<std::size_t>(columns) * rows, 0);
    std::array<std::uint8_t, 8> cell{};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            for (int k = 0; k < 8; ++k) {
                const std::uint8_t* px =
                    pixels_.data() + static_cast<std::size_t>(8 * r + k) * width + 8 * c;
                std::uint8_t bits = 0;
                for (int x = 0; x < 8; ++x) bits = static_cast<std::uint8_t>(bits << 1 | px[x]);
                cell[static_cast<std::size_t>(k)] = bits;
            }
            auto it = byPattern.find(cellKey(cell.data()));
            if (it != byPattern.end()) {
                glyphs_[static_cast<std::size_t>(r) * columns + c] =
                    static_cast<std::uint16_t>(ScreenView::glyphMark | 1 << 8 | it->second);
            }
        }
    }
}

}  // namespace machine
