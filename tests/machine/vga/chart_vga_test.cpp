/*
 * Checks graphics mode 12h, 640 × 480 pixels, through the PC services and looks at the result in
 * the machine's own pixel and text memory, with no display involved. The services act on whichever
 * machine is bound, so each test makes a ColourPc first and sets the mode before it draws.
 * Counting the lit pixels of the whole page shows stray writes that a look at single pixels would
 * miss.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "machine/host/picture/fonts.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// dir stands before m because the machine's configuration is built from it; members are made in
// this order and destroyed in reverse. The machine is bound while the object lives.
struct ColourPc {
    TempDir dir;
    machine::Machine m{headlessConfig(dir), machine::linuxHost()};
    ColourPc() { machine::bind(&m); }
    ~ColourPc() { machine::bind(nullptr); }
    std::uint8_t px(int x, int y) {
        // One byte per pixel, 640 to a row; x and y are not checked.
        return m.video().vgaPixels[static_cast<std::size_t>(y) * 640 + x];
    }
    int litCount() {
        const auto& p = m.video().vgaPixels;
        return static_cast<int>(
            std::count_if(p.begin(), p.end(), [](std::uint8_t v) { return v != 0; }));
    }
};

TEST(Mode12h, SetModeClearsThePageAndPixelsOffThePageAreIgnored) {
    // The local name pc does not hide the namespace: before :: only namespaces and types are
    // looked up.
    ColourPc pc;
    pc::setVideoMode(0x12);
    pc::writePixel(0x0F, 639, 479);
    pc::writePixel(0x03, 0, 0);
    // Without a check on x, (700, 100) would light (60, 101), since both are offset 64700.
    for (auto [x, y] : {std::pair{640, 0}, {0, 480}, {65535, 65535}, {700, 100}}) {
        pc::writePixel(0x0F, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
    }
    EXPECT_EQ(pc.litCount(), 2);
    EXPECT_EQ(pc.px(639, 479), 0x0F);
    EXPECT_EQ(pc.px(0, 0), 0x03);
    EXPECT_EQ(pc.m.currentView().kind, machine::ScreenView::Kind::graphics);
    pc::setVideoMode(0x12);
    EXPECT_EQ(pc.litCount(), 0);
}

TEST(Mode12h, TextIsDrawnInTheColourOnSixteenPixelRows) {
    ColourPc pc;
    pc::setVideoMode(0x12);
    const std::uint8_t text[] = {'A'};
    // Row 29 and column 78 start at y = 29 × 16 = 464 and x = 78 × 8 = 624.
    pc::writeString(text, 29, 78, 0x0E);  // the bottom row of the 30-row page
    const auto& font = machine::vgaFont8x16();
    int ink = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The highest bit of a font row is its leftmost pixel.
            bool on = (font.glyphs['A'][y] & (0x80 >> x)) != 0;
            ink += on;
            ASSERT_EQ(pc.px(624 + x, 464 + y), on ? 0x0E : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(pc.litCount(), ink);
    EXPECT_GT(ink, 0);
}

TEST(Mode12h, ACursorBeyondThePageDrawsNothing) {
    ColourPc pc;
    pc::setVideoMode(0x12);
    // Right of the last column and below the last row: no ink anywhere (no wrap into the
    // rows below, no write past the page).
    for (auto [row, col] : {std::pair{28, 200}, {27, 80}, {200, 10}, {255, 255}}) {
        pc::setCursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
        pc::teletype('#', 0x0F);
        EXPECT_EQ(pc.litCount(), 0) << row << "," << col;
    }
}

TEST(Mode12h, ModeThreeGivesBackTheClearedColourTextPage) {
    ColourPc pc;
    pc::pokeByte(0xB800, 0, 'X');
    pc::pokeByte(0xB800, 1, 0x4F);
    pc::setVideoMode(0x12);
    pc::setVideoMode(0x03);
    const std::uint8_t* page = pc.m.segment(0xB800);
    // 2048 cells are the full 4096 bytes of the page, 48 cells more than the 80 × 25 on screen.
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(page[2 * i], 0x20);
        ASSERT_EQ(page[2 * i + 1], 0x07);
    }
    EXPECT_EQ(pc.m.currentView().kind, machine::ScreenView::Kind::text);
}

}  // namespace
