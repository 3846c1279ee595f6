// The service table over the emulated PC. Each service entry is an instruction boundary: the
// machine looks after the host, brings its devices up to date and takes an interrupt, then the
// service acts on plain machine state.
#include "machine/services.h"

#include <cstdarg>
#include <cstdio>

#include "machine/boundary/fonts.h"
#include "machine/boundary/text_page.h"
#include "machine/pc/console.h"
#include "machine/pc/machine.h"

namespace pc {

using machine::current;
using machine::Machine;

namespace {

Machine& m() {
    Machine& mc = current();
    mc.boundary();
    return mc;
}

bool graphicsMode(Machine& mc) {
    return !mc.monoAdapter() && mc.video().mode == 0x12;
}

constexpr int textRows(bool graphics) {
    return graphics ? machine::VideoState::vgaTextRows : machine::text::rowCount;
}

// Draws one 8 × 16 character cell in mode 12h: the glyph in the colour, the rest black.
void drawGraphicsChar(Machine& mc, std::uint8_t ch, std::uint8_t colour, int row, int col) {
    auto& v = mc.video();
    const auto& font = machine::vgaFont8x16();
    for (int y = 0; y < 16; ++y) {
        std::uint8_t bits = font.glyphs[ch][y];
        int py = 16 * row + y;
        if (py >= machine::VideoState::vgaHeight) break;
        for (int x = 0; x < 8; ++x) {
            int px = 8 * col + x;
            if (px >= machine::VideoState::vgaWidth) break;  // a cursor placed right of the page
            v.vgaPixels[static_cast<std::size_t>(py) * machine::VideoState::vgaWidth + px] =
                (bits & (0x80 >> x)) != 0 ? (colour & 0x0F) : 0;
        }
    }
    // A display shows the character as text where its pixels stay as drawn.
    if (row < machine::VideoState::vgaTextRows && col < machine::VideoState::vgaTextColumns) {
        v.vgaGlyphs[static_cast<std::size_t>(row) * machine::VideoState::vgaTextColumns + col] =
            static_cast<std::uint16_t>(machine::ScreenView::glyphMark | (colour & 0x0F) << 8 | ch);
    }
    ++v.vgaGeneration;
}

void scrollUp(Machine& mc, std::uint8_t fill) {
    auto& v = mc.video();
    if (graphicsMode(mc)) {
        auto& px = v.vgaPixels;
        const std::size_t rowBytes = 16 * machine::VideoState::vgaWidth;
        std::copy(px.begin() + rowBytes, px.end(), px.begin());
        std::fill(px.end() - rowBytes, px.end(), 0);
        auto& glyphs = v.vgaGlyphs;
        std::copy(glyphs.begin() + machine::VideoState::vgaTextColumns, glyphs.end(),
                  glyphs.begin());
        std::fill(glyphs.end() - machine::VideoState::vgaTextColumns, glyphs.end(), 0);
        ++v.vgaGeneration;
        return;
    }
    machine::scrollTextPageUp(mc.textPage(), fill);
}

// The BIOS teletype: BEL sounds, BS steps left, CR and LF move the cursor, the rest is written
// at the cursor (keeping the cell's attribute in text modes) and the cursor advances; past the
// bottom row the screen scrolls up.
void teletypeOn(Machine& mc, std::uint8_t ch, std::uint8_t colour) {
    auto& v = mc.video();
    bool graphics = graphicsMode(mc);
    int rows = textRows(graphics);
    int row = v.cursorRow, col = v.cursorColumn;
    std::uint8_t* page = mc.textPage();
    auto lineFeed = [&] {
        if (row + 1 < rows) {
            ++row;
        } else {
            // The new bottom row takes the attribute of the cell the cursor stands on.
            scrollUp(mc, graphics ? 0 : page[machine::text::cellAt(row, col) + 1]);
        }
    };
    switch (ch) {
        case 0x07:
            mc.display().beep();
            return;
        case 0x08:
            if (col > 0) --col;
            break;
        case 0x0D:
            col = 0;
            break;
        case 0x0A:
            lineFeed();
            break;
        default:
            if (graphics) {
                drawGraphicsChar(mc, ch, colour, row, col);
            } else {
                page[machine::text::cellAt(row, col)] = ch;
            }
            if (++col >= machine::text::columnCount) {
                col = 0;
                lineFeed();
            }
            break;
    }
    v.cursorRow = static_cast<std::uint8_t>(row);
    v.cursorColumn = static_cast<std::uint8_t>(col);
}

}  // namespace

std::uint8_t* segmentBase(std::uint16_t segment) {
    return current().segment(segment);
}
std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset) {
    return current().segment(segment)[offset];
}
void pokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    current().segment(segment)[offset] = value;
}
void pokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    std::uint8_t* s = current().segment(segment);
    s[offset] = static_cast<std::uint8_t>(value);
    s[static_cast<std::uint16_t>(offset + 1)] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t readEquipment() {
    return m().equipment();
}

void setCursor(std::uint8_t row, std::uint8_t column) {
    auto& v = m().video();
    v.cursorRow = row;
    v.cursorColumn = column;
}

CursorPos readCursor() {
    auto& v = m().video();
    return {v.cursorRow, v.cursorColumn};
}

void setCursorShape(std::uint16_t scanLines) {
    m().video().cursorShape = scanLines;
}

namespace {
// Offset of the cursor's cell; a cursor placed off the page wraps within the 4 KB page.
std::size_t cursorOffset(const machine::VideoState& v) {
    constexpr std::size_t memoryBytes = machine::text::memoryCells * machine::text::bytesPerCell;
    return static_cast<std::size_t>(machine::text::cellAt(v.cursorRow, v.cursorColumn)) %
           memoryBytes;
}
}  // namespace

Cell readCell() {
    Machine& mc = m();
    std::size_t at = cursorOffset(mc.video());
    return {mc.textPage()[at], mc.textPage()[at + 1]};
}

void writeCharAtCursor(std::uint8_t character, std::uint16_t count) {
    Machine& mc = m();
    if (graphicsMode(mc)) {
        auto& v = mc.video();
        for (int i = 0; i < count && v.cursorColumn + i < machine::text::columnCount; ++i) {
            drawGraphicsChar(mc, character, 0x07, v.cursorRow, v.cursorColumn + i);
        }
        return;
    }
    std::size_t at = cursorOffset(mc.video());
    for (int i = 0; i < count; ++i) mc.textPage()[(at + 2u * i) % 4096u] = character;
}

void teletype(std::uint8_t character, std::uint8_t colour) {
    teletypeOn(m(), character, colour);
}

void setVideoMode(std::uint8_t mode) {
    Machine& mc = m();
    auto& v = mc.video();
    if (mode == 0x12 && !mc.monoAdapter()) {
        v.mode = 0x12;
        std::fill(v.vgaPixels.begin(), v.vgaPixels.end(), 0);
        v.vgaGlyphs.fill(0);
        ++v.vgaGeneration;
    } else if (mode == 0x03 || mode == 0x07) {
        v.mode = mc.monoAdapter() ? 0x07 : 0x03;
        machine::blankTextPage(mc.textPage());
        v.cursorShape = mc.monoAdapter() ? 0x0B0C : 0x0607;
    } else {
        return;  // a mode this adapter does not have: the BIOS leaves things as they are
    }
    v.cursorRow = 0;
    v.cursorColumn = 0;
}

void writePixel(std::uint8_t colour, std::uint16_t x, std::uint16_t y) {
    Machine& mc = m();
    if (!graphicsMode(mc)) return;
    auto& v = mc.video();
    if (x >= machine::VideoState::vgaWidth || y >= machine::VideoState::vgaHeight) return;
    std::uint8_t& px = v.vgaPixels[static_cast<std::size_t>(y) * machine::VideoState::vgaWidth + x];
    px = (colour & 0x80) != 0 ? (px ^ (colour & 0x0F)) : (colour & 0x0F);
    ++v.vgaGeneration;
}

void writeString(std::span<const std::uint8_t> text, std::uint8_t row, std::uint8_t column,
                 std::uint8_t attribute) {
    Machine& mc = m();
    auto& v = mc.video();
    v.cursorRow = row;
    v.cursorColumn = column;
    bool graphics = graphicsMode(mc);
    for (std::uint8_t ch : text) {
        if (ch == 0x07 || ch == 0x08 || ch == 0x0A || ch == 0x0D) {
            teletypeOn(mc, ch, attribute);
            continue;
        }
        if (!graphics) {
            std::size_t at = cursorOffset(v);
            mc.textPage()[at + 1] = attribute;
        }
        teletypeOn(mc, ch, attribute);
    }
}

void scrollWindow(std::uint8_t top, std::uint8_t left, std::uint8_t bottom, std::uint8_t right,
                  std::uint8_t fillAttribute, std::uint8_t lines) {
    Machine& mc = m();
    if (bottom > machine::text::rowCount - 1) bottom = machine::text::rowCount - 1;
    if (right > machine::text::columnCount - 1) right = machine::text::columnCount - 1;
    if (top > bottom || left > right) return;
    std::uint8_t* page = mc.textPage();
    int height = bottom - top + 1;
    int n = (lines == 0 || lines >= height) ? height : lines;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            std::uint8_t* cell = page + machine::text::cellAt(r, c);
            if (r + n <= bottom) {
                cell[0] = page[machine::text::cellAt(r + n, c)];
                cell[1] = page[machine::text::cellAt(r + n, c) + 1];
            } else {
                cell[0] = 0x20;
                cell[1] = fillAttribute;
            }
        }
    }
}

bool keyAvailable() {
    Machine& mc = m();
    mc.keyboardAsk();
    if (!mc.keyboard().empty()) return true;
    mc.idle(Machine::IdleKind::poll);
    mc.boundary();
    mc.keyboardAsk();
    return !mc.keyboard().empty();
}

std::uint16_t readKey() {
    Machine& mc = m();
    while (true) {
        mc.keyboardAsk();
        if (auto k = mc.keyboard().pop()) return *k;
        mc.idle(Machine::IdleKind::keyboard);
        mc.boundary();
    }
}

ClockTime readClockTime() {
    Machine& mc = m();
    ClockTime t = mc.rtc().time();
    auto packed = [](const ClockTime& c) {
        return static_cast<std::uint32_t>(c.hours << 16 | c.minutes << 8 | c.seconds);
    };
    // The same reading again is a poll that found nothing new.
    if (packed(t) == mc.lastClockReading) {
        mc.idle(Machine::IdleKind::poll);
        t = mc.rtc().time();
    }
    mc.lastClockReading = packed(t);
    return t;
}

bool setClockTime(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                  std::uint8_t daylight) {
    return m().rtc().setTime(hours, minutes, seconds, daylight);
}

ClockDate readClockDate() {
    return m().rtc().date();
}

bool setClockDate(std::uint8_t century, std::uint8_t year, std::uint8_t month, std::uint8_t day) {
    return m().rtc().setDate(century, year, month, day);
}

std::optional<std::uint16_t> dosOpen(const char* path, std::uint8_t access) {
    return m().files().open(path, access);
}
std::optional<std::uint16_t> dosRead(std::uint16_t handle, void* buffer, std::uint16_t count) {
    return m().files().read(handle, buffer, count);
}
std::optional<std::uint16_t> dosWrite(std::uint16_t handle, const void* buffer,
                                      std::uint16_t count) {
    return m().files().write(handle, buffer, count);
}
bool dosClose(std::uint16_t handle) {
    return m().files().close(handle);
}

// The DOS console: a tab advances to the next multiple of eight, the rest goes to the teletype.
void dosPutChar(std::uint8_t character) {
    Machine& mc = m();
    if (character == 0x09) {
        do {
            teletypeOn(mc, ' ', 0x07);
        } while (mc.video().cursorColumn % 8 != 0);
        return;
    }
    teletypeOn(mc, character, 0x07);
}

void dosPutString(std::string_view text) {
    Machine& mc = m();
    for (char c : text) {
        if (c == '$') break;
        if (c == '\t') {
            do {
                teletypeOn(mc, ' ', 0x07);
            } while (mc.video().cursorColumn % 8 != 0);
        } else {
            teletypeOn(mc, static_cast<std::uint8_t>(c), 0x07);
        }
    }
}

InterruptHandler getVector(std::uint8_t number) {
    return m().vector(number);
}
void setVector(std::uint8_t number, InterruptHandler handler) {
    m().setVector(number, handler);
}

void dosExit(std::uint8_t code) {
    Machine& mc = current();
    mc.boundary();
    mc.exitProgram(machine::ProgramExit{code, true});
}

std::uint8_t portIn(std::uint16_t port) {
    Machine& mc = current();
    mc.boundary();
    mc.notePortIn(port);
    return mc.ports().in(port);
}

void portOut(std::uint16_t port, std::uint8_t value) {
    Machine& mc = current();
    mc.boundary();
    mc.ports().out(port, value);
}

void portOutWord(std::uint16_t port, std::uint16_t value) {
    Machine& mc = current();
    mc.boundary();
    mc.ports().out(port, static_cast<std::uint8_t>(value));
    mc.ports().out(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

void enableInterrupts() {
    m().setInterruptsEnabled(true);
}
void disableInterrupts() {
    m().setInterruptsEnabled(false);
}

void delayLoop(std::uint32_t iterations) {
    m().spendIterations(iterations);
}

void consoleWrite(std::string_view bytes) {
    machine::consoleOutput(m(), bytes);
}

void consolePrintf(const char* format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    consoleWrite(
        std::string_view(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)));
}

}  // namespace pc
