#include "machine/host/terminal/graphics_text.h"

#include <algorithm>

#include "machine/host/picture/cp437.h"
#include "machine/host/picture/page_text.h"

namespace machine {

namespace {

bool alnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// A sign that draws a line: a run of them is a rule of the picture, not a word.
bool lineSign(char32_t c) {
    return c == U'-' || c == U'+' || c == U'=' || c == U'_' || c == U'|' ||
           (c >= U'\u2500' && c <= U'\u257F');
}
// A sign that draws a line across, which may fill the cells between two signs of a rule.
bool acrossSign(char32_t c) {
    return c == U'-' || c == U'=' || c == U'_' || c == U'\u2500' || c == U'\u2550';
}

struct Char {
    int gc = -1;  // its glyph cell's column; −1 for a cell that fills a rule
    TextMark mark;
    int col = 0;           // the terminal column it is shown in
    bool rule = false;     // a sign of a rule or a sign alone: it keeps its own place
    bool follows = false;  // the next letter of a word: in the column after the one before
};
// A run of glyph cells side by side on the page.
using Run = std::vector<Char>;

// Splits a run into its words and its rules. A word is letters and digits with the signs among
// and around them ("10.00", "[TIME]", "2026/12/31", "A/D", "-5.00"); its characters stay
// together. The signs of a run that touch no letter, two or more line signs together ("-+---"),
// and line signs at a word's end (the tick of "9.00-" against its axis) or at its start but
// before no digit are a rule, each sign at its own place.
void markWords(Run& run) {
    std::size_t i = 0;
    while (i < run.size()) {
        std::size_t j = i;
        const bool letters = alnum(run[i].mark.glyph);
        while (j < run.size() && alnum(run[j].mark.glyph) == letters) ++j;
        if (!letters) {
            const bool touches = i > 0 || j < run.size();
            const bool lines = std::all_of(run.begin() + static_cast<std::ptrdiff_t>(i),
                                           run.begin() + static_cast<std::ptrdiff_t>(j),
                                           [](const Char& c) { return lineSign(c.mark.glyph); });
            const bool numberSign = i == 0 && j == 1 && j < run.size() &&
                                    run[j].mark.glyph >= U'0' && run[j].mark.glyph <= U'9';
            const bool edge = i == 0 || j == run.size();
            if (!touches || (lines && (j - i >= 2 || (edge && !numberSign)))) {
                for (std::size_t k = i; k < j; ++k) run[k].rule = true;
            }
        }
        i = j;
    }
    for (std::size_t k = 1; k < run.size(); ++k) run[k].follows = !run[k].rule && !run[k - 1].rule;
}

// Whether c may share a terminal cell with the character before it: a rule of one sign (a line
// of dashes) closes up where the terminal is narrower than the page, so that the letters keep
// their cells.
bool closesUp(const Run& w, std::size_t i) {
    return i > 0 && w[i].rule && w[i - 1].rule && w[i].mark.glyph == w[i - 1].mark.glyph;
}

// Places the runs of one glyph row in cols terminal columns: each word from the column its first
// glyph falls in, its letters in the columns after it, moved right past the run before and left
// off the edge or the run after; each sign of a rule in the column it falls in, and a line sign
// across filling the columns a wider terminal leaves between two signs of a rule. A run that finds
// no room gets an empty place.
void placeAcross(std::vector<Run>& runs, int cols) {
    // Two runs whose facing ends are letters or digits keep a blank between them; a sign may
    // touch the run before ("9.00-+").
    auto gap = [](const Run& left, const Run& right) {
        return alnum(left.back().mark.glyph) && alnum(right.front().mark.glyph) ? 2 : 1;
    };
    for (std::size_t k = 0; k < runs.size(); ++k) {
        Run& w = runs[k];
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i].follows) {
                w[i].col = w[i - 1].col + 1;
                continue;
            }
            const int least = i > 0   ? (closesUp(w, i) ? w[i - 1].col : w[i - 1].col + 1)
                              : k > 0 ? runs[k - 1].back().col + gap(runs[k - 1], w)
                                      : 0;
            w[i].col = std::max(w[i].col, least);
        }
    }
    for (std::size_t k = runs.size(); k-- > 0;) {
        Run& w = runs[k];
        int limit = k + 1 < runs.size() ? runs[k + 1].front().col - gap(w, runs[k + 1]) : cols - 1;
        for (std::size_t i = w.size(); i-- > 0;) {
            w[i].col = std::min(w[i].col, limit);
            limit = closesUp(w, i) ? w[i].col : w[i].col - 1;
        }
    }
    for (Run& w : runs) {
        if (w.front().col < 0) {
            w.clear();
            continue;
        }
        Run filled;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (i > 0) {
                const Char& a = w[i - 1];
                const Char& b = w[i];
                const Char* across = !a.rule || !b.rule         ? nullptr
                                     : acrossSign(a.mark.glyph) ? &a
                                     : acrossSign(b.mark.glyph) ? &b
                                                                : nullptr;
                for (int c = a.col + 1; across != nullptr && c < b.col; ++c) {
                    filled.push_back(Char{-1, across->mark, c, true, false});
                }
            }
            filled.push_back(w[i]);
        }
        w = std::move(filled);
    }
}

struct GlyphRow {
    int gr = 0, row = 0, letters = 0;
    std::vector<Run> words;
};

}  // namespace

RecoveredText recoverText(const ScreenView& view, int cols, int rows) {
    RecoveredText text;
    text.marks.assign(static_cast<std::size_t>(cols) * rows, TextMark{});
    const PageGrid grid = readPageGrid(view);
    if (grid.cells.empty()) return text;
    const int h = view.glyphHeight, columns = grid.width;
    text.shown.assign(grid.cells.size(), 0);

    // The terminal cells that show something of the picture besides the text.
    std::vector<char> picture(text.marks.size(), 0);
    for (int y = 0; y < view.height; ++y) {
        const int gr = y / h;
        const std::uint8_t* px = view.pixels + static_cast<std::size_t>(y) * view.width;
        for (int x = 0; x < view.width; ++x) {
            if ((px[x] & 15) == 0) continue;
            const int gc = x / 8;
            if (gr < grid.height && gc < columns && grid.at(gr, gc).kind != PageCell::picture) {
                continue;
            }
            const long long r = static_cast<long long>(y) * rows / view.height;
            const long long c = static_cast<long long>(x) * cols / view.width;
            picture[static_cast<std::size_t>(r * cols + c)] = 1;
        }
    }

    std::vector<GlyphRow> glyphRows;
    for (int gr = 0; gr < grid.height; ++gr) {
        GlyphRow r;
        r.gr = gr;
        r.row = static_cast<int>(static_cast<long long>(h * gr + h / 2) * rows / view.height);
        if (r.row >= rows) break;
        Run word;
        for (int gc = 0; gc <= columns; ++gc) {
            const PageCell cell = gc < columns ? grid.at(gr, gc) : PageCell{};
            if (cell.kind != PageCell::glyph) {
                if (!word.empty()) {
                    markWords(word);
                    r.words.push_back(std::move(word));
                }
                word.clear();
                continue;
            }
            const char32_t glyph = cp437ToUnicode(cell.code);
            r.letters += alnum(glyph) ? 1 : 0;
            const int col =
                static_cast<int>(static_cast<long long>(8 * gc + 4) * cols / view.width);
            word.push_back(Char{gc, TextMark{glyph, cell.colour}, col, false, false});
        }
        placeAcross(r.words, cols);
        if (!r.words.empty()) glyphRows.push_back(std::move(r));
    }
    std::stable_sort(glyphRows.begin(), glyphRows.end(),
                     [](const GlyphRow& a, const GlyphRow& b) { return a.letters > b.letters; });
    for (const GlyphRow& r : glyphRows) {
        for (const Run& w : r.words) {
            if (w.empty()) continue;
            for (const int row : {r.row, r.row + 1, r.row - 1}) {
                if (row < 0 || row >= rows) continue;
                const std::size_t line = static_cast<std::size_t>(row) * cols;
                const bool free = std::all_of(w.begin(), w.end(), [&](const Char& c) {
                    const std::size_t at = line + static_cast<std::size_t>(c.col);
                    return text.marks[at].glyph == 0 && (row == r.row || picture[at] == 0);
                });
                if (!free) continue;
                for (const Char& c : w) {
                    text.marks[line + static_cast<std::size_t>(c.col)] = c.mark;
                    if (c.gc >= 0) text.shown[static_cast<std::size_t>(r.gr) * columns + c.gc] = 1;
                }
                break;
            }
        }
    }
    return text;
}

void eraseShownText(const ScreenView& view, const RecoveredText& text,
                    std::vector<std::uint8_t>& pixels) {
    const int h = view.glyphHeight;
    for (std::size_t i = 0; i < text.shown.size(); ++i) {
        if (text.shown[i] == 0) continue;
        const int gr = static_cast<int>(i) / view.glyphColumns;
        const int gc = static_cast<int>(i) % view.glyphColumns;
        // The flag index runs over the glyph grid, not the terminal. Flagged cells lie wholly on
        // the page, because readGrid names no others, so the fill stays inside pixels.
        for (int y = h * gr; y < h * gr + h; ++y) {
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * view.width + 8 * gc, 8,
                        std::uint8_t{0});
        }
    }
}

}  // namespace machine
