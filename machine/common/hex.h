// A number in hex as the options give addresses and ports: "3f8", "0x3F8" or "3F8h".
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace machine {

// The value of text, which it fills whole; false for anything else (empty, other characters).
inline bool parseHex(std::string_view text, unsigned& value) {
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
        text.remove_prefix(2);
    }
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && p == text.data() + text.size();
}

// A port or a UART's address as the logs and the rows name it: four hex digits ("03f8").
inline std::string portText(std::uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", port);
    return text;
}

}  // namespace machine
