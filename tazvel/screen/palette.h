// The attributes tazvel's screens share: the selection bar of every menu and the setup dialogs.
// A screen's own window colour stays beside the screen.
#pragma once

#include <cstdint>

namespace tazvel::palette {

inline constexpr std::uint8_t bar = 0x70;     // black on light grey
inline constexpr std::uint8_t dialog = 0x6B;  // light cyan on brown

}  // namespace tazvel::palette
