// The presenter of the terminal display: text diffing, graphics, the too-small message.
#include "machine/host/terminal/terminal_presenter.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine/common/host_clock.h"
#include "machine/host/picture/cp437.h"
#include "machine/host/terminal/terminal_session.h"

// term.h defines these as macros over the current terminal; the code below needs the names.
#undef lines
#undef columns

namespace machine {

namespace {

constexpr int pageRows = text::rowCount, pageColumns = text::columnCount;

constexpr std::size_t rowBytes = static_cast<std::size_t>(pageColumns) * 2;

bool rowsEqual(const std::uint8_t* a, int rowA, const std::uint8_t* b, int rowB, int count = 1) {
    return std::memcmp(a + static_cast<std::size_t>(rowA) * rowBytes,
                       b + static_cast<std::size_t>(rowB) * rowBytes,
                       static_cast<std::size_t>(count) * rowBytes) == 0;
}

// A band of the page that moved up as a whole since the last frame: rows top … bottom, of which
// the first ones are the last frame's rows from `by` further down (and the rows above and below
// the band are as they were). A console's line feed at the last row, or a window scrolled by the
// BIOS, makes one; by is 0 when there is none.
struct Scroll {
    int top = 0, bottom = 0, by = 0;
};
Scroll findScroll(const std::uint8_t* now, const std::uint8_t* before) {
    Scroll s;
    while (s.top < pageRows && rowsEqual(now, s.top, before, s.top)) ++s.top;
    if (s.top == pageRows) return {};
    s.bottom = pageRows - 1;
    while (s.bottom > s.top && rowsEqual(now, s.bottom, before, s.bottom)) --s.bottom;
    const int height = s.bottom - s.top + 1;
    for (int by = 1; by < height; ++by) {
        if (rowsEqual(now, s.top, before, s.top + by, height - by)) {
            s.by = by;
            return s;
        }
    }
    return {};
}

// What was drawn on the screen goes out to the terminal.
void flush() {
    wnoutrefresh(stdscr);
    doupdate();
}

}  // namespace

void TerminalPresenter::start() {
    shown_ = Shown::nothing;
    redrawAll_ = true;
    cursor_ = -1;
}

// What the terminal shows now, drawn for its present size.
void TerminalPresenter::noteShown(Shown what) {
    shown_ = what;
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
    redrawAll_ = false;
}

void TerminalPresenter::showCursor() {
    if (cursor_ != 1) {
        curs_set(1);
    }
}

namespace {

// Draws the UTF-8 text at row, column in at most room columns with attrs; answers the columns
// it took.
int drawText(int row, int column, const std::string& text, attr_t attrs, short pair, int room) {
    if (room <= 0 || text.empty()) return 0;
    std::wstring w(text.size() + 1, L'\0');
    const std::size_t n = std::mbstowcs(w.data(), text.c_str(), w.size());
    if (n == static_cast<std::size_t>(-1)) return 0;
    const int shown = std::min(static_cast<int>(n), room);
    wattr_set(stdscr, attrs, pair, nullptr);
    mvwaddnwstr(stdscr, row, column, w.c_str(), shown);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    return shown;
}

}  // namespace

// The row below the centred page, starting under the page's left edge: the host's note, bright,
// then the hint, dim, in what room is left.
void TerminalPresenter::drawHint() {
    hintDirty_ = false;
    const int row = top_ + pageRows;
    if (row >= LINES) return;
    wmove(stdscr, row, 0);
    wclrtoeol(stdscr);
    int room = COLS - left_;
    int at = left_;
    if (!row_.empty()) {
        drawRow(row, at, room);
        return;
    }
    if (!note_.empty()) {
        const int used = drawText(row, at, note_, A_BOLD, colours_.plainPair(), room);
        at += used + 3;
        room -= used + 3;
        // The hint after the note only where a useful part of it fits.
        if (room < 12) return;
        drawText(row, at - 3, " · ", A_DIM, colours_.plainPair(), 3);
    }
    drawText(row, at, fitHint(hint_, static_cast<std::size_t>(std::max(room, 0))), A_DIM,
             colours_.plainPair(), room);
}

// The command row in reverse video from column, as wide as the page or the room left.
void TerminalPresenter::drawRow(int row, int column, int room) {
    const int width = std::min(room, pageColumns);
    wattr_set(stdscr, A_REVERSE, colours_.plainPair(), nullptr);
    mvwhline(stdscr, row, column, ' ', width);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    rowCursorColumn_ = drawText(row, column, row_, A_REVERSE, colours_.plainPair(), width);
}

void TerminalPresenter::setCursor(bool visible, int row, int column) {
    int want = visible ? 1 : 0;
    if (want != cursor_) {
        curs_set(want);
        cursor_ = want;
    }
    if (visible) {
        wmove(stdscr, top_ + row, left_ + column);
        cursorRow_ = row;
        cursorColumn_ = column;
    }
}

void TerminalPresenter::drawCell(int row, int column, std::uint8_t ch, std::uint8_t attr,
                                 bool mono) {
    ++cellsDrawn_;
    const CellStyle style = colours_.textCell(attr, mono);
    wchar_t glyph[2] = {style.hideGlyph ? L' ' : static_cast<wchar_t>(cp437ToUnicode(ch)), 0};
    cchar_t cell;
    setcchar(&cell, glyph, style.attrs, style.pair, nullptr);
    mvwadd_wchnstr(stdscr, top_ + row, left_ + column, &cell, 1);
}

void TerminalPresenter::present(const ScreenView& view) {
    if (LINES < pageRows || COLS < pageColumns) {
        if (shown_ != Shown::tooSmall || LINES != drawnLines_ || COLS != drawnColumns_) {
            presentTooSmall();
        }
        return;
    }
    bool full =
        redrawAll_ || LINES != drawnLines_ || COLS != drawnColumns_ || shown_ == Shown::tooSmall;
    if (full) {
        top_ = (LINES - pageRows) / 2;
        left_ = (COLS - pageColumns) / 2;
    }
    switch (view.kind) {
        case ScreenView::Kind::text:
            presentText(view, full);
            break;
        case ScreenView::Kind::graphics:
            presentGraphics(view, full);
            break;
        case ScreenView::Kind::blank: {
            const bool closed = rowOverPage_ && row_.empty();
            const bool was = shown_ == Shown::blank && !pixelsShown_;
            presentBlank(full || closed);
            rowOverScreen(!was || full || closed);
            break;
        }
    }
}

void TerminalPresenter::presentText(const ScreenView& view, bool full) {
    // Back from pixel graphics, whose image ncurses knows nothing of: clear and draw it all.
    if (pixelsShown_) {
        full = true;
        redrawAll_ = true;
        pixelsShown_ = false;
    }
    bool drawAll = full || shown_ != Shown::text || shadowMono_ != view.mono;
    bool changed = drawAll;
    if (drawAll) {
        werase(stdscr);
        if (redrawAll_) {
            clearok(curscr, TRUE);
        }
        drawHint();
    }
    const bool hintRow = top_ + pageRows < LINES;
    if (!drawAll && (hintDirty_ || (rowDirty_ && hintRow))) {
        drawHint();
        changed = true;
    }
    // Without a row below the page the command row stands over the page's last row, whose cells
    // are left alone meanwhile and drawn again in full once it closes.
    const bool rowOver = !hintRow && !row_.empty();
    if (rowOverPage_ && !rowOver) lastRowStale_ = true;
    rowOverPage_ = rowOver;
    if (rowDirty_) changed = true;
    rowDirty_ = false;
    // A band that scrolled is moved as it stands on the screen (ncurses sends the terminal's own
    // scrolling for it): only the rows that came in are drawn, not every cell of the band.
    const Scroll scroll =
        drawAll || rowOver || lastRowStale_ ? Scroll{} : findScroll(view.cells, shadow_.data());
    int freshFrom = pageRows, freshTo = -1;
    if (scroll.by > 0) {
        wsetscrreg(stdscr, top_ + scroll.top, top_ + scroll.bottom);
        scrollok(stdscr, TRUE);
        wscrl(stdscr, scroll.by);
        scrollok(stdscr, FALSE);
        wsetscrreg(stdscr, 0, LINES - 1);
        std::memmove(
            shadow_.data() + static_cast<std::size_t>(scroll.top) * rowBytes,
            shadow_.data() + static_cast<std::size_t>(scroll.top + scroll.by) * rowBytes,
            static_cast<std::size_t>(scroll.bottom - scroll.top + 1 - scroll.by) * rowBytes);
        freshFrom = scroll.bottom + 1 - scroll.by;
        freshTo = scroll.bottom;
        changed = true;
    }
    for (int r = 0; r < pageRows; ++r) {
        // The rows the scroll brought in are blank on the screen, whatever the shadow held.
        const bool fresh = (r >= freshFrom && r <= freshTo) || (r == pageRows - 1 && lastRowStale_);
        if (r == pageRows - 1 && rowOver) continue;
        for (int c = 0; c < pageColumns; ++c) {
            std::size_t at = static_cast<std::size_t>(r) * pageColumns * 2 + c * 2;
            std::uint8_t ch = view.cells[at], attr = view.cells[at + 1];
            if (!drawAll && !fresh && shadow_[at] == ch && shadow_[at + 1] == attr) {
                continue;
            }
            shadow_[at] = ch;
            shadow_[at + 1] = attr;
            drawCell(r, c, ch, attr, view.mono);
            changed = true;
        }
    }
    lastRowStale_ = false;
    if (rowOver) drawRow(top_ + pageRows - 1, left_, pageColumns);
    int want = view.cursorVisible ? 1 : 0;
    if (want != cursor_ || (view.cursorVisible &&
                            (view.cursorRow != cursorRow_ || view.cursorColumn != cursorColumn_))) {
        changed = true;
    }
    shadowMono_ = view.mono;
    noteShown(Shown::text);
    if (!changed) {
        return;
    }
    if (!row_.empty()) {
        // The command row takes the cursor, at the end of its words, as a prompt does.
        setCursor(true, hintRow ? pageRows : pageRows - 1,
                  std::min(rowCursorColumn_, pageColumns - 1));
        flush();
        return;
    }
    // A cursor beyond the page (the BIOS allows any position) is not shown.
    bool onPage = view.cursorRow < pageRows && view.cursorColumn < pageColumns;
    setCursor(view.cursorVisible && onPage, view.cursorRow, view.cursorColumn);
    if (!view.cursorVisible || !onPage) {
        wmove(stdscr, top_, left_);
    }
    flush();
}

void TerminalPresenter::presentGraphics(const ScreenView& view, bool full) {
    // A command row that closed leaves a piece of the page to paint again: all of it is.
    const bool closed = rowOverPage_ && row_.empty();
    const bool painted = paintGraphics(view, full || closed);
    rowOverScreen(painted);
}

void TerminalPresenter::rowOverScreen(bool drawn) {
    const bool dirty = rowDirty_;
    rowDirty_ = false;
    rowOverPage_ = !row_.empty();
    if (row_.empty() || (!drawn && !dirty)) return;
    drawRow(LINES - 1, 0, COLS);
    setCursor(false, 0, 0);
    wmove(stdscr, 0, 0);
    flush();
}

bool TerminalPresenter::paintGraphics(const ScreenView& view, bool full) {
    if (view.pixels == nullptr || view.width <= 0 || view.height <= 0) {
        const bool was = shown_ == Shown::blank && !pixelsShown_;
        presentBlank(full);
        return !was || full;
    }
    bool newPage = full || shown_ != Shown::graphics;
    if (!newPage) {
        if (view.generation == graphicsGeneration_) {
            return false;
        }
        // A burst of drawing (a chart's point, then its clock line) is shown once, when a
        // present finds the page as the last one left it; a page that changes all the time is
        // shown after 100 ms of changes.
        const auto t = steadyMs();
        const bool settled = view.generation == graphicsSeenGeneration_;
        graphicsSeenGeneration_ = view.generation;
        if (graphicsChangingSince_ < 0) graphicsChangingSince_ = t;
        if (!settled && t - graphicsChangingSince_ < 100) {
            return false;
        }
    }
    graphicsChangingSince_ = -1;
    graphicsSeenGeneration_ = view.generation;
    graphicsGeneration_ = view.generation;
    PaintedPage page = painter_->paint(view, COLS, LINES);
    setCursor(false, 0, 0);
    if (newPage) {
        werase(stdscr);
        if (redrawAll_ || pixelsShown_) {
            clearok(curscr, TRUE);
        }
    }
    if (!page.pixels.empty()) {
        wmove(stdscr, 0, 0);
        flush();
        writeAll(STDOUT_FILENO, page.pixels);
        // Put the cursor back where ncurses believes it is.
        const char* home = tigetstr(const_cast<char*>("home"));
        if (hasCapability(home)) {
            writeAll(STDOUT_FILENO, home);
        } else {
            writeAll(STDOUT_FILENO, "\x1b[H");
        }
        pixelsShown_ = true;
    } else {
        const int rows = LINES, cols = COLS;
        if (page.cells.size() < static_cast<std::size_t>(rows) * cols) {
            page.changed.clear();
        } else if (newPage) {
            // A cleared screen needs every cell, changed or not.
            page.changed.assign(1, CellRect{0, 0, cols, rows});
        }
        for (const CellRect& rect : page.changed) {
            for (int r = rect.row; r < rect.row + rect.rows; ++r) {
                for (int c = rect.col; c < rect.col + rect.cols; ++c) {
                    drawSymbol(r, c, page.cells[static_cast<std::size_t>(r) * cols + c]);
                }
            }
        }
        if (newPage || !page.changed.empty()) {
            wmove(stdscr, 0, 0);
            flush();
        }
    }
    noteShown(Shown::graphics);
    return true;
}

void TerminalPresenter::drawSymbol(int row, int column, const SymbolCell& s) {
    const CellStyle style = colours_.symbolCell(s.fg, s.bg);
    char32_t g = s.glyph;
    wchar_t glyph[2] = {static_cast<wchar_t>(g < 0x20 || g == 0x7F ? U' ' : g), 0};
    cchar_t cell;
    setcchar(&cell, glyph, style.attrs, style.pair, nullptr);
    mvwadd_wchnstr(stdscr, row, column, &cell, 1);
}

void TerminalPresenter::presentBlank(bool full) {
    if (!full && shown_ == Shown::blank && !pixelsShown_) {
        return;
    }
    werase(stdscr);
    if (redrawAll_ || pixelsShown_) {
        clearok(curscr, TRUE);
    }
    pixelsShown_ = false;
    setCursor(false, 0, 0);
    wmove(stdscr, 0, 0);
    flush();
    noteShown(Shown::blank);
}

void TerminalPresenter::presentTooSmall() {
    const std::wstring text = [&] {
        std::string s = programName_ + " needs a terminal of 80 × 25; this one is " +
                        std::to_string(COLS) + " × " + std::to_string(LINES) +
                        ". Enlarge it, or press Ctrl-\\ q to leave.";
        std::wstring w(s.size() + 1, L'\0');
        std::size_t n = std::mbstowcs(w.data(), s.c_str(), w.size());
        w.resize(n == static_cast<std::size_t>(-1) ? 0 : n);
        return w;
    }();
    werase(stdscr);
    clearok(curscr, TRUE);
    pixelsShown_ = false;
    setCursor(false, 0, 0);
    if (colours_.any()) {
        wattr_set(stdscr, A_NORMAL, colours_.plainPair(), nullptr);
    }
    // Word-wrapped to the terminal's width, from the top.
    const int width = std::max(COLS, 1);
    int row = 0;
    std::size_t at = 0;
    while (at < text.size() && row < LINES) {
        std::size_t len = std::min<std::size_t>(text.size() - at, static_cast<std::size_t>(width));
        if (at + len < text.size()) {
            std::size_t space = text.rfind(L' ', at + len);
            if (space != std::wstring::npos && space > at) {
                len = space - at;
            }
        }
        mvwaddnwstr(stdscr, row++, 0, text.c_str() + at, static_cast<int>(len));
        at += len;
        while (at < text.size() && text[at] == L' ') {
            ++at;
        }
    }
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    wmove(stdscr, 0, 0);
    flush();
    shown_ = Shown::tooSmall;
    drawnLines_ = LINES;
    drawnColumns_ = COLS;
}

}  // namespace machine
