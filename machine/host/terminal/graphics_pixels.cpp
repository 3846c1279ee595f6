#include "machine/host/terminal/graphics_pixels.h"

#include <chafa.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "machine/host/terminal/graphics_scaling.h"
#include "machine/host/terminal/graphics_symbols.h"
#include "machine/host/terminal/graphics_terminal.h"

namespace machine {

std::pair<int, int> imageCells(const ScreenView& view, int cols, int rows, int cellW, int cellH,
                               PixelLimits limits, bool sixel) {
    if (cols <= 0 || rows < 2 || cellW <= 0 || cellH <= 0) return {0, 0};
    int maxW = cols * cellW, maxH = (rows - 1) * cellH;
    if (limits.maxWidth > 0) maxW = std::min(maxW, limits.maxWidth);
    if (limits.maxHeight > 0) maxH = std::min(maxH, limits.maxHeight);
    const int useCols = maxW / cellW;
    int useRows = maxH / cellH;
    // A sixel image is drawn in whole bands of 6 pixels: its last band must end within the limit
    // too, or it reaches into the last row and the cursor after it scrolls the screen.
    while (sixel && useRows > 0 && (useRows * cellH + 5) / 6 * 6 > maxH) --useRows;
    if (4 * useCols * cellW < view.width || 4 * useRows * cellH < view.height) return {0, 0};
    return {useCols, useRows};
}

namespace {

// Sixel or kitty graphics, written past the text layer at the top-left cell.
class PixelPainter : public GraphicsPainter {
  public:
    PixelPainter(ChafaPixelMode mode, const std::vector<std::string>& environment,
                 PixelLimits limits)
        : mode_(mode), term_(environment), limits_(limits) {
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
        const bool sixel = mode_ == CHAFA_PIXEL_MODE_SIXELS;
        const auto [useCols, useRows] = imageCells(view, cols, rows, cellW, cellH, limits_, sixel);
        if (useCols == 0) {
            // Too small a graphics area for the page: symbols, and the hint row says why.
            if (!symbols_) symbols_ = makeSymbolPainter();
            note_ = std::string(sixel ? "sixel" : "kitty") + ": the terminal's image area of " +
                    std::to_string(limits_.maxWidth > 0 ? limits_.maxWidth : cols * cellW) + " x " +
                    std::to_string(limits_.maxHeight > 0 ? limits_.maxHeight : rows * cellH) +
                    " pixels is too small for the chart; symbols";
            return symbols_->paint(view, cols, rows);
        }
        symbols_.reset();
        note_.clear();
        const int outW = useCols * cellW, outH = useRows * cellH;
        // Where the image has fewer pixels than the page, shrink it first without losing a lit
        // pixel; otherwise chafa scales it up itself.
        const int w = std::min(view.width, outW), h = std::min(view.height, outH);
        std::vector<std::uint8_t> rgb = toRgb(boxMax(view, w, h), view);

        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, useCols, useRows);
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
    std::string note() const override { return note_; }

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
    PixelLimits limits_;
    std::unique_ptr<GraphicsPainter> symbols_;  // while the page cannot fit
    std::string note_;
};

}  // namespace

std::unique_ptr<GraphicsPainter> makePixelPainter(bool kitty,
                                                  const std::vector<std::string>& environment,
                                                  PixelLimits limits) {
    return std::make_unique<PixelPainter>(kitty ? CHAFA_PIXEL_MODE_KITTY : CHAFA_PIXEL_MODE_SIXELS,
                                          environment, limits);
}

}  // namespace machine
