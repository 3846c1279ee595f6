// The Hercules card's display controller settings and how the monochrome chart loads them.
#pragma once

#include <array>
#include <cstdint>

namespace tazvel {

// R0 … R11 of the 6845 display controller.
using CrtcSet = std::array<std::uint8_t, 12>;

extern const CrtcSet graphicsCrtcSet;  // 720 × 348 graphics
extern const CrtcSet textCrtcSet;      // 80 × 25 text

inline constexpr std::uint16_t configSwitchPort = 0x3BF;
inline constexpr std::uint16_t modeControlPort = 0x3B8;
inline constexpr std::uint16_t crtcPort = 0x3B4;  // index; the data port is the next one

// Allows graphics and the second page, turns the display off (in graphics), then writes the
// twelve registers in order, each as one word: register number low, value high. The display is
// left off; the caller switches it on with its next mode control write.
void loadCrtcSet(const CrtcSet& set);

}  // namespace tazvel
