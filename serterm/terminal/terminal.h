// The terminal: typed keys go out through the selected port, received bytes come onto the
// screen through the console, until F2.
#pragma once

#include <array>
#include <cstdint>

namespace serterm {

// One batch of received bytes and the NUL behind it.
extern std::array<std::uint8_t, 1024> terminalText;

inline constexpr const char* terminalTitle = "Terminal Emulator Version 1.0\n";

int runTerminal();

}  // namespace serterm
