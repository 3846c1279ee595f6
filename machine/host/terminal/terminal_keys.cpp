#include "machine/host/terminal/terminal_keys.h"

#include <curses.h>

#include <array>

#include "machine/common/keys.h"
#include "machine/host/picture/cp437.h"

namespace machine {

namespace {

HostInput key(std::uint16_t code) {
    return HostInput{HostInput::Kind::key, code};
}

std::optional<HostInput> named(const char* name) {
    if (auto code = keyByName(name)) {
        return key(*code);
    }
    return std::nullopt;
}

struct FunctionKey {
    int curses;
    const char* name;
};

// Keypad keys of the terminal: the keypad's own codes (A1 … C3) as the PC's keypad in its
// cursor layer. F11 and F12 (and shifted, the terminal's F23 and F24) are keys of the enhanced
// keyboard that the PC's basic keyboard service does not return: they are not given.
constexpr std::array<FunctionKey, 19> functionKeys = {{
    {KEY_UP, "Up"},
    {KEY_DOWN, "Down"},
    {KEY_LEFT, "Left"},
    {KEY_RIGHT, "Right"},
    {KEY_HOME, "Home"},
    {KEY_END, "End"},
    {KEY_PPAGE, "PgUp"},
    {KEY_NPAGE, "PgDn"},
    {KEY_IC, "Ins"},
    {KEY_DC, "Del"},
    {KEY_BACKSPACE, "Backspace"},
    {KEY_ENTER, "Enter"},
    {KEY_A1, "Home"},
    {KEY_A3, "PgUp"},
    {KEY_C1, "End"},
    {KEY_C3, "PgDn"},
    {KEY_FIND, "Home"},
    {KEY_SELECT, "End"},
    {KEY_BEG, "Home"},
}};

}  // namespace

std::optional<HostInput> translateTerminalKey(bool keyCode, std::uint32_t value) {
    if (keyCode) {
        const int k = static_cast<int>(value);
        for (const FunctionKey& f : functionKeys) {
            if (f.curses == k) {
                return named(f.name);
            }
        }
        if (k >= KEY_F(1) && k <= KEY_F(10)) {
            return key(static_cast<std::uint16_t>((0x3B + k - KEY_F(1)) << 8));
        }
        // Shifted F1…F10: the terminal's F13…F22.
        if (k >= KEY_F(13) && k <= KEY_F(22)) {
            return key(static_cast<std::uint16_t>((0x54 + k - KEY_F(13)) << 8));
        }
        if (k == KEY_BTAB) {
            return key(0x0F00);  // Shift-Tab
        }
        if (k == KEY_SPREVIOUS) {
            return HostInput{HostInput::Kind::scrollBack, 0x4900};  // Shift-PgUp
        }
        if (k == KEY_SNEXT) {
            return named("PgDn");  // the PC gives Shift-PgDn as PgDn
        }
        return std::nullopt;
    }
    if (value == terminalCommandByte) {
        return HostInput{HostInput::Kind::command, 0};
    }
    switch (value) {
        case '\r':  // Enter (the terminal's CR is not turned into LF: a LF is Ctrl-J)
            return named("Enter");
        case 0x7F:  // the terminal's Backspace is DEL on most keyboards, ^H on some
            return named("Backspace");
        case 0x00:  // Ctrl-Space, Ctrl-@: the PC's Ctrl-2
            return key(0x0300);
        case 0x1D:  // Ctrl-]
            return key(0x1B1D);
        case 0x1E:  // Ctrl-^
            return key(0x071E);
        case 0x1F:  // Ctrl-_
            return key(0x0C1F);
        default:
            break;
    }
    if (value < 0x80) {
        if (auto code = keyForChar(static_cast<unsigned char>(value))) {
            return key(*code);
        }
        return std::nullopt;
    }
    // A character the US keyboard has no key for is typed as the PC does it with Alt and the
    // keypad: scan code 0 and its code page 437 byte.
    int byte = unicodeToCp437(static_cast<char32_t>(value));
    if (byte < 0x80) {
        return std::nullopt;
    }
    return key(static_cast<std::uint16_t>(byte));
}

std::optional<HostInput> translateAltKey(std::uint32_t value) {
    if (value >= '1' && value <= '9') {
        return key(static_cast<std::uint16_t>((0x78 + value - '1') << 8));  // Alt-1 … Alt-9
    }
    if (value == '0') {
        return key(0x8100);
    }
    const bool letter = (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z');
    if (!letter) {
        return std::nullopt;
    }
    // Shift does not change an Alt letter's code: the letter key's scan code and character 0.
    auto code = keyForChar(static_cast<unsigned char>(value | 0x20));
    return key(static_cast<std::uint16_t>(*code & 0xFF00));
}

}  // namespace machine
