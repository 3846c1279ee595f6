#include "machine/pc/console.h"

#include <algorithm>
#include <iterator>

#include "machine/boundary/text_page.h"

namespace machine {

namespace {
constexpr int columns = text::columnCount;
constexpr int rows = text::rowCount;
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) on the PC's bits.
constexpr std::uint8_t pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

void AnsiConsole::scrollUp() {
    scrollTextPageUp(video_, page_, attr_);
}

void AnsiConsole::clearPage(std::uint8_t attr) {
    std::uint8_t* page = page_;
    for (int i = 0; i < rows * columns; ++i) {
        page[2 * i] = 0x20;
        page[2 * i + 1] = attr;
    }
}

void AnsiConsole::lineFeed() {
    auto& v = video_;
    if (v.cursorRow + 1 < rows) {
        ++v.cursorRow;
    } else {
        v.cursorRow = rows - 1;
        scrollUp();
    }
}

void AnsiConsole::writeChar(std::uint8_t ch) {
    auto& v = video_;
    int row = std::min<int>(v.cursorRow, rows - 1),
        col = std::min<int>(v.cursorColumn, columns - 1);
    std::uint8_t* cell = page_ + text::cellAt(row, col);
    cell[0] = ch;
    cell[1] = attr_;
    v.cursorRow = static_cast<std::uint8_t>(row);
    if (col + 1 < columns) {
        v.cursorColumn = static_cast<std::uint8_t>(col + 1);
    } else if (wrap_) {
        // The 80th column moves the cursor to the next row at once.
        v.cursorColumn = 0;
        lineFeed();
    } else {
        v.cursorColumn = columns - 1;
    }
}

int AnsiConsole::param(int i, int dflt) const {
    if (i >= count_ || params_[i] == 0) return dflt;
    return params_[i];
}

// Each rendition acts on the attribute byte as it stands: reverse and concealed are masks on it,
// not colour swaps, so the colours that follow them act on what they left.
void AnsiConsole::selectGraphics() {
    if (count_ == 0) count_ = 1;  // ESC[m is ESC[0m
    for (int i = 0; i < count_; ++i) {
        const int p = params_[i];
        std::uint8_t a = attr_;
        if (p == 0) {
            a = 0x07;
        } else if (p == 1) {
            a |= 0x08;
        } else if (p == 4) {
            // Underline is the monochrome adapter's foreground 1 on background 0; a colour
            // adapter shows foreground 1 as blue.
            a = mono_ ? (a & 0x88) | 0x01 : (a & 0xF8) | 0x01;
        } else if (p == 5) {
            a |= 0x80;
        } else if (p == 7) {
            a = (a & 0xF8) | 0x70;
        } else if (p == 8) {
            a &= 0x88;
        } else if (p >= 30 && p <= 37) {
            a = (a & 0xF8) | pcColour[p - 30];
        } else if (p >= 40 && p <= 47) {
            a = (a & 0x8F) | pcColour[p - 40] << 4;
        } else if ((p == 38 || p == 48) && i + 1 < count_) {
            // Extended colours are not the PC's: their own parameters are skipped with them.
            i += params_[i + 1] == 5 ? 2 : params_[i + 1] == 2 ? 4 : 1;
        }
        attr_ = static_cast<std::uint8_t>(a);
    }
}

bool AnsiConsole::execute(std::uint8_t final) {
    auto& v = video_;
    // A cursor the BIOS placed off the page acts from the nearest cell of the page, as a
    // character written there would: erasing and moving never reach outside the page.
    int row = std::min<int>(v.cursorRow, rows - 1),
        col = std::min<int>(v.cursorColumn, columns - 1);
    if (final == 'h' || final == 'l') {
        // Mode 7 is the wrap at the end of a row, with or without a prefix. Any other mode
        // after '=' is a video mode: the driver sets it through the BIOS, which clears the page
        // and homes the cursor; the page keeps its size and the adapter its mode. Other modes
        // (the terminals' private ones after '?') are not the driver's.
        if (count_ <= 1 && param(0, 0) == 7) {
            wrap_ = final == 'h';
        } else if (prefix_ == '=' && count_ <= 1) {
            clearPage(0x07);
            v.cursorRow = v.cursorColumn = 0;
        }
        return true;
    }
    if (prefix_ != 0) return true;  // only the modes take a prefix: dropped
    switch (final) {
        case 'H':
        case 'f': {
            // A place outside the page is ignored whole.
            const int r = param(0, 1), c = param(1, 1);
            if (r > rows || c > columns) return true;
            row = r - 1;
            col = c - 1;
            break;
        }
        case 'A':
            row = std::max(row - param(0, 1), 0);
            break;
        case 'B':
            row = std::min(row + param(0, 1), rows - 1);
            break;
        case 'C':
            col = std::min(col + param(0, 1), columns - 1);
            break;
        case 'D':
            col = std::max(col - param(0, 1), 0);
            break;
        case 's':
            savedRow_ = v.cursorRow;
            savedColumn_ = v.cursorColumn;
            return true;
        case 'u':
            row = savedRow_;
            col = savedColumn_;
            break;
        case 'J':
            // Whatever its parameter, the whole page.
            clearPage(attr_);
            row = col = 0;
            break;
        case 'K':
            // Whatever its parameter, from the cursor to the end of the row.
            for (int c = col; c < columns; ++c) {
                page_[text::cellAt(row, c)] = 0x20;
                page_[text::cellAt(row, c) + 1] = attr_;
            }
            return true;
        case 'm':
            selectGraphics();
            return true;
        case 'n':  // the cursor position report: not answered
        case 'p':  // key reassignment: dropped
            return true;
        default:
            return false;
    }
    v.cursorRow = static_cast<std::uint8_t>(row);
    v.cursorColumn = static_cast<std::uint8_t>(col);
    return true;
}

void AnsiConsole::endSequence() {
    for (std::uint8_t& p : params_) p = 0;
    state_ = State::text;
}

void AnsiConsole::reset() {
    state_ = State::text;
    prefix_ = 0;
    std::fill(std::begin(params_), std::end(params_), std::uint8_t{0});
    count_ = 0;
    hasDigit_ = quoted_ = broken_ = false;
    stringLength_ = 0;
    attr_ = 0x07;
    wrap_ = true;
    savedRow_ = savedColumn_ = 0;
}

void AnsiConsole::put(std::uint8_t b) {
    switch (state_) {
        case State::escape:
            state_ = State::text;
            if (b == '[') {
                state_ = State::csi;
                prefix_ = 0;
                count_ = 0;
                hasDigit_ = quoted_ = broken_ = false;
                return;
            }
            break;  // any other byte after ESC is written as it is
        case State::csi:
            if (b >= '0' && b <= '9') {
                if (count_ == 0) count_ = 1;
                if (count_ <= maxParams) {
                    std::uint8_t& p = params_[count_ - 1];
                    p = static_cast<std::uint8_t>(p * 10 + (b - '0'));
                }
                hasDigit_ = true;
                return;
            }
            if (b == ';') {
                if (count_ == 0) count_ = 1;
                ++count_;
                if (count_ > maxParams) broken_ = true;
                return;
            }
            if ((b == '=' || b == '?') && count_ == 0 && prefix_ == 0 && !quoted_) {
                prefix_ = b;
                return;
            }
            if (b == '"') {
                quoted_ = true;
                stringLength_ = 0;
                state_ = State::quoted;
                return;
            }
            if (b >= 0x20 && b <= 0x3F) {
                broken_ = true;  // other intermediates or private markers: not ours
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                // A broken sequence, or a string anywhere but in a key reassignment, is dropped
                // whole; a final byte the driver does not know is written.
                const bool dropped = broken_ || (quoted_ && b != 'p');
                const bool known = dropped || execute(b);
                endSequence();
                if (!known) writeChar(b);
                return;
            }
            // A control or a high byte breaks the sequence off; the byte itself counts.
            endSequence();
            break;
        case State::quoted:
            if (b == '"') {
                state_ = State::csi;
                return;
            }
            if (b != 0x1B && ++stringLength_ <= maxStringBytes) return;
            // ESC, or a string with no end, breaks the sequence off; the byte itself counts.
            endSequence();
            break;
        case State::text:
            break;
    }

    auto& v = video_;
    switch (b) {
        case 0x1B:
            state_ = State::escape;
            return;
        case 0x07:
            display_.beep();
            return;
        case 0x08:
            if (v.cursorColumn > 0) --v.cursorColumn;
            return;
        case 0x0D:
            v.cursorColumn = 0;
            return;
        case 0x0A:
            lineFeed();
            return;
        case 0x09: {
            int spaces = 8 - v.cursorColumn % 8;
            for (int i = 0; i < spaces; ++i) writeChar(' ');
            return;
        }
        default:
            writeChar(b);
    }
}

namespace {
// The control characters the driver acts on; every other byte, when no sequence is under way, is
// written as a character.
constexpr std::uint32_t actedOn =
    1u << 0x07 | 1u << 0x08 | 1u << 0x09 | 1u << 0x0A | 1u << 0x0D | 1u << 0x1B;
bool plain(std::uint8_t b) {
    return b >= 0x20 || ((actedOn >> b) & 1u) == 0;
}
}  // namespace

void AnsiConsole::write(std::string_view bytes) {
    auto& v = video_;
    std::uint8_t* page = page_;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = b + bytes.size();
    while (b < end) {
        if (state_ != State::text || !plain(*b)) {
            // Standard output in text mode: each LF goes out as CR LF.
            if (*b == '\n') put('\r');
            put(*b++);
            continue;
        }
        // A run of characters along the row, as writeChar writes them one by one: up to the
        // row's last cell in one loop, then the last cell, where the cursor wraps or stays.
        int row = std::min<int>(v.cursorRow, rows - 1);
        int col = std::min<int>(v.cursorColumn, columns - 1);
        std::uint8_t* cell = page + text::cellAt(row, col);
        const std::uint8_t attribute = attr_;
        while (b < end && plain(*b)) {
            const std::uint8_t* stop = b + std::min<std::ptrdiff_t>(columns - 1 - col, end - b);
            const std::uint8_t* from = b;
            for (; b < stop && plain(*b); ++b, cell += 2) {
                cell[0] = *b;
                cell[1] = attribute;
            }
            col += static_cast<int>(b - from);
            if (b == end || !plain(*b)) break;
            cell[0] = *b++;
            cell[1] = attribute;
            if (wrap_) {
                // The 80th column moves the cursor to the next row at once.
                v.cursorRow = static_cast<std::uint8_t>(row);
                lineFeed();
                row = v.cursorRow;
                col = 0;
                cell = page + text::cellAt(row, 0);
            }
        }
        v.cursorRow = static_cast<std::uint8_t>(row);
        v.cursorColumn = static_cast<std::uint8_t>(col);
    }
}

void consoleOutput(AnsiConsole& console, std::string_view bytes) {
    console.write(bytes);
}

}  // namespace machine
