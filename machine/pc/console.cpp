#include "machine/pc/console.h"

#include <algorithm>
#include <utility>

#include "machine/pc/machine.h"

namespace machine {

namespace {
constexpr int rows = 25, columns = 80;
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) on the PC's bits.
constexpr std::uint8_t pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

std::uint8_t AnsiConsole::attribute() const {
    std::uint8_t f = fg_, b = bg_;
    if (underline_) {
        // The monochrome adapter underlines foreground 1 on background 0.
        f = 1;
        b = 0;
    }
    if (reverse_) std::swap(f, b);
    if (concealed_) f = b;
    return static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | b << 4 | (bold_ ? 0x08 : 0) | f);
}

void AnsiConsole::scrollUp() {
    std::uint8_t* page = m_.textPage();
    std::copy(page + 2 * columns, page + 2 * columns * rows, page);
    std::uint8_t a = attribute();
    for (int c = 0; c < columns; ++c) {
        page[2 * columns * (rows - 1) + 2 * c] = 0x20;
        page[2 * columns * (rows - 1) + 2 * c + 1] = a;
    }
}

void AnsiConsole::lineFeed() {
    auto& v = m_.video();
    if (v.cursorRow + 1 < rows) {
        ++v.cursorRow;
    } else {
        v.cursorRow = rows - 1;
        scrollUp();
    }
}

void AnsiConsole::writeChar(std::uint8_t ch) {
    auto& v = m_.video();
    int row = std::min<int>(v.cursorRow, rows - 1),
        col = std::min<int>(v.cursorColumn, columns - 1);
    std::uint8_t* cell = m_.textPage() + 2 * (columns * row + col);
    cell[0] = ch;
    cell[1] = attribute();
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

void AnsiConsole::selectGraphics() {
    if (count_ == 0) count_ = 1;  // ESC[m is ESC[0m
    for (int i = 0; i < count_; ++i) {
        int p = params_[i];
        if (p == 0) {
            fg_ = 7;
            bg_ = 0;
            bold_ = blink_ = reverse_ = concealed_ = underline_ = false;
        } else if (p == 1) {
            bold_ = true;
        } else if (p == 4) {
            // Underline is the monochrome adapter's; a colour adapter shows it as blue.
            if (m_.monoAdapter()) {
                underline_ = true;
            } else {
                fg_ = pcColour[4];
            }
        } else if (p == 5) {
            blink_ = true;
        } else if (p == 7) {
            reverse_ = true;
        } else if (p == 8) {
            concealed_ = true;
        } else if (p >= 30 && p <= 37) {
            fg_ = pcColour[p - 30];
            underline_ = false;
        } else if (p >= 40 && p <= 47) {
            bg_ = pcColour[p - 40];
        } else if ((p == 38 || p == 48) && i + 1 < count_) {
            // Extended colours are not the PC's: their own parameters are skipped with them.
            i += params_[i + 1] == 5 ? 2 : params_[i + 1] == 2 ? 4 : 1;
        }
    }
}

void AnsiConsole::execute(std::uint8_t final) {
    auto& v = m_.video();
    // A cursor the BIOS placed off the page acts from the nearest cell of the page, as a
    // character written there would: erasing and moving never reach outside the page.
    int row = std::min<int>(v.cursorRow, rows - 1),
        col = std::min<int>(v.cursorColumn, columns - 1);
    if (prefix_ != 0) {
        // Only the mode settings take a prefix; mode 7 is the wrap at the end of a row.
        if ((final == 'h' || final == 'l') && count_ == 1 && params_[0] == 7) wrap_ = final == 'h';
        return;
    }
    switch (final) {
        case 'H':
        case 'f':
            row = std::clamp(param(0, 1), 1, rows) - 1;
            col = std::clamp(param(1, 1), 1, columns) - 1;
            break;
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
            return;
        case 'u':
            row = savedRow_;
            col = savedColumn_;
            break;
        case 'J':
            if (count_ != 1 || params_[0] != 2) return;
            for (int i = 0; i < rows * columns; ++i) {
                m_.textPage()[2 * i] = 0x20;
                m_.textPage()[2 * i + 1] = attribute();
            }
            row = col = 0;
            break;
        case 'K':
            if (count_ > 1 || (count_ == 1 && params_[0] != 0)) return;
            for (int c = col; c < columns; ++c) {
                m_.textPage()[2 * (columns * row + c)] = 0x20;
                m_.textPage()[2 * (columns * row + c) + 1] = attribute();
            }
            return;
        case 'm':
            selectGraphics();
            return;
        default:
            return;  // not a sequence of this console: dropped
    }
    v.cursorRow = static_cast<std::uint8_t>(row);
    v.cursorColumn = static_cast<std::uint8_t>(col);
}

void AnsiConsole::put(std::uint8_t b) {
    switch (state_) {
        case State::escape:
            if (b == '[') {
                state_ = State::csi;
                prefix_ = 0;
                count_ = 0;
                hasDigit_ = broken_ = false;
                return;
            }
            if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
                state_ = State::string;
                stringLength_ = 0;
                return;
            }
            if (b >= 0x20 && b <= 0x2F) return;  // intermediates of a sequence dropped whole
            if (b >= 0x30 && b <= 0x7E) {
                state_ = State::text;
                return;
            }
            state_ = State::text;  // broken by a control or a high byte, which counts on its own
            break;
        case State::csi:
            if (b >= '0' && b <= '9') {
                if (count_ == 0) count_ = 1;
                if (count_ <= maxParams) {
                    int& p = params_[count_ - 1];
                    p = std::min(p * 10 + (b - '0'), maxParamValue);
                }
                hasDigit_ = true;
                return;
            }
            if (b == ';') {
                if (count_ == 0) count_ = 1;
                ++count_;
                if (count_ <= maxParams) {
                    params_[count_ - 1] = 0;
                } else {
                    broken_ = true;
                }
                return;
            }
            if ((b == '=' || b == '?') && count_ == 0 && prefix_ == 0) {
                prefix_ = b;
                return;
            }
            if (b >= 0x20 && b <= 0x3F) {
                broken_ = true;  // other intermediates or private markers: not ours
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::text;
                if (count_ > 0 && params_[0] == 0 && !hasDigit_ && count_ == 1) count_ = 0;
                if (!broken_) execute(b);
                for (int& p : params_) p = 0;
                return;
            }
            // A control or a high byte breaks the sequence off; the byte itself counts.
            for (int& p : params_) p = 0;
            state_ = State::text;
            break;
        case State::string:
            if (b == 0x07 || ++stringLength_ > maxStringBytes) {
                state_ = State::text;
            } else if (b == 0x1B) {
                state_ = State::stringEscape;
            }
            return;
        case State::stringEscape:
            state_ = b == '\\' ? State::text : State::string;
            if (b == 0x1B) state_ = State::stringEscape;
            return;
        case State::text:
            break;
    }

    auto& v = m_.video();
    switch (b) {
        case 0x1B:
            state_ = State::escape;
            return;
        case 0x07:
            m_.display().beep();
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

void consoleOutput(Machine& m, std::string_view bytes) {
    AnsiConsole& console = m.console();
    for (char c : bytes) {
        if (c == '\n') console.put('\r');
        console.put(static_cast<std::uint8_t>(c));
    }
}

}  // namespace machine
