// Keys of the desktop window, as SDL's scancodes (the key's place on the keyboard, whatever the
// desktop's layout), turned into PC key codes as the BIOS gives them for a US keyboard.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/boundary/display.h"

namespace machine {

struct WindowModifiers {
    bool shift = false, ctrl = false, alt = false;
    bool numLock = false, capsLock = false;
};

// Turns key presses into key codes. It keeps one thing between keys: the number typed on the
// keypad while Alt is held, which the BIOS gives as that character when Alt is let go.
class WindowKeys {
  public:
    // A key pressed (scancode as SDL numbers it); nothing for a key without a code; Ctrl-\ is
    // the host's command key, Shift-PgUp the scrollback.
    std::optional<HostInput> press(int scancode, WindowModifiers mods);
    // A key let go: Alt let go after keypad digits gives their character.
    std::optional<HostInput> release(int scancode);

  private:
    int altNumber_ = -1;  // −1: no keypad digit typed under this Alt
};

}  // namespace machine
