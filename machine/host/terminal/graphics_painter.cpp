#include "machine/host/terminal/graphics_painter.h"

#include <chafa.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "machine/boundary/fonts.h"
#include "machine/host/picture/cp437.h"

namespace machine {

namespace {

// The terminal's capabilities, as chafa's terminal database knows them from the environment.
struct TermInfo {
    ChafaTermInfo* info = nullptr;
    explicit TermInfo(const std::vector<std::string>& environment) {
        std::vector<gchar*> envp;
        envp.reserve(environment.size() + 1);
        for (const std::string& e : environment) envp.push_back(const_cast<gchar*>(e.c_str()));
        envp.push_back(nullptr);
        info = chafa_term_db_detect(chafa_term_db_get_default(), envp.data());
    }
    ~TermInfo() {
        if (info != nullptr) chafa_term_info_unref(info);
    }
    TermInfo(const TermInfo&) = delete;
    TermInfo& operator=(const TermInfo&) = delete;
    bool has(ChafaTermSeq seq) const { return chafa_term_info_have_seq(info, seq) != FALSE; }
};

std::vector<std::string> processEnvironment() {
    std::vector<std::string> env;
    gchar** e = g_get_environ();
    for (gchar** p = e; p != nullptr && *p != nullptr; ++p) env.emplace_back(*p);
    g_strfreev(e);
    return env;
}

// The source pixels [first, last) that target pixel i of target takes from source of them.
std::pair<int, int> span(int i, int target, int source) {
    int a = static_cast<int>(static_cast<long long>(i) * source / target);
    int b = static_cast<int>(static_cast<long long>(i + 1) * source / target);
    return {a, std::max(b, a + 1)};
}

// Shrinks (or stretches) an indexed page to width × height, of which it gives the window of
// columns [x0, x1) and rows [y0, y1); each target pixel takes the brightest pixel of the source
// box it covers, so a single lit pixel always survives.
std::vector<std::uint8_t> boxMax(const ScreenView& view, int width, int height, int x0, int x1,
                                 int y0, int y1) {
    std::array<int, 16> rank{};
    for (int i = 0; i < 16; ++i) {
        const Rgb& c = view.palette[i];
        // Unlit (black) ranks lowest; ties go to the higher index.
        rank[i] = (299 * c.r + 587 * c.g + 114 * c.b) * 16 + i;
    }
    auto brighter = [&](std::uint8_t a, std::uint8_t b) {
        return rank[a & 15] >= rank[b & 15] ? a : b;
    };
    const int sw = view.width, sh = view.height, ww = x1 - x0;
    const int firstRow = span(y0, height, sh).first, lastRow = span(y1 - 1, height, sh).second;
    std::vector<std::uint8_t> across(static_cast<std::size_t>(lastRow - firstRow) * ww);
    for (int y = firstRow; y < lastRow; ++y) {
        const std::uint8_t* row = view.pixels + static_cast<std::size_t>(y) * sw;
        std::uint8_t* to = across.data() + static_cast<std::size_t>(y - firstRow) * ww;
        for (int x = x0; x < x1; ++x) {
            auto [a, b] = span(x, width, sw);
            std::uint8_t best = row[a];
            for (int i = a + 1; i < b; ++i) best = brighter(row[i], best);
            to[x - x0] = best;
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(y1 - y0) * ww);
    for (int y = y0; y < y1; ++y) {
        auto [a, b] = span(y, height, sh);
        std::uint8_t* to = out.data() + static_cast<std::size_t>(y - y0) * ww;
        for (int x = 0; x < ww; ++x) {
            std::uint8_t best = across[static_cast<std::size_t>(a - firstRow) * ww + x];
            for (int i = a + 1; i < b; ++i)
                best = brighter(across[static_cast<std::size_t>(i - firstRow) * ww + x], best);
            to[x] = best;
        }
    }
    return out;
}

std::vector<std::uint8_t> boxMax(const ScreenView& view, int width, int height) {
    return boxMax(view, width, height, 0, width, 0, height);
}

bool samePalette(const std::array<Rgb, 16>& a, const std::array<Rgb, 16>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), [](const Rgb& x, const Rgb& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b;
    });
}

std::vector<std::uint8_t> toRgb(const std::vector<std::uint8_t>& indexed, const ScreenView& view) {
    std::vector<std::uint8_t> rgb(indexed.size() * 3);
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        const Rgb& c = view.palette[indexed[i] & 15];
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
    return rgb;
}

Rgb unpack(gint packed) {
    if (packed < 0) return Rgb{0, 0, 0};
    return Rgb{static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
               static_cast<std::uint8_t>(packed)};
}

// A character shown as itself in a terminal cell, in place of symbols.
struct TextMark {
    char32_t glyph = 0;  // 0: none
    std::uint8_t colour = 0;
    int priority = 0;  // letters and digits win a cell over signs, signs over blanks
    bool operator==(const TextMark&) const = default;
};

// Whether the pixels of glyph cell (column, row) are still exactly the character drawn there.
bool glyphIntact(const ScreenView& view, const Font& font, int column, int row, std::uint8_t code,
                 std::uint8_t colour) {
    const int h = view.glyphHeight, x0 = 8 * column, y0 = h * row;
    if (x0 + 8 > view.width || y0 + h > view.height) return false;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* px = view.pixels + static_cast<std::size_t>(y0 + y) * view.width + x0;
        const std::uint8_t bits = font.glyphs[code][y];
        for (int x = 0; x < 8; ++x) {
            if ((px[x] & 15) != ((bits & (0x80 >> x)) != 0 ? colour : 0)) return false;
        }
    }
    return true;
}

// One character of a run of intact glyph cells.
struct RunChar {
    int column;  // the terminal column its glyph cell's centre falls in
    TextMark mark;
};

// The characters of the page that keep their drawn pixels, each near the terminal cell its
// glyph cell's centre falls in. Intact cells side by side form runs (words, or whole lines of
// BIOS text), and a run is shown whole or not at all: where the terminal has fewer columns than
// the page has glyph cells, a run's letters move right as far as needed to keep one cell each
// (and left again at the right edge); where two rows of glyph cells fall in one terminal row,
// the row with more letters and digits is placed first, and a run of the other only where it
// takes no cell already taken.
std::vector<TextMark> textMarks(const ScreenView& view, int cols, int rows) {
    std::vector<TextMark> marks(static_cast<std::size_t>(cols) * rows);
    if (view.glyphs == nullptr || view.glyphColumns <= 0 || view.glyphRows <= 0) return marks;
    const Font& font = view.glyphHeight == 8 ? romFont8x8() : vgaFont8x16();
    if (view.glyphHeight != font.height) return marks;
    struct Row {
        int row = 0, letters = 0;
        std::vector<std::vector<RunChar>> runs;
    };
    std::vector<Row> glyphRows;
    for (int gr = 0; gr < view.glyphRows; ++gr) {
        Row r;
        r.row =
            static_cast<int>(static_cast<long long>(view.glyphHeight * gr + view.glyphHeight / 2) *
                             rows / view.height);
        if (r.row >= rows) break;
        std::vector<RunChar> run;
        for (int gc = 0; gc <= view.glyphColumns; ++gc) {
            const std::uint16_t e =
                gc < view.glyphColumns
                    ? view.glyphs[static_cast<std::size_t>(gr) * view.glyphColumns + gc]
                    : 0;
            const auto code = static_cast<std::uint8_t>(e & 0xFF);
            const auto colour = static_cast<std::uint8_t>((e >> 8) & 15);
            if ((e & ScreenView::glyphMark) == 0 ||
                !glyphIntact(view, font, gc, gr, code, colour)) {
                if (!run.empty()) r.runs.push_back(std::move(run));
                run.clear();
                continue;
            }
            const bool blank = font.glyphs[code] == font.glyphs[0x20];
            const char32_t glyph = blank ? U' ' : cp437ToUnicode(code);
            const bool alnum = (glyph >= U'0' && glyph <= U'9') ||
                               (glyph >= U'A' && glyph <= U'Z') || (glyph >= U'a' && glyph <= U'z');
            r.letters += alnum ? 1 : 0;
            const int col =
                static_cast<int>(static_cast<long long>(8 * gc + 4) * cols / view.width);
            run.push_back(RunChar{col, TextMark{glyph, colour, blank ? 1 : alnum ? 3 : 2}});
        }
        if (!r.runs.empty()) glyphRows.push_back(std::move(r));
    }
    std::stable_sort(glyphRows.begin(), glyphRows.end(),
                     [](const Row& a, const Row& b) { return a.letters > b.letters; });
    for (Row& r : glyphRows) {
        for (std::vector<RunChar>& run : r.runs) {
            for (std::size_t i = 1; i < run.size(); ++i) {
                run[i].column = std::max(run[i].column, run[i - 1].column + 1);
            }
            run.back().column = std::min(run.back().column, cols - 1);
            for (std::size_t i = run.size() - 1; i > 0; --i) {
                run[i - 1].column = std::min(run[i - 1].column, run[i].column - 1);
            }
            TextMark* line = marks.data() + static_cast<std::size_t>(r.row) * cols;
            const bool free = std::all_of(run.begin(), run.end(), [&](const RunChar& c) {
                return c.column >= 0 && line[c.column].glyph == 0;
            });
            if (!free) continue;
            for (const RunChar& c : run) line[c.column] = c.mark;
        }
    }
    return marks;
}

// Symbols: each cell is a braille pattern (2 × 4 dots) or a block, in two colours.
class SymbolPainter : public GraphicsPainter {
  public:
    SymbolPainter() {
        // A page of 80 × 25 cells is done sooner on this thread than handed to a pool.
        chafa_set_n_threads(1);
        map_ = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(
            map_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BRAILLE | CHAFA_SYMBOL_TAG_SPACE |
                                               CHAFA_SYMBOL_TAG_SOLID));
    }
    ~SymbolPainter() override { chafa_symbol_map_unref(map_); }
    SymbolPainter(const SymbolPainter&) = delete;
    SymbolPainter& operator=(const SymbolPainter&) = delete;

    PaintedPage paint(const ScreenView& view, int cols, int rows) override {
        PaintedPage page;
        if (cols <= 0 || rows <= 0 || view.pixels == nullptr || view.width <= 0 ||
            view.height <= 0) {
            painted_ = false;
            return page;
        }
        const bool whole = !painted_ || cols != cols_ || rows != rows_ || view.width != width_ ||
                           view.height != height_ || !samePalette(view.palette, palette_);
        const std::size_t size = static_cast<std::size_t>(view.width) * view.height;
        if (whole) {
            cols_ = cols;
            rows_ = rows;
            width_ = view.width;
            height_ = view.height;
            palette_ = view.palette;
            cells_.assign(static_cast<std::size_t>(cols) * rows, SymbolCell{});
            page.changed.push_back(CellRect{0, 0, cols, rows});
        } else {
            page.changed = changedCells(view);
        }
        for (const CellRect& r : page.changed) paintCells(view, r);
        previous_.assign(view.pixels, view.pixels + size);
        painted_ = true;
        page.cells = cells_;
        // Characters the page still shows as drawn stand as themselves over the symbols.
        std::vector<TextMark> marks = textMarks(view, cols, rows);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (marks[i].glyph != 0) {
                page.cells[i] =
                    SymbolCell{marks[i].glyph, view.palette[marks[i].colour], view.palette[0]};
            }
            if (!whole && !(marks[i] == marks_[i])) {
                const int r = static_cast<int>(i) / cols, c = static_cast<int>(i) % cols;
                page.changed.push_back(CellRect{c, r, 1, 1});
            }
        }
        marks_ = std::move(marks);
        return page;
    }
    bool pixelOutput() const override { return false; }

  private:
    // The source pixels a cell column (or row) is made of: its braille dots' boxes together.
    std::pair<int, int> cellColumnPixels(int c) const {
        return {span(2 * c, 2 * cols_, width_).first, span(2 * c + 1, 2 * cols_, width_).second};
    }
    std::pair<int, int> cellRowPixels(int r) const {
        return {span(4 * r, 4 * rows_, height_).first, span(4 * r + 3, 4 * rows_, height_).second};
    }

    // The cells whose source boxes differ from the page painted last, as bands: each run of
    // cell rows with a change gives one rectangle, as wide as its changes reach.
    std::vector<CellRect> changedCells(const ScreenView& view) const {
        const std::size_t w = static_cast<std::size_t>(width_);
        auto at = [&](const std::uint8_t* p, int y) { return p + static_cast<std::size_t>(y) * w; };
        std::vector<char> rowChanged(static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            rowChanged[y] = std::memcmp(at(view.pixels, y), at(previous_.data(), y), w) != 0;
        }
        std::vector<CellRect> bands;
        CellRect band{};
        int bandEnd = 0;  // one past the band's last column
        for (int r = 0; r < rows_; ++r) {
            auto [y0, y1] = cellRowPixels(r);
            int first = -1, last = -1;
            if (std::find(rowChanged.begin() + y0, rowChanged.begin() + y1, 1) !=
                rowChanged.begin() + y1) {
                for (int c = 0; c < cols_; ++c) {
                    auto [x0, x1] = cellColumnPixels(c);
                    for (int y = y0; y < y1; ++y) {
                        if (rowChanged[y] != 0 &&
                            std::memcmp(at(view.pixels, y) + x0, at(previous_.data(), y) + x0,
                                        static_cast<std::size_t>(x1 - x0)) != 0) {
                            if (first < 0) first = c;
                            last = c;
                            break;
                        }
                    }
                }
            }
            if (first >= 0) {
                if (band.rows == 0) {
                    band = CellRect{first, r, 0, 0};
                    bandEnd = last + 1;
                }
                band.col = std::min(band.col, first);
                bandEnd = std::max(bandEnd, last + 1);
                band.rows = r + 1 - band.row;
            } else if (band.rows > 0) {
                band.cols = bandEnd - band.col;
                bands.push_back(band);
                band = CellRect{};
            }
        }
        if (band.rows > 0) {
            band.cols = bandEnd - band.col;
            bands.push_back(band);
        }
        return bands;
    }

    // Paints the cells of one rectangle of the page into cells_.
    void paintCells(const ScreenView& view, const CellRect& rect) {
        // One source box per braille dot (2 × 4 a cell), each box then drawn as a 4 × 2 block of
        // chafa's 8 × 8 cell: chafa need not scale at all, and a lit box is a lit dot that
        // cannot bleed into the next cell. So a cell depends on its own box alone, and a
        // rectangle of cells paints the same as the whole page does there.
        const int dotW = 2 * rect.cols;
        std::vector<std::uint8_t> dots =
            boxMax(view, 2 * cols_, 4 * rows_, 2 * rect.col, 2 * (rect.col + rect.cols),
                   4 * rect.row, 4 * (rect.row + rect.rows));
        const int w = 8 * rect.cols, h = 8 * rect.rows;
        std::vector<std::uint8_t> cellPixels(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                cellPixels[static_cast<std::size_t>(y) * w + x] =
                    dots[static_cast<std::size_t>(y / 2) * dotW + x / 4];
            }
        }
        std::vector<std::uint8_t> rgb = toRgb(cellPixels, view);

        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, rect.cols, rect.rows);
        chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        chafa_canvas_config_set_symbol_map(config, map_);
        chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
        chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
        chafa_canvas_config_set_work_factor(config, 0.1F);
        ChafaCanvas* canvas = chafa_canvas_new(config);
        chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), w, h, w * 3);
        for (int r = 0; r < rect.rows; ++r) {
            for (int c = 0; c < rect.cols; ++c) {
                SymbolCell& cell =
                    cells_[static_cast<std::size_t>(rect.row + r) * cols_ + rect.col + c];
                cell.glyph = chafa_canvas_get_char_at(canvas, c, r);
                gint fg = 0, bg = 0;
                chafa_canvas_get_colors_at(canvas, c, r, &fg, &bg);
                cell.fg = unpack(fg);
                cell.bg = unpack(bg);
            }
        }
        chafa_canvas_unref(canvas);
        chafa_canvas_config_unref(config);
    }

    ChafaSymbolMap* map_ = nullptr;
    // The page painted last, and its cells.
    bool painted_ = false;
    int cols_ = 0, rows_ = 0, width_ = 0, height_ = 0;
    std::array<Rgb, 16> palette_{};
    std::vector<std::uint8_t> previous_;
    std::vector<SymbolCell> cells_;
    std::vector<TextMark> marks_;  // the characters shown over the cells last time
};

// Sixel or kitty graphics, written past the text layer at the top-left cell.
class PixelPainter : public GraphicsPainter {
  public:
    PixelPainter(ChafaPixelMode mode, const std::vector<std::string>& environment)
        : mode_(mode), term_(environment) {
        // A terminal chosen by hand may be missing from the database: borrow the sequences of
        // one that has them.
        ChafaTermSeq need = mode == CHAFA_PIXEL_MODE_SIXELS
                                ? CHAFA_TERM_SEQ_BEGIN_SIXELS
                                : CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1;
        if (!term_.has(need)) {
            TermInfo donor({mode == CHAFA_PIXEL_MODE_SIXELS ? "TERM=mlterm" : "TERM=xterm-kitty"});
            chafa_term_info_supplement(term_.info, donor.info);
        }
    }

    PaintedPage paint(const ScreenView& view, int cols, int rows) override {
        PaintedPage page;
        if (cols <= 0 || rows <= 0 || view.pixels == nullptr || view.width <= 0 ||
            view.height <= 0) {
            return page;
        }
        auto [cellW, cellH] = cellPixels();
        const int outW = cols * cellW, outH = rows * cellH;
        // Where the terminal has fewer pixels than the page, shrink it first without losing a
        // lit pixel; otherwise chafa scales it up itself.
        const int w = std::min(view.width, outW), h = std::min(view.height, outH);
        std::vector<std::uint8_t> rgb = toRgb(boxMax(view, w, h), view);

        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, cols, rows);
        chafa_canvas_config_set_cell_geometry(config, cellW, cellH);
        chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
        chafa_canvas_config_set_pixel_mode(config, mode_);
        chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
        ChafaCanvas* canvas = chafa_canvas_new(config);
        chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), w, h, w * 3);
        GString* out = chafa_canvas_print(canvas, term_.info);
        page.pixels.assign(out->str, out->len);
        g_string_free(out, TRUE);
        chafa_canvas_unref(canvas);
        chafa_canvas_config_unref(config);
        return page;
    }
    bool pixelOutput() const override { return true; }

  private:
    // The size of one terminal cell in pixels, as the terminal reports it (a common size when it
    // does not).
    static std::pair<int, int> cellPixels() {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 &&
            ws.ws_xpixel >= ws.ws_col && ws.ws_ypixel >= ws.ws_row) {
            return {ws.ws_xpixel / ws.ws_col, ws.ws_ypixel / ws.ws_row};
        }
        return {10, 20};
    }

    ChafaPixelMode mode_;
    TermInfo term_;
};

}  // namespace

GraphicsOutput resolveGraphicsOutput(GraphicsOutput wanted,
                                     const std::vector<std::string>& environment) {
    if (wanted != GraphicsOutput::automatic) return wanted;
    TermInfo term(environment);
    if (term.has(CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) return GraphicsOutput::kitty;
    if (term.has(CHAFA_TERM_SEQ_BEGIN_SIXELS)) return GraphicsOutput::sixel;
    return GraphicsOutput::symbols;
}

std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output,
                                                     const std::vector<std::string>& environment) {
    switch (resolveGraphicsOutput(output, environment)) {
        case GraphicsOutput::sixel:
            return std::make_unique<PixelPainter>(CHAFA_PIXEL_MODE_SIXELS, environment);
        case GraphicsOutput::kitty:
            return std::make_unique<PixelPainter>(CHAFA_PIXEL_MODE_KITTY, environment);
        default:
            return std::make_unique<SymbolPainter>();
    }
}

std::unique_ptr<GraphicsPainter> makeGraphicsPainter(GraphicsOutput output) {
    return makeGraphicsPainter(output, processEnvironment());
}

}  // namespace machine
