#include "machine/devices/hercules.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {
// The 80 × 25 text timing the BIOS programs at power-on.
constexpr std::array<std::uint8_t, 18> biosTextTiming = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06,
                                                         0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C};
// The card's two graphics pages; page 0 is also the text page.
constexpr std::uint16_t page0Segment = 0xB000, page1Segment = 0xB800;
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
    // The program draws its own text: nothing records which characters stand where, so the
    // display reads them from the pixels, on the ROM font's 8 × 8 grid.
    view.glyphs = nullptr;
    view.glyphColumns = width / 8;
    view.glyphRows = height / 8;
    view.glyphHeight = 8;
    return true;
}

}  // namespace machine
