/*
 * Sets up a Hercules card by writing its ports, lights pixels in its page at B000h, and checks
 * what the machine then says its monitor shows. Most tests build a MonoPc, call program() and read
 * currentView(); the bound machine is what the free pc:: calls act on, so it must be bound before
 * them. offsetOf() and maskOf() give the expected place of a pixel independently of the machine's
 * own code. The last test takes the longer way: a program run under a key script draws a line, and
 * the saved picture is read back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "machine/host/picture/fonts.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

using namespace testing_support;
using machine::ScreenView;

namespace {

// Register values in index order, 0 to 11. Register 1 gives 2Dh = 45 characters of 16 pixels, 720
// across; register 6 gives 57h = 87 rows of 4 lines (register 9 plus one), 348 down. The graphics
// test expects just that size.
constexpr std::array<std::uint8_t, 12> graphicsTiming = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02,
                                                         0x57, 0x57, 0x02, 0x03, 0x00, 0x00};
// Here register 1 is 50h = 80 columns and register 6 is 19h = 25 rows, each 0Dh + 1 = 14 lines
// high.
constexpr std::array<std::uint8_t, 12> textTiming = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06,
                                                     0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C};

// A monochrome machine bound for direct service calls.
struct MonoPc {
    // Declared before the machine because the configuration is built from this folder; members are
    // destroyed in reverse, so the folder also outlasts the machine.
    TempDir dir;
    machine::Machine m;
    explicit MonoPc(machine::Adapter adapter = machine::Adapter::mono)
        : m(
              [&] {
                  machine::MachineConfig cfg = headlessConfig(dir);
                  cfg.adapter = adapter;
                  return cfg;
              }(),
              machine::linuxHost()) {
        machine::bind(&m);
    }
    // Unbinds while the machine still exists: the body of a destructor runs before the members are
    // destroyed.
    ~MonoPc() { machine::bind(nullptr); }
    // Writes the switch, then the twelve timing registers, then the mode, and clears nothing in
    // the page.
    void program(std::uint8_t config, std::uint8_t mode, const std::array<std::uint8_t, 12>& crtc) {
        pc::portOut(0x3BF, config);
        // One word carries register number and value: the low byte selects, the high byte is
        // stored. Register 1 of the graphics timing goes out as 2D01h.
        for (int r = 0; r < 12; ++r)
            pc::portOutWord(0x3B4, static_cast<std::uint16_t>(crtc[r] << 8 | r));
        pc::portOut(0x3B8, mode);
    }
    std::uint8_t* page() { return m.segment(0xB000); }
};

// The page layout, worked out afresh: four banks of 8 KB, 90 bytes a pixel row, bit 7 leftmost.
std::size_t offsetOf(int x, int y) {
    // For (84, 171): bank 3 starts at 24576, row 42 within it adds 3780 and column byte 10 makes
    // 28366. Coordinates must not be negative.
    return (y % 4) * 0x2000 + (y / 4) * 90 + x / 8;
}
std::uint8_t maskOf(int x) {
    // x = 84 is bit 4 from the left, so 80h >> 4 = 08h.
    return static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// The on and off cases differ only in bit 08h of the mode. The graphics bit needs the switch as
// well: with the switch at 0 the same mode 0Ah still shows text.
TEST(Hercules, WhatTheMonitorShowsFollowsModeControlSwitchAndTiming) {
    struct Case {
        const char* name;
        std::uint8_t config, mode;
        const std::array<std::uint8_t, 12>* crtc;
        ScreenView::Kind kind;
    } cases[] = {
        {"graphics, display on", 0x03, 0x0A, &graphicsTiming, ScreenView::Kind::graphics},
        {"graphics, display off", 0x03, 0x02, &graphicsTiming, ScreenView::Kind::blank},
        {"text, display on", 0x03, 0x28, &textTiming, ScreenView::Kind::text},
        {"text, display off", 0x03, 0x20, &textTiming, ScreenView::Kind::blank},
        {"graphics bit on a text timing", 0x03, 0x0A, &textTiming, ScreenView::Kind::blank},
        {"graphics not allowed by the switch", 0x00, 0x0A, &textTiming, ScreenView::Kind::text},
        {"text mode on a graphics timing", 0x03, 0x28, &graphicsTiming, ScreenView::Kind::text},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so that no register or switch setting is carried over from
        // the one before.
        MonoPc pc;
        pc.program(c.config, c.mode, *c.crtc);
        ScreenView v = pc.m.currentView();
        EXPECT_EQ(v.kind, c.kind) << c.name;
        if (v.kind == ScreenView::Kind::text) {
            // The text view points straight at the page memory; it is no copy.
            EXPECT_EQ(v.cells, pc.page()) << c.name;
        }
    }
}

// No port is written here: the view comes from the state the machine starts in.
TEST(Hercules, PowersOnShowingTheTextPage) {
    MonoPc pc;
    ScreenView v = pc.m.currentView();
    EXPECT_EQ(v.kind, ScreenView::Kind::text);
    EXPECT_TRUE(v.mono);
}

// The full graphics set-up is sent to ports where nothing listens: reading one gives FFh and the
// text view stays.
TEST(Hercules, TheColourAdapterHasNoCardOnTheMonochromePorts) {
    MonoPc pc(machine::Adapter::colour);
    pc.program(0x03, 0x0A, graphicsTiming);
    EXPECT_EQ(pc::portIn(0x3B5), 0xFF);
    EXPECT_EQ(pc.m.currentView().kind, ScreenView::Kind::text);
}

TEST(Hercules, GraphicsPageIsFourInterleavedBanksOneBitAPixel) {
    MonoPc pc;
    pc.program(0x03, 0x0A, graphicsTiming);
    // Clears all four banks, since any bit left from the text page would be counted as a lit pixel
    // below.
    std::memset(pc.page(), 0, 0x8000);
    const std::pair<int, int> points[] = {{0, 0},    {719, 0}, {0, 347},   {719, 347}, {84, 171},
                                          {718, 11}, {5, 2},   {333, 331}, {9, 1},     {640, 3}};
    for (auto [x, y] : points) pc.page()[offsetOf(x, y)] |= maskOf(x);
    ScreenView v = pc.m.currentView();
    ASSERT_EQ(v.kind, ScreenView::Kind::graphics);
    ASSERT_EQ(v.width, 720);
    ASSERT_EQ(v.height, 348);
    int lit = 0;
    for (int i = 0; i < 720 * 348; ++i) lit += v.pixels[i] != 0;
    // With the count equal to the number of points, the checks below also prove that no point lit
    // a second pixel or landed on another.
    EXPECT_EQ(lit, static_cast<int>(std::size(points)));
    for (auto [x, y] : points) {
        EXPECT_NE(v.pixels[y * 720 + x], 0) << x << "," << y;
        EXPECT_EQ(v.palette[v.pixels[y * 720 + x]].r, 255);
        EXPECT_EQ(v.palette[v.pixels[y * 720 + x]].g, 255);
        EXPECT_EQ(v.palette[v.pixels[y * 720 + x]].b, 255);
    }
    EXPECT_EQ(v.palette[0].r + v.palette[0].g + v.palette[0].b, 0);
}

// The page is not cleared between the two modes, so the character byte at offset 0 must turn up as
// the first eight pixels.
TEST(Hercules, TextAndGraphicsShareThePageMemory) {
    MonoPc pc;
    pc.program(0x03, 0x28, textTiming);
    pc::pokeByte(0xB000, 0, 'A');  // 41h: pixels 1 and 7 of row 0 once in graphics
    pc.program(0x03, 0x0A, graphicsTiming);
    ScreenView v = pc.m.currentView();
    ASSERT_EQ(v.kind, ScreenView::Kind::graphics);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(v.pixels[x] != 0, x == 1 || x == 7) << x;
}

TEST(Hercules, GenerationMovesOnlyWhenThePageChanges) {
    MonoPc pc;
    pc.program(0x03, 0x0A, graphicsTiming);
    std::uint64_t g0 = pc.m.currentView().generation;
    EXPECT_EQ(pc.m.currentView().generation, g0);
    // Written through the bare pointer, with no port or poke call to notice it, so the change has
    // to be found in the memory itself. The byte is 50 × 90 + 50 = 4550, the bit 80h.
    pc.page()[offsetOf(400, 200)] |= maskOf(400);
    ScreenView v = pc.m.currentView();
    EXPECT_NE(v.generation, g0);
    EXPECT_NE(v.pixels[200 * 720 + 400], 0);
    EXPECT_EQ(pc.m.currentView().generation, v.generation);
}

TEST(Hercules, RomFontTableHoldsTheEightLineGlyphsOfTheFirstHalf) {
    for (auto adapter : {machine::Adapter::mono, machine::Adapter::colour}) {
        MonoPc pc(adapter);
        const auto& font = machine::romFont8x8();
        // The table stands at F000:FA6E with eight bytes a character, top row first; "A" (65)
        // begins 520 bytes in.
        const std::uint8_t* rom = pc.m.segment(0xF000) + 0xFA6E;
        int differ = 0;
        for (int code = 0; code < 128; ++code) {
            for (int r = 0; r < 8; ++r) differ += rom[8 * code + r] != font.glyphs[code][r];
        }
        EXPECT_EQ(differ, 0);
        // The table holds real glyphs: "A" is drawn, a blank is not, and nothing lies behind
        // code 127.
        int inkA = 0, inkBlank = 0, behind = 0;
        for (int r = 0; r < 8; ++r) {
            inkA += rom[8 * 'A' + r] != 0;
            inkBlank += rom[8 * ' ' + r] != 0;
            behind += rom[8 * 128 + r] != 0;
        }
        EXPECT_GE(inkA, 5);
        EXPECT_EQ(inkBlank, 0);
        EXPECT_EQ(behind, 0);
    }
}

// The card's page in the snapshot, at its own resolution: lit white, unlit black.
void programGraphicsAndLight() {
    // The same order of port writes as MonoPc::program(), done through the free calls because this
    // function runs as the program on a machine that runProgram() sets up.
    pc::portOut(0x3BF, 0x03);
    for (int r = 0; r < 12; ++r) {
        pc::portOutWord(0x3B4, static_cast<std::uint16_t>(graphicsTiming[r] << 8 | r));
    }
    pc::portOut(0x3B8, 0x0A);
    std::memset(pc::segmentBase(0xB000), 0, 0x8000);
    // Ten pixels across two bytes of bank 3: 100 to 103 make 0Fh, 104 to 109 make FCh. The old
    // byte is read and merged, or each pixel would wipe out the one before it.
    for (int x = 100; x < 110; ++x) {
        std::size_t at = offsetOf(x, 171);
        pc::pokeByte(0xB000, static_cast<std::uint16_t>(at),
                     pc::peekByte(0xB000, static_cast<std::uint16_t>(at)) | maskOf(x));
    }
    // The line is complete before the first wait, which takes the script's Esc.
    pc::readKey();
    pc::readKey();  // the script takes its snapshot and ends here
}

TEST(Hercules, SnapshotShowsTheGraphicsPageInItsOwnPalette) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adapter = machine::Adapter::mono;
    RunResult r = runProgram(programGraphicsAndLight, "Esc snap g", cfg);
    PngImage img = readPng(dir / "g.png");
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 348);
    // The window leaves a margin of one row and two columns around the line. Rows 170 and 172 lie
    // in banks 2 and 0, so a mix-up of banks would show here.
    for (int y = 170; y <= 172; ++y) {
        for (int x = 98; x < 112; ++x) {
            bool want = y == 171 && x >= 100 && x < 110;
            EXPECT_EQ(img.at(x, y),
                      (want ? PngImage::Pixel{255, 255, 255} : PngImage::Pixel{0, 0, 0}))
                << x << "," << y;
        }
    }
}

}  // namespace
