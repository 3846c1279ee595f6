// The terminal: typed keys go out through the selected port, received bytes come onto the
// screen through the console, until F2.
#pragma once

#include <array>
#include <cstdint>

namespace serterm {

// One batch of received bytes and the NUL behind it.
extern std::array<std::uint8_t, 1024> terminalText;

inline constexpr const char* terminalTitle = "Terminal Emulator Version 1.0\n";

// The empty screen with the title, the cursor below it.
void showTerminalScreen();
// One batch of the bytes waiting on the selected port onto the screen; false when none waits.
bool showReceived();
// The screen, then typed keys out and received bytes in until F2.
int runTerminal();

}  // namespace serterm
