/*
 * Escapes at most the first limit bytes of a text, one at a time, and adds the full length when it
 * had to cut.
 */
#include "machine/common/message_text.h"

namespace machine {

std::string messageText(std::string_view text, std::size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::string_view shown = text.substr(0, limit);
    std::string out;
    out.reserve(shown.size() + 16);
    for (const char ch : shown) {
        // Where char is signed, a byte from 0x80 up is negative and would index hex out of bounds.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (shown.size() < text.size()) out += "… (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace machine
