// The Hercules graphics card on the monochrome adapter: the configuration switch, the mode
// control, the 6845 display controller and its 32 KB page at B000h, which text and graphics
// share. It decides what the monochrome monitor shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/boundary/display.h"
#include "machine/devices/port_device.h"

namespace machine {

class HerculesCard : public PortDevice, public Device, public ViewSource {
  public:
    std::string deviceName() const override { return "the Hercules card"; }
    static constexpr std::uint16_t indexPort = 0x3B4, dataPort = 0x3B5;
    static constexpr std::uint16_t modePort = 0x3B8, configPort = 0x3BF;
    static constexpr std::size_t pageBytes = 0x8000;  // four banks of 8 KB
    static constexpr std::size_t bankBytes = 0x2000;

    // Mode control bits.
    static constexpr std::uint8_t modeGraphics = 0x02, modeDisplayOn = 0x08, modeBlink = 0x20,
                                  modePage1 = 0x80;
    // Configuration switch bits.
    static constexpr std::uint8_t allowGraphics = 0x01, allowPage1 = 0x02;

    // memory: the PC's first megabyte, where the card's pages and the BIOS ROM font are.
    explicit HerculesCard(const std::uint8_t* memory);

    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    bool currentView(ScreenView& view) override;

    std::uint8_t modeControl() const { return mode_; }
    std::uint8_t configSwitch() const { return config_; }
    std::uint8_t crtcRegister(int r) const { return crtc_[static_cast<std::size_t>(r)]; }

    // Byte offset in the page and bit mask of pixel (x, y) of a page 2 × r1 bytes wide.
    static std::size_t pixelOffset(int x, int y, int bytesPerRow = 90) {
        return static_cast<std::size_t>(y % 4) * bankBytes +
               static_cast<std::size_t>(y / 4) * bytesPerRow + static_cast<std::size_t>(x / 8);
    }
    static std::uint8_t pixelMask(int x) { return static_cast<std::uint8_t>(0x80 >> (x % 8)); }

  private:
    bool graphicsSelected() const;
    // The controller holds a graphics timing: four scan lines a character row (one a bank),
    // with something displayed.
    bool graphicsTiming() const;

    const std::uint8_t* segment(std::uint16_t seg) const;
    const std::uint8_t* memory_;
    std::uint8_t config_ = 0;
    std::uint8_t mode_ = 0x29;  // as the BIOS leaves the adapter: text, display on, blinking
    std::uint8_t index_ = 0;
    std::array<std::uint8_t, 18> crtc_;
    // The last page turned into pixels, to tell whether it changed.
    std::array<std::uint8_t, pageBytes> shown_{};
    int shownWidth_ = 0, shownHeight_ = 0;
    bool shownPage1_ = false;
    std::vector<std::uint8_t> pixels_;
    std::uint64_t generation_ = 0;
};

}  // namespace machine
