/*
 * Turns gzipped PSF console fonts into fonts indexed by code page 437 byte. A file is unpacked
 * whole into memory, parsed into glyphs and a map from code point to glyph, then reordered so that
 * glyph n is the shape of byte n. The 8-line and 14-line fonts take the shapes they lack from the
 * 16-line one, so asking for either loads that one too. Each accessor keeps its font in a static,
 * so loading, and any failure, happens inside the first call.
 */
#include "machine/host/picture/fonts.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/picture/cp437.h"

namespace machine {

namespace {

constexpr const char* consoleFonts = "/usr/share/consolefonts/";

std::vector<std::uint8_t> gunzipFile(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) throw StartupError{"font: cannot read " + path};
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    gzclose(f);
    // n still holds gzread's last answer, 0 at the end of the data and negative on an error. It is
    // tested after the close so that this throw leaves no file open.
    if (n < 0) throw StartupError{"font: " + path + " is damaged"};
    return data;
}

struct Psf {
    int width = 8, height = 0;
    std::vector<std::vector<std::uint8_t>> glyphs;  // one byte a row (fonts up to 8 wide)
    std::map<char32_t, int> unicode;                // code point → glyph
};

// Decodes the character at i and leaves i on the byte after it; i must be inside d on entry. The
// lead byte's mask narrows with the length: E2h has 2 bytes to follow, so 3Fh >> 2 = 0Fh keeps its
// low four bits. Data that ends inside a character gives the bits read so far.
char32_t utf8At(const std::vector<std::uint8_t>& d, std::size_t& i) {
    std::uint8_t c = d[i++];
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    while (extra-- > 0 && i < d.size()) cp = (cp << 6) | (d[i++] & 0x3F);
    return cp;
}

// PSF version 1 and 2 fonts with their Unicode tables.
Psf parsePsf(const std::vector<std::uint8_t>& d, const std::string& path) {
    Psf f;
    auto bad = [&] { return StartupError{"font: " + path + " is not a PSF font"}; };
    std::size_t count = 0, charSize = 0, offset = 0;
    bool hasTable = false, psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        count = (d[2] & 0x01) != 0 ? 512 : 256;
        hasTable = (d[2] & 0x06) != 0;
        // A version 1 glyph is 8 pixels wide, one byte a row, so its size in bytes is also its
        // height.
        charSize = d[3];
        f.height = d[3];
        offset = 4;
    } else if (d.size() >= 32 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
        // Builds a little-endian number byte by byte, so the host's own byte order and alignment
        // rules play no part.
        auto u32 = [&](std::size_t at) {
            return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 |
                   std::uint32_t{d[at + 2]} << 16 | std::uint32_t{d[at + 3]} << 24;
        };
        offset = u32(8);
        hasTable = (u32(12) & 1) != 0;
        count = u32(16);
        charSize = u32(20);
        f.height = static_cast<int>(u32(24));
        f.width = static_cast<int>(u32(28));
        psf2 = true;
    } else {
        throw bad();
    }
    // Wider glyphs would need more than one byte a row, and the copy below takes just one. The
    // last test wants the whole glyph area inside the file: 256 glyphs of 16 bytes after a 4-byte
    // header need 4100 bytes.
    if (f.width > 8 || f.height < 1 || f.height > 16 || offset + count * charSize > d.size()) {
        throw bad();
    }
    for (std::size_t g = 0; g < count; ++g) {
        const std::uint8_t* p = d.data() + offset + g * charSize;
        f.glyphs.emplace_back(p, p + f.height);
    }
    if (!hasTable) return f;
    std::size_t i = offset + count * charSize;
    for (std::size_t g = 0; g < count && i < d.size(); ++g) {
        if (psf2) {
            // FEh and FFh never occur in UTF-8, so a version 2 table can use them as marks: FFh
            // ends a glyph's list, FEh starts a sequence of several characters.
            while (i < d.size() && d[i] != 0xFF) {
                if (d[i] == 0xFE) {  // a sequence: skip to the glyph's next entry
                    ++i;
                    while (i < d.size() && d[i] != 0xFF && d[i] != 0xFE) utf8At(d, i);
                    continue;
                }
                char32_t cp = utf8At(d, i);
                // emplace keeps the first glyph listed for a code point; a later duplicate changes
                // nothing.
                f.unicode.emplace(cp, static_cast<int>(g));
            }
            ++i;
        } else {
            while (i + 1 < d.size()) {
                char32_t cp = d[i] | (d[i + 1] << 8);
                i += 2;
                if (cp == 0xFFFF) break;
                if (cp == 0xFFFE) continue;
                f.unicode.emplace(cp, static_cast<int>(g));
            }
        }
    }
    return f;
}

// Fills a code page 437 font from a PSF font; answers the codes whose glyph it lacks.
std::vector<int> fillCp437(Font& out, const Psf& psf) {
    std::vector<int> missing;
    out.height = psf.height;
    for (int code = 0; code < 256; ++code) {
        char32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(code));
        if (code == 0) cp = 0x20;
        auto it = psf.unicode.find(cp);
        if (it == psf.unicode.end() && psf.unicode.empty() &&
            code < static_cast<int>(psf.glyphs.size())) {
            // A font without a table is in code page order.
            std::memcpy(out.glyphs[code].data(), psf.glyphs[code].data(), psf.height);
            continue;
        }
        if (it == psf.unicode.end()) {
            // The glyph in out stays as it was; loadSqueezed then builds one from the 16-line
            // font.
            missing.push_back(code);
            continue;
        }
        std::memcpy(out.glyphs[code].data(), psf.glyphs[it->second].data(), psf.height);
    }
    return missing;
}

Font loadVga16() {
    std::string path = std::string(consoleFonts) + "default8x16.psf.gz";
    Font f;
    fillCp437(f, parsePsf(gunzipFile(path), path));
    f.width = 8;
    f.height = 16;
    return f;
}

// A console-setup font of the given height; the few code page 437 glyphs it lacks are squeezed
// from the 16-line font, the rows that fall on one row ORed together.
Font loadSqueezed(const char* name, int height) {
    std::string path = std::string(consoleFonts) + name;
    Font f;
    std::vector<int> missing = fillCp437(f, parsePsf(gunzipFile(path), path));
    // Fetched even when no glyph is missing, so the 16-line font's file must be readable too.
    const Font& tall = vgaFont8x16();
    for (int code : missing) {
        for (int r = 0; r < height; ++r) {
            std::uint8_t bits = 0;
            // At 8 lines, row r joins rows 2r and 2r + 1 of the tall glyph. At 14 lines just rows
            // 6 and 13 join two (6 with 7, 14 with 15) and the others copy one.
            for (int t = 16 * r / height; t < 16 * (r + 1) / height; ++t) {
                bits |= tall.glyphs[code][t];
            }
            f.glyphs[code][r] = bits;
        }
    }
    f.width = 8;
    f.height = height;
    return f;
}

}  // namespace

const Font& vgaFont8x16() {
    // The initialiser runs once, even with several threads calling; if it throws, the next call
    // tries again. The reference stays good until the program's statics are destroyed.
    static const Font font = loadVga16();
    return font;
}

const Font& romFont8x8() {
    static const Font font = loadSqueezed("Uni2-VGA8.psf.gz", 8);
    return font;
}

const Font& monoFont8x14() {
    static const Font font = loadSqueezed("Uni2-VGA14.psf.gz", 14);
    return font;
}

}  // namespace machine
