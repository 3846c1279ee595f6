// Reading back a snapshot's NAME.png, for tests that look at pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testing_support {

struct PngImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // three bytes a pixel, row after row
    struct Pixel {
        std::uint8_t r, g, b;
        bool operator==(const Pixel&) const = default;
    };
    Pixel at(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
    bool black(int x, int y) const { return at(x, y) == Pixel{0, 0, 0}; }
};

// Throws std::runtime_error when the file is missing or not an RGB PNG.
PngImage readPng(const std::filesystem::path& path);

}  // namespace testing_support
