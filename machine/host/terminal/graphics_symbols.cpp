#include "machine/host/terminal/graphics_symbols.h"

#include <chafa.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "machine/host/terminal/graphics_scaling.h"
#include "machine/host/terminal/graphics_text.h"

namespace machine {

namespace {

Rgb unpack(gint packed) {
    if (packed < 0) return Rgb{0, 0, 0};
    return Rgb{static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
               static_cast<std::uint8_t>(packed)};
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

    PaintedPage paint(const ScreenView& shown, int cols, int rows) override {
        PaintedPage page;
        if (cols <= 0 || rows <= 0 || shown.pixels == nullptr || shown.width <= 0 ||
            shown.height <= 0) {
            painted_ = false;
            return page;
        }
        // The characters the page still shows as drawn stand as themselves; the symbols show
        // the rest of it, the pixels of those characters taken out.
        RecoveredText text = recoverText(shown, cols, rows);
        const std::size_t size = static_cast<std::size_t>(shown.width) * shown.height;
        source_.assign(shown.pixels, shown.pixels + size);
        eraseShownText(shown, text, source_);
        ScreenView view = shown;
        view.pixels = source_.data();

        const bool whole = !painted_ || cols != cols_ || rows != rows_ || view.width != width_ ||
                           view.height != height_ || !samePalette(view.palette, palette_);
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
        std::swap(previous_, source_);
        painted_ = true;
        page.cells = cells_;
        std::vector<TextMark>& marks = text.marks;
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
                // A cell with no dot lit is a blank, as a terminal's own blank reads.
                if (cell.glyph == U'\u2800') cell.glyph = U' ';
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
    std::vector<std::uint8_t> source_;  // the page without its characters, for this paint
    std::vector<SymbolCell> cells_;
    std::vector<TextMark> marks_;  // the characters shown over the cells last time
};

}  // namespace

std::unique_ptr<GraphicsPainter> makeSymbolPainter() {
    return std::make_unique<SymbolPainter>();
}

}  // namespace machine
