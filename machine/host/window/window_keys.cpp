/*
 * Turns a pressed key and its modifiers into one 16-bit key code, by arithmetic where the keys run
 * in sequence and by table elsewhere. A press first passes the checks for the host's own keys and
 * for digits typed under Alt; what is left goes to the lookup, where 0 means that nothing is
 * reported. The typed number is the one state kept between calls: presses build it up and letting
 * go of Alt delivers and clears it. Both calls must therefore go to the same object, in the order
 * the keys moved.
 */
#include "machine/host/window/window_keys.h"

#include <SDL2/SDL_scancode.h>

#include <algorithm>
#include <array>

namespace machine {

namespace {

// What the BIOS answers for a key alone, with Shift, with Ctrl and with Alt; 0 for none.
struct KeyCodes {
    SDL_Scancode scancode;
    // The high byte is the scan code and the low byte the character: 0x0C2D is scan 0x0C with "-",
    // while 0x8200 carries no character.
    std::uint16_t plain, shift, ctrl, alt;
};

// Every key but the letters, the digit row and the keypad's digits, whose codes follow rules.
constexpr std::array<KeyCodes, 43> fixedKeys = {{
    {SDL_SCANCODE_MINUS, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {SDL_SCANCODE_EQUALS, 0x0D3D, 0x0D2B, 0, 0x8300},
    {SDL_SCANCODE_BACKSPACE, 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {SDL_SCANCODE_TAB, 0x0F09, 0x0F00, 0x9400, 0xA500},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
    {SDL_SCANCODE_RETURN, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    {SDL_SCANCODE_SEMICOLON, 0x273B, 0x273A, 0, 0x2700},
    {SDL_SCANCODE_APOSTROPHE, 0x2827, 0x2822, 0, 0x2800},
    {SDL_SCANCODE_GRAVE, 0x2960, 0x297E, 0, 0x2900},
    {SDL_SCANCODE_BACKSLASH, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    {SDL_SCANCODE_COMMA, 0x332C, 0x333C, 0, 0x3300},
    {SDL_SCANCODE_PERIOD, 0x342E, 0x343E, 0, 0x3400},
    {SDL_SCANCODE_SLASH, 0x352F, 0x353F, 0, 0x3500},
    {SDL_SCANCODE_SPACE, 0x3920, 0x3920, 0x3920, 0x3920},
    {SDL_SCANCODE_ESCAPE, 0x011B, 0x011B, 0x011B, 0x0100},
    {SDL_SCANCODE_F11, 0x8500, 0x8700, 0x8900, 0x8B00},
    {SDL_SCANCODE_F12, 0x8600, 0x8800, 0x8A00, 0x8C00},
    // The grey cursor keys, as the keypad's cursor layer.
    {SDL_SCANCODE_INSERT, 0x5200, 0x5200, 0x9200, 0xA200},
    {SDL_SCANCODE_DELETE, 0x5300, 0x5300, 0x9300, 0xA300},
    {SDL_SCANCODE_HOME, 0x4700, 0x4700, 0x7700, 0x9700},
    {SDL_SCANCODE_END, 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {SDL_SCANCODE_PAGEUP, 0x4900, 0x4900, 0x8400, 0x9900},
    {SDL_SCANCODE_PAGEDOWN, 0x5100, 0x5100, 0x7600, 0xA100},
    {SDL_SCANCODE_UP, 0x4800, 0x4800, 0x8D00, 0x9800},
    {SDL_SCANCODE_DOWN, 0x5000, 0x5000, 0x9100, 0xA000},
    {SDL_SCANCODE_LEFT, 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {SDL_SCANCODE_RIGHT, 0x4D00, 0x4D00, 0x7400, 0x9D00},
    // The keypad's operators and Enter.
    {SDL_SCANCODE_KP_DIVIDE, 0x352F, 0x352F, 0x9500, 0xA400},
    {SDL_SCANCODE_KP_MULTIPLY, 0x372A, 0x372A, 0x9600, 0x3700},
    {SDL_SCANCODE_KP_MINUS, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {SDL_SCANCODE_KP_PLUS, 0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    {SDL_SCANCODE_KP_ENTER, 0x1C0D, 0x1C0D, 0x1C0A, 0xA600},
    // The keypad's digits in their cursor layer (NumLock off); with NumLock they type digits.
    {SDL_SCANCODE_KP_7, 0x4700, 0x4737, 0x7700, 0},
    {SDL_SCANCODE_KP_8, 0x4800, 0x4838, 0x8D00, 0},
    {SDL_SCANCODE_KP_9, 0x4900, 0x4939, 0x8400, 0},
    {SDL_SCANCODE_KP_4, 0x4B00, 0x4B34, 0x7300, 0},
    {SDL_SCANCODE_KP_5, 0, 0x4C35, 0x8F00, 0},
    {SDL_SCANCODE_KP_6, 0x4D00, 0x4D36, 0x7400, 0},
    {SDL_SCANCODE_KP_1, 0x4F00, 0x4F31, 0x7500, 0},
    {SDL_SCANCODE_KP_2, 0x5000, 0x5032, 0x9100, 0},
    {SDL_SCANCODE_KP_3, 0x5100, 0x5133, 0x7600, 0},
}};

// The Alt column is 0 because digits typed under Alt alone are collected by press before any
// lookup.
constexpr std::array<KeyCodes, 2> keypadLast = {{
    {SDL_SCANCODE_KP_0, 0x5200, 0x5230, 0x9200, 0},
    {SDL_SCANCODE_KP_PERIOD, 0x5300, 0x532E, 0x9300, 0},
}};

// The letters in scancode order (SDL numbers them A … Z) and the PC scan code of each.
constexpr std::array<std::uint8_t, 26> letterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Indexed by distance from the 1 key, so the 0 key comes last: index 0 gives "!", index 9 gives
// ")".
constexpr const char* digitShifted = "!@#$%^&*()";

// The character must fit in eight bits, or it would spill into the scan code: 0x1E and "a" (0x61)
// give 0x1E61.
std::uint16_t code(int scan, int ch) {
    return static_cast<std::uint16_t>(scan << 8 | ch);
}

// The keypad digit of a scancode, or −1.
int keypadDigit(int sc) {
    // SDL numbers the keypad's 0 after its 9, so it falls outside the run below and is tested by
    // itself.
    if (sc == SDL_SCANCODE_KP_0) return 0;
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return sc - SDL_SCANCODE_KP_1 + 1;
    return -1;
}

// Where several modifiers are held, Alt wins over Ctrl and Ctrl over Shift, in every branch.
std::uint16_t lookUp(int sc, WindowModifiers m) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        const int i = sc - SDL_SCANCODE_A, scan = letterScan[static_cast<std::size_t>(i)];
        if (m.alt) return code(scan, 0);
        // Control characters count from 1: Ctrl-C has i = 2 and scan 0x2E, so 0x2E03.
        if (m.ctrl) return code(scan, i + 1);
        // Shift and CapsLock cancel each other: with both on, the letter is small again.
        return code(scan, (m.shift != m.capsLock ? 'A' : 'a') + i);
    }
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) {
        const int i = sc - SDL_SCANCODE_1;  // 1 … 9, then 0
        const int scan = 0x02 + i;
        if (m.alt) return code(0x78 + i, 0);
        // Only Ctrl-2 and Ctrl-6 have codes here. Ctrl-2 is 0x0300, character 0 but with its scan
        // code, so it is not mistaken for the 0 that means none.
        if (m.ctrl) return i == 1 ? code(0x03, 0) : i == 5 ? code(0x07, 0x1E) : 0;
        return code(scan, m.shift ? digitShifted[i] : (i == 9 ? '0' : '1' + i));
    }
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
        const int i = sc - SDL_SCANCODE_F1;
        // Each modifier has its own run of ten scan codes: F3 (i = 2) is 0x3D00 alone and 0x5600
        // with Shift. F11 and F12 lie outside these runs and stand in the table.
        return code(m.alt ? 0x68 + i : m.ctrl ? 0x5E + i : m.shift ? 0x54 + i : 0x3B + i, 0);
    }
    auto pick = [&](const KeyCodes& k) -> std::uint16_t {
        if (m.alt) return k.alt;
        if (m.ctrl) return k.ctrl;
        // On the keypad's digits NumLock swaps the layers and Shift swaps them back.
        if (keypadDigit(k.scancode) >= 0 || k.scancode == SDL_SCANCODE_KP_PERIOD) {
            // With NumLock on, keypad 7 gives 0x4737, the digit; adding Shift makes the two equal
            // and gives 0x4700, Home.
            return m.shift != m.numLock ? k.shift : k.plain;
        }
        return m.shift ? k.shift : k.plain;
    };
    for (const auto& k : fixedKeys) {
        if (k.scancode == sc) return pick(k);
    }
    for (const auto& k : keypadLast) {
        if (k.scancode == sc) return pick(k);
    }
    return 0;
}

}  // namespace

std::optional<HostInput> WindowKeys::press(int scancode, WindowModifiers mods) {
    if (mods.ctrl && !mods.alt &&
        (scancode == SDL_SCANCODE_BACKSLASH || scancode == SDL_SCANCODE_NONUSBACKSLASH)) {
        return HostInput{HostInput::Kind::command, 0};
    }
    // The lookup gives PgUp the same 0x4900 with or without Shift, so the kind is what tells
    // scrollback from the plain key.
    if (mods.shift && !mods.ctrl && !mods.alt && scancode == SDL_SCANCODE_PAGEUP) {
        return HostInput{HostInput::Kind::scrollBack, 0x4900};
    }
    if (mods.alt && !mods.ctrl) {
        const int digit = keypadDigit(scancode);
        if (digit >= 0) {
            // The first digit replaces the −1, and the remainder keeps the last three: 1, 6, 5
            // build 165, and a further 2 makes 652. NumLock plays no part.
            altNumber_ = (std::max(altNumber_, 0) * 10 + digit) % 1000;
            return std::nullopt;
        }
    }
    const std::uint16_t c = lookUp(scancode, mods);
    if (c == 0) return std::nullopt;
    return HostInput{HostInput::Kind::key, c};
}

std::optional<HostInput> WindowKeys::release(int scancode) {
    if (scancode != SDL_SCANCODE_LALT && scancode != SDL_SCANCODE_RALT) return std::nullopt;
    const int n = altNumber_;
    // Cleared before the test, so the next Alt starts with no digits whether or not this one had
    // some.
    altNumber_ = -1;
    // A typed 0 is a number too and goes out as code 0; only −1 means that no digit came.
    if (n < 0) return std::nullopt;
    // The scan byte stays 0 and the number wraps at 256: 165 gives 0x00A5, 300 gives 44.
    return HostInput{HostInput::Kind::key, static_cast<std::uint16_t>(n & 0xFF)};
}

}  // namespace machine
