#include "machine/host/serial/utf8_codec.h"

#include <array>

#include "machine/common/cp437.h"

namespace machine {

namespace {

// The code page's glyphs above the ASCII range all lie below this code point.
constexpr char32_t tableEnd = 0x2670;

// Code point → code page 437 byte, 0 where the code page has none (or only a control byte's
// glyph), made once from the table's one inverse.
const std::array<std::uint8_t, tableEnd>& glyphBytes() {
    static const auto table = [] {
        std::array<std::uint8_t, tableEnd> t{};
        for (char32_t cp = 0x80; cp < tableEnd; ++cp) {
            const int b = pc::cp437Byte(cp);
            if (b >= 0x80) t[cp] = static_cast<std::uint8_t>(b);
        }
        return t;
    }();
    return table;
}

std::uint8_t toCp437(char32_t cp) {
    if (cp < 0x80) return static_cast<std::uint8_t>(cp);
    if (cp >= tableEnd) return '?';
    const std::uint8_t b = glyphBytes()[cp];
    return b != 0 ? b : '?';
}

}  // namespace

void Utf8Decoder::put(std::uint8_t* bytes, std::size_t& w, std::size_t r, std::uint8_t b) {
    // Every byte put stands for at least one read, but for the '?' of a sequence an earlier read
    // left open: until a longer sequence makes up for it, the stream runs one byte behind, the
    // last one held back.
    if (owing_) {
        bytes[w++] = owed_;
        if (w <= r) {
            bytes[w++] = b;
            owing_ = false;
        } else {
            owed_ = b;
        }
    } else if (w <= r) {
        bytes[w++] = b;
    } else {
        owed_ = b;
        owing_ = true;
    }
}

std::size_t Utf8Decoder::decode(std::uint8_t* bytes, std::size_t n) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const std::uint8_t b = bytes[r];
        if (need_ > 0) {
            if (b >= low_ && b <= high_) {
                cp_ = cp_ << 6 | (b & 0x3F);
                low_ = 0x80;
                high_ = 0xBF;
                if (--need_ == 0) put(bytes, w, r, toCp437(cp_));
                continue;
            }
            // Cut: the sequence so far is one '?', and this byte starts afresh.
            need_ = 0;
            low_ = 0x80;
            high_ = 0xBF;
            put(bytes, w, r, '?');
        }
        if (b < 0x80) {
            put(bytes, w, r, b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp_ = b & 0x1F;
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp_ = b & 0x0F;
            need_ = 2;
            // No overlong form (E0 80…9F) and no surrogate (ED A0…BF).
            if (b == 0xE0) low_ = 0xA0;
            if (b == 0xED) high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp_ = b & 0x07;
            need_ = 3;
            // No overlong form (F0 80…8F), nothing past U+10FFFF (F4 90…).
            if (b == 0xF0) low_ = 0x90;
            if (b == 0xF4) high_ = 0x8F;
        } else {
            // A continuation byte with no start, C0 and C1 (overlong forms of ASCII), F5…FF.
            put(bytes, w, r, '?');
        }
    }
    return w;
}

bool Utf8Decoder::takeOwed(std::uint8_t& byte) {
    if (!owing_) return false;
    owing_ = false;
    byte = owed_;
    return true;
}

std::size_t encodeCp437(std::uint8_t byte, std::uint8_t* out) {
    if (byte < 0x80) {
        out[0] = byte;
        return 1;
    }
    const char32_t cp = pc::cp437Table[byte];
    if (cp < 0x800) {
        out[0] = static_cast<std::uint8_t>(0xC0 | cp >> 6);
        out[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<std::uint8_t>(0xE0 | cp >> 12);
    out[1] = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return 3;
}

std::size_t Utf8Codec::decode(std::uint8_t* bytes, std::size_t n, WireBytes& wire) {
    if (inner_ != nullptr) n = inner_->decode(bytes, n, wire);
    return decoder_.decode(bytes, n);
}

void Utf8Codec::encode(std::uint8_t byte, WireBytes& wire) {
    std::uint8_t utf8[3];
    const std::size_t n = encodeCp437(byte, utf8);
    for (std::size_t i = 0; i < n; ++i) {
        if (inner_ != nullptr) {
            inner_->encode(utf8[i], wire);
        } else {
            wire.tail().push_back(utf8[i]);
        }
    }
}

}  // namespace machine
