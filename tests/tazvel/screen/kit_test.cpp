// The screen kit on a bound machine: windows, bars and blanks are stores into the page.
#include <gtest/gtest.h>

#include <numeric>

#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// The members are destroyed in reverse order, so the machine goes before the folder its
// configuration was built from.
class Kit : public ::testing::Test {
  protected:
    void SetUp() override { make(machine::Adapter::colour); }
    // Can be called again inside a test to change the adapter. The old machine is destroyed before
    // the new one is built, and bind comes before any kit call. The page helpers ask m on each
    // call, so they follow the replacement.
    void make(machine::Adapter a) {
        cfg = headlessConfig(dir);
        cfg.adapter = a;
        m.reset();
        m = std::make_unique<machine::Machine>(cfg, machine::linuxHost());
        machine::bind(m.get());
        tazvel::settings() = tazvel::defaultSettings();
    }
    std::uint8_t* page() { return m->textPage(); }
    // A row is 80 cells of two bytes, the character first and its attribute after it: (7, 30) is
    // byte 1180, with its attribute at 1181.
    std::uint8_t ch(int r, int c) { return page()[160 * r + 2 * c]; }
    std::uint8_t at(int r, int c) { return page()[160 * r + 2 * c + 1]; }

    TempDir dir;
    machine::MachineConfig cfg;
    std::unique_ptr<machine::Machine> m;
};

TEST_F(Kit, ClearScreenBlanksAll2048CellsAndHomesTheCursor) {
    // 25 rows of 80 show 2000 cells. This mark sits in the last of the page's 2048, so a clear
    // that stopped at the visible part would leave it standing.
    page()[2 * 2047] = 'x';
    pc::setCursor(12, 40);
    tazvel::clearScreen(0x1B);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(page()[2 * i], 0x20);
        ASSERT_EQ(page()[2 * i + 1], 0x1B);
    }
    EXPECT_EQ(pc::readCursor().row, 0);
    EXPECT_EQ(pc::readCursor().column, 0);
}

TEST_F(Kit, DrawWindowWithAndWithoutAttributes) {
    std::array<std::uint8_t, 155> chars{};
    // 31 x 5 = 155 distinct values, all fitting a byte, so the last one landing in row 7 + 4,
    // column 30 + 30 shows that no source byte was skipped or repeated.
    std::iota(chars.begin(), chars.end(), 1);
    page()[160 * 7 + 2 * 30 + 1] = 0x33;
    tazvel::drawWindow(chars.data(), 7, 30, 31, 5, 0x2B);
    EXPECT_EQ(ch(7, 30), 1);
    EXPECT_EQ(ch(11, 60), 155);  // exactly 155 bytes consumed
    EXPECT_EQ(ch(11, 61), ' ');
    for (int r = 7; r <= 11; ++r) {
        for (int c = 30; c <= 60; ++c) ASSERT_EQ(at(r, c), 0x2B);
    }
    EXPECT_EQ(tazvel::settings().copierDirection, 1);
    EXPECT_EQ(tazvel::settings().copierAttribute, 0x2B);

    // Attribute 0 makes the source character and attribute pairs; above, 0x2B coloured a source of
    // bare characters. The start is cell 3 * 80 + 78 = 318, so the third pair lands in cell 320,
    // which is row 4, column 0.
    const std::uint8_t pairs[] = {'a', 0x1E, 'b', 0x70, 'c', 0x4B, 'd', 0x07};
    tazvel::drawWindow(pairs, 3, 78, 4, 1, 0);  // runs past column 79 into the next row
    EXPECT_EQ(ch(3, 78), 'a');
    EXPECT_EQ(at(3, 79), 0x70);
    EXPECT_EQ(ch(4, 0), 'c');
    EXPECT_EQ(at(4, 1), 0x07);
}

TEST_F(Kit, SaveThenDrawRestoresTheRectangleExactly) {
    tazvel::clearScreen(0x1B);
    // Odd multipliers taken modulo 256 repeat only after 256 cells, so a rectangle put back one
    // cell or one row off would not match.
    for (int i = 0; i < 2000; ++i) {
        page()[2 * i] = static_cast<std::uint8_t>(i * 7);
        page()[2 * i + 1] = static_cast<std::uint8_t>(i * 13);
    }
    std::vector<std::uint8_t> before(page(), page() + 4096);
    auto& area = tazvel::settings().screenSaveArea;
    tazvel::saveWindow(area, 1, 1, 78, 23);
    EXPECT_EQ(tazvel::settings().copierDirection, 0);
    tazvel::clearScreen(0x07);
    tazvel::drawWindow(area, 1, 1, 78, 23, 0);
    for (int r = 1; r <= 23; ++r) {
        for (int c = 1; c <= 78; ++c) {
            ASSERT_EQ(ch(r, c), before[160 * r + 2 * c]);
            ASSERT_EQ(at(r, c), before[160 * r + 2 * c + 1]);
        }
    }
    EXPECT_EQ(at(0, 0), 0x07);  // outside the rectangle: as cleared
}

TEST_F(Kit, PaintBarChangesOnlyAttributes) {
    tazvel::clearScreen(0x5F);
    std::vector<std::uint8_t> before(page(), page() + 4096);
    tazvel::paintBar(11, 3, 24, 0x70);
    int changed = 0;
    for (int i = 0; i < 4096; ++i) {
        if (page()[i] != before[i]) {
            ++changed;
            ASSERT_EQ(i % 2, 1) << "a character changed";
        }
    }
    // The count works because 0x70 differs from the cleared 0x5F in each painted cell: columns 3
    // to 3 + 24 - 1 = 26.
    EXPECT_EQ(changed, 24);
    EXPECT_EQ(at(11, 3), 0x70);
    EXPECT_EQ(at(11, 26), 0x70);
    EXPECT_EQ(at(11, 27), 0x5F);
}

TEST_F(Kit, PutMessagePositioning) {
    tazvel::clearScreen(0x5F);
    tazvel::putMessage(15, 35, "Config save ok !", 0x70);
    EXPECT_EQ(ch(15, 35), 'C');
    EXPECT_EQ(at(15, 35), 0x5F);  // text mode ignores the colour
    // The text has 16 characters, so the cursor ends at 35 + 16.
    EXPECT_EQ(pc::readCursor().column, 51);
    pc::setCursor(2, 5);
    // Row 9 is ignored along with the column. The "$" ends the text, so "cd" is not written and
    // column 7 stays blank.
    tazvel::putMessage(9, 81, "ab$cd", 0x07);  // column above 80: at the cursor
    EXPECT_EQ(ch(2, 5), 'a');
    EXPECT_EQ(ch(2, 6), 'b');
    EXPECT_EQ(ch(2, 7), ' ');
    tazvel::putMessage(20, 10, "$", 0x07);  // only moves the cursor
    EXPECT_EQ(pc::readCursor().row, 20);
    EXPECT_EQ(ch(20, 10), ' ');
}

TEST_F(Kit, VideoSegmentFollowsTheEquipmentWord) {
    EXPECT_EQ(tazvel::videoSegment(), pc::colourSegment);
    make(machine::Adapter::mono);
    EXPECT_EQ(tazvel::videoSegment(), pc::monoSegment);
    tazvel::clearScreen(0x07);
    tazvel::paintBar(0, 0, 1, 0x70);
    // Byte 1 is the attribute of the top left cell. Reading it through the mono segment shows that
    // the drawing moved there too, not just the reported segment.
    EXPECT_EQ(m->segment(pc::monoSegment)[1], 0x70);
}

TEST_F(Kit, ShowCursorShapes) {
    tazvel::showCursor(0);
    EXPECT_EQ(m->video().cursorShape, 0x2000);
    tazvel::showCursor(5);
    EXPECT_EQ(m->video().cursorShape, 0x0D0D);
}

// shiftEntry runs as a program so the keys come from a script; the field is the test's.
void entryProgram(tazvel::ShiftField<3>& field) {
    // Runs inside the machine that runProgram sets up, so the defaults and the cleared page are
    // made here and not by the Kit fixture.
    tazvel::settings() = tazvel::defaultSettings();
    tazvel::clearScreen(0x3F);
    field = {3, 0, {' ', ' ', ' '}, '$'};
    tazvel::shiftEntry(13, 56, field);
    // Stays unwritten while shiftEntry still waits for keys, which is how the test tells an ended
    // entry from an open one. The endless loop after it goes on taking keys, so the program never
    // returns by itself.
    pc::pokeByte(pc::colourSegment, 0, 'D');  // the entry is over
    while (true) pc::readKey();
}

TEST(ShiftEntry, DigitsShiftInFromTheRight) {
    struct Case {
        const char* keys;
        const char* shown;
        bool ended;
    } cases[] = {
        {"\"2\" Enter", "  2", true},
        {"\"300\"", "300", true},  // the third digit ends the entry
        {"Esc \"a\" Left \"4\" Enter", "  4", true},
        {"\"12\"", " 12", false},
    };
    // "300" passes through "  3" and " 30" before it fills the field. Esc, a letter and Left
    // neither change the field nor end the entry.
    for (const Case& c : cases) {
        TempDir dir;
        tazvel::ShiftField<3> field{};
        RunResult r = runProgram([&field] { entryProgram(field); }, std::string(c.keys) + " snap s",
                                 headlessConfig(dir));
        EXPECT_EQ(r.cells("s", 13, 56, 3), c.shown) << c.keys;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.text), 3), c.shown) << c.keys;
        EXPECT_EQ(r.cells("s", 0, 0, 1) == "D", c.ended) << c.keys;
        EXPECT_EQ(r.attrAt("s", 13, 56), 0x3Fu);  // cells keep their attributes
    }
}

}  // namespace
