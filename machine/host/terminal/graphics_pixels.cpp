#include "machine/host/terminal/graphics_pixels.h"

#include <chafa.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "machine/host/terminal/graphics_scaling.h"
#include "machine/host/terminal/graphics_terminal.h"

namespace machine {

namespace {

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

std::unique_ptr<GraphicsPainter> makePixelPainter(bool kitty,
                                                  const std::vector<std::string>& environment) {
    return std::make_unique<PixelPainter>(kitty ? CHAFA_PIXEL_MODE_KITTY : CHAFA_PIXEL_MODE_SIXELS,
                                          environment);
}

}  // namespace machine
