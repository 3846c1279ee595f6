// The presenter of the terminal display: the adapter's page drawn with ncurses, centred in the
// terminal with the hint row below it. Text is drawn as the cells that changed since the last
// present; graphics through a painter, as pixels or symbols; a terminal smaller than the page
// gets a message instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "machine/boundary/display.h"
#include "machine/boundary/text_page.h"
#include "machine/host/terminal/graphics_painter.h"
#include "machine/host/terminal/terminal_colours.h"
#include "machine/host/terminal/terminal_session.h"

namespace machine {

class TerminalPresenter {
  public:
    TerminalPresenter(const TerminalColours& colours, std::string programName, LeaveHint hint,
                      std::unique_ptr<GraphicsPainter> painter)
        : colours_(colours),
          programName_(std::move(programName)),
          hint_(std::move(hint)),
          painter_(std::move(painter)) {}

    // The terminal was just taken: nothing of the page is on it.
    void start();
    // What the row below the page says from the next full drawing on.
    void setHint(LeaveHint hint) { hint_ = std::move(hint); }
    // The host's note, drawn on the row below the page ahead of the hint from the next present
    // on (empty: the hint alone).
    void setNote(std::string note) {
        note_ = std::move(note);
        hintDirty_ = true;
    }
    // The host's command row from the next present on (empty: closed): on the row below the page
    // where there is one, else over the page's last row, which is drawn again when it closes.
    void setCommandRow(std::string row) {
        row_ = std::move(row);
        rowDirty_ = true;
    }
    // Whether the terminal shows the row below the page now (a text page in a terminal of more
    // than 25 rows); where it does not, the display puts the note in the title.
    bool hintRowShown() const { return shown_ == Shown::text && top_ + text::rowCount < LINES; }
    void present(const ScreenView& view);
    // Why the painter drew the last graphics page in symbols where pixels were asked for.
    std::string painterNote() const { return painter_->note(); }
    // The terminal changed its size: draw everything again.
    void redrawAll() { redrawAll_ = true; }
    // The terminal may hold anything, its cursor too: draw everything again.
    void forgetTerminal() {
        redrawAll_ = true;
        cursor_ = -1;
    }
    // Before the terminal is given back: its cursor shown.
    void showCursor();
    // The page's cells drawn so far, one by one (a scrolled band is moved, not drawn).
    std::uint64_t cellsDrawn() const { return cellsDrawn_; }

  private:
    enum class Shown { nothing, text, graphics, blank, tooSmall };

    void noteShown(Shown what);
    void setCursor(bool visible, int row, int column);
    void drawCell(int row, int column, std::uint8_t ch, std::uint8_t attr, bool mono);
    void presentText(const ScreenView& view, bool full);
    void presentGraphics(const ScreenView& view, bool full);
    bool paintGraphics(const ScreenView& view, bool full);
    // The command row over the terminal's last row, above a graphics or blank page.
    void rowOverScreen(bool drawn);
    void drawRow(int row, int column, int room);
    void drawSymbol(int row, int column, const SymbolCell& s);
    void presentBlank(bool full);
    void presentTooSmall();
    void drawHint();

    const TerminalColours& colours_;
    std::string programName_;
    LeaveHint hint_;
    std::string note_;
    bool hintDirty_ = true;      // the row below the page must be drawn again
    std::string row_;            // the command row, empty while closed
    bool rowDirty_ = false;      // it changed since drawn
    bool rowOverPage_ = false;   // it stands over the page's last row (or the screen's)
    bool lastRowStale_ = false;  // the page's last row must be drawn again in full
    int rowCursorColumn_ = 0;    // where the row's text ends
    std::unique_ptr<GraphicsPainter> painter_;

    Shown shown_ = Shown::nothing;
    bool redrawAll_ = true;  // the terminal's contents are unknown: clear and draw in full
    int drawnLines_ = 0, drawnColumns_ = 0;
    int top_ = 0, left_ = 0;  // where the page stands in a larger terminal
    std::array<std::uint8_t, text::pageBytes> shadow_{};
    bool shadowMono_ = false;
    int cursor_ = -1;  // curs_set state last set
    int cursorRow_ = -1, cursorColumn_ = -1;
    std::uint64_t graphicsGeneration_ = 0;
    std::uint64_t graphicsSeenGeneration_ = 0;
    std::int64_t graphicsChangingSince_ = -1;  // the first present of an unshown change
    bool pixelsShown_ = false;
    std::uint64_t cellsDrawn_ = 0;
};

}  // namespace machine
