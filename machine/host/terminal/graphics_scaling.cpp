/*
 * Maps a target grid onto a source page and shrinks the page by taking the brightest pixel of each
 * box. span gives the source range of one target pixel, and boxMax applies it first across the
 * rows and then down the columns. toRgb turns such indexed results into bytes through the same
 * palette.
 */
#include "machine/host/terminal/graphics_scaling.h"

#include <algorithm>
#include <array>

namespace machine {

std::pair<int, int> span(int i, int target, int source) {
    // The product is taken in long long so that it cannot overflow int. When stretching, a range
    // can come out empty and is widened to one pixel: with source 2 and target 3, pixel 0 gives 0
    // to 0 and becomes [0, 1).
    int a = static_cast<int>(static_cast<long long>(i) * source / target);
    int b = static_cast<int>(static_cast<long long>(i + 1) * source / target);
    return {a, std::max(b, a + 1)};
}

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
    // Only the source rows the window touches are reduced, so across is indexed from firstRow, not
    // from row 0. The window needs at least one row.
    const int firstRow = span(y0, height, sh).first, lastRow = span(y1 - 1, height, sh).second;
    std::vector<std::uint8_t> across(static_cast<std::size_t>(lastRow - firstRow) * ww);
    // Ranks are all distinct, so the brightest of the row maxima is the brightest of the whole
    // box.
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

}  // namespace machine
