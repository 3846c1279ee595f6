#include "serterm/terminal/terminal.h"

#include "machine/services.h"
#include "serterm/flow/state.h"
#include "serterm/uart/driver.h"

namespace serterm {

std::array<std::uint8_t, 1024> terminalText{};

void showTerminalScreen() {
    clearWindow(wholeScreenTopLeft, wholeScreenBottomRight);
    moveCursor(0, 0);
    pc::consolePrintf("%s", terminalTitle);
}

bool showReceived() {
    // Printed as text: control bytes and ANSI sequences from the far end act through the
    // console, and a NUL ends the batch's output.
    if (readReceived(terminalText.data(), terminalText.size()) == 0) return false;
    pc::consolePrintf("%s", reinterpret_cast<const char*>(terminalText.data()));
    return true;
}

int runTerminal() {
    showTerminalScreen();
    while (true) {
        if (pc::keyAvailable()) {
            const std::uint16_t key = pc::readKey();
            if (key == pc::key::f2) return -1;
            // Keys without a character (the arrows, the function keys) send 00h.
            sendByte(static_cast<std::uint8_t>(key & 0xFF));
        }
        showReceived();
    }
}

}  // namespace serterm
