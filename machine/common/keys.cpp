/*
 * Turns characters and key names into 16-bit PC key codes, with the scan code in the high byte and
 * the character in the low one. A character is looked for among the single keys, then in the
 * typing rows, and last as a control character, which borrows the scan code of its letter. A name
 * is lowercased and matched against a table; f1 to f10 are computed instead. Neither lookup keeps
 * state, and both answer nullopt for what they don't know.
 */
#include "machine/common/keys.h"

#include <array>
#include <cctype>
#include <string>

namespace machine {

namespace {

// plain and shifted pair up by index, so both strings of a row need the same length: the search
// stops at the end of plain only.
struct Row {
    const char* plain;
    const char* shifted;
    std::uint8_t firstScan;
};

// The typing rows of the US layout and the scan code of each row's first key.
constexpr std::array<Row, 4> rows = {{
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},
}};

}  // namespace

std::optional<std::uint16_t> keyForChar(unsigned char c) {
    auto code = [](std::uint8_t scan, unsigned char ch) {
        return static_cast<std::uint16_t>(scan << 8 | ch);
    };
    switch (c) {
        case ' ':
            return code(0x39, c);
        case '\r':
            return code(0x1C, c);
        case '\t':
            return code(0x0F, c);
        case 0x08:
            return code(0x0E, c);
        case 0x1B:
            return code(0x01, c);
        case '\\':
        case '|':
            return code(0x2B, c);
        default:
            break;
    }
    for (const Row& r : rows) {
        for (int i = 0; r.plain[i] != '\0'; ++i) {
            if (static_cast<unsigned char>(r.plain[i]) == c ||
                static_cast<unsigned char>(r.shifted[i]) == c) {
                // Scan codes run on along a row: '%' is at index 4 of the first, so 0x02 + 4 gives
                // 0x0625.
                return code(r.firstScan + i, c);
            }
        }
    }
    // 3 becomes 'c', whose scan code 0x2E gives 0x2E03. Backspace, Tab and Enter (8, 9, 13) were
    // answered by the switch above.
    if (c >= 1 && c <= 26) {  // Ctrl and a letter
        auto letter = keyForChar(static_cast<unsigned char>('a' + c - 1));
        if (letter) return code(static_cast<std::uint8_t>(*letter >> 8), c);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> keyByName(std::string_view name) {
    std::string n;
    for (char ch : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Named {
        const char* name;
        std::uint16_t code;
    };
    // Each key under its own name and the names keyboards and other tools give it.
    static constexpr std::array<Named, 27> named = {{
        {"enter", 0x1C0D},     {"return", 0x1C0D}, {"esc", 0x011B},      {"escape", 0x011B},
        {"backspace", 0x0E08}, {"bksp", 0x0E08},   {"bs", 0x0E08},       {"tab", 0x0F09},
        {"up", 0x4800},        {"down", 0x5000},   {"left", 0x4B00},     {"right", 0x4D00},
        {"home", 0x4700},      {"end", 0x4F00},    {"pgup", 0x4900},     {"pageup", 0x4900},
        {"pgdn", 0x5100},      {"pgdown", 0x5100}, {"pagedown", 0x5100}, {"ins", 0x5200},
        {"insert", 0x5200},    {"del", 0x5300},    {"delete", 0x5300},   {"space", 0x3920},
        {"spacebar", 0x3920},  {"f11", 0x8500},    {"f12", 0x8600},
    }};
    for (const Named& k : named) {
        if (n == k.name) return k.code;
    }
    if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
        int f = 0;
        for (std::size_t i = 1; i < n.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(n[i]))) return std::nullopt;
            f = f * 10 + (n[i] - '0');
        }
        // f3 gives 0x3A + 3 = 0x3D, so 0x3D00. f11 and f12 lie outside this run and come from the
        // table.
        if (f >= 1 && f <= 10) return static_cast<std::uint16_t>((0x3A + f) << 8);
    }
    return std::nullopt;
}

}  // namespace machine
