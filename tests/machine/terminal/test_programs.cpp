/*
 * Draws fixed pages into the emulated PC's text memory, one short program per display behaviour,
 * and waits for a key between stages so that an outside observer can look at each. The programs
 * share the cell helpers below, which write character and attribute bytes directly, and no state
 * passes from one program to another. The main function runs a single program under the emulated
 * machine when the environment variable is set, and the Google Test suite otherwise.
 */
#include "tests/machine/terminal/test_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "machine/services.h"

namespace terminal_test {

namespace {

// Bits 4 and 5 of the BIOS equipment word are both set for a monochrome adapter, whose text memory
// lies in a different segment.
std::uint16_t textSegment() {
    return (pc::readEquipment() & 0x30) == 0x30 ? pc::monoSegment : pc::colourSegment;
}

// A row is 80 cells of two bytes, the character first and its attribute after it, so row 2, column
// 6 starts at 160 * 2 + 2 * 6 = 332. Nothing is clipped: text past column 79 runs on into the next
// row.
void putText(const char* text, int row, int column, std::uint8_t attr) {
    for (int i = 0; text[i] != '\0'; ++i) {
        auto at = static_cast<std::uint16_t>(160 * row + 2 * (column + i));
        pc::pokeByte(textSegment(), at, static_cast<std::uint8_t>(text[i]));
        pc::pokeByte(textSegment(), at + 1, attr);
    }
}

// Fills 80 × 25 = 2000 cells. The word is stored low byte first, so 0x0720 is a space (20h) with
// attribute 07h.
void clearPage() {
    for (int i = 0; i < 2000; ++i) {
        pc::pokeWord(textSegment(), static_cast<std::uint16_t>(2 * i), 0x0720);
    }
}

}  // namespace

void attributeSampler() {
    clearPage();
    putText("ATTRIBUTES", 1, 8, 0x07);
    for (int b = 0; b < 256; ++b) {
        auto at = static_cast<std::uint16_t>(160 * samplerRow(b) + 2 * samplerColumn(b));
        pc::pokeByte(textSegment(), at, static_cast<std::uint8_t>(b));
        pc::pokeByte(textSegment(), at + 1, static_cast<std::uint8_t>(b));
    }
    pc::setCursor(24, 79);
    pc::readKey();
}

void graphicsRoundTrip() {
    clearPage();
    putText("TEXT PAGE", 0, 0, 0x07);
    pc::readKey();
    // Mode 12h is 640 × 480, so the 320 × 240 loop fills exactly a quarter of it.
    pc::setVideoMode(0x12);
    for (std::uint16_t y = 0; y < 240; ++y) {
        for (std::uint16_t x = 0; x < 320; ++x) {
            pc::writePixel(12, x, y);
        }
    }
    pc::readKey();
    pc::setVideoMode(0x03);
    putText("BACK TO TEXT", 0, 0, 0x1E);
    pc::readKey();
}

void scroller() {
    clearPage();
    putText("HEADER", 0, 0, 0x1E);
    for (int row = 1; row < 24; ++row) {
        char line[80];
        // The bar grows by two a row. Row 23 starts at column 23 with 7 characters and at most 46
        // more, so it ends by column 75 and stays on its row.
        std::snprintf(line, sizeof line, "ROW %02d %.*s", row, row * 2,
                      "=================================================");
        // The background runs from 0 to 6 and never reaches 7, which would hide the light grey
        // letters.
        putText(line, row, row, static_cast<std::uint8_t>(0x07 + (row % 7) * 0x10));
    }
    putText("FOOTER", 24, 0, 0x4F);
    pc::setCursor(24, 79);
    pc::readKey();
    pc::scrollWindow(0, 0, 24, 79, 0x07, 1);
    putText("NEW A", 24, 10, 0x0A);
    pc::readKey();
    pc::scrollWindow(1, 0, 23, 79, 0x17, 3);
    putText("NEW B", 23, 20, 0x0B);
    pc::readKey();
    pc::scrollWindow(0, 0, 24, 79, 0x07, 2);
    putText("NEW C", 24, 30, 0x0C);
    putText("*", 12, 40, 0x0E);
    pc::readKey();
}

void bells() {
    clearPage();
    putText("BELLS", 0, 0, 0x07);
    for (int round = 0; round < 300; ++round) {
        pc::consoleWrite("\a\a\a\a");
        pc::delayLoop(2000);
    }
    putText("BELLS DONE", 0, 0, 0x07);
    pc::readKey();
}

void stderrNoise() {
    clearPage();
    // Written before "NOISE", so once that word shows, the line has already gone out.
    std::fprintf(stderr, "%s\n", noiseLine);
    putText("NOISE", 0, 0, 0x07);
    pc::readKey();
}

void notes() {
    clearPage();
    std::thread poster([] { machine::current().notes().post("first", firstNote); });
    // Joined before the page changes, so whoever sees "NOTES" knows that the note was posted.
    poster.join();
    putText("NOTES", 0, 0, 0x07);
    pc::readKey();
    machine::current().notes().post("second", secondNote);
    // Covers only three letters of "NOTES", so the row reads "TWOES".
    putText("TWO", 0, 0, 0x07);
    pc::readKey();
    std::thread clearer([] { machine::current().notes().post("first", ""); });
    clearer.join();
    putText("CLEARED", 0, 0, 0x07);
    pc::readKey();
}

void typist() {
    clearPage();
    putText("TYPIST", 0, 0, 0x07);
    putText("KEYS:", 2, 0, 0x07);
    putText("THE PAGE'S LAST ROW", 24, 30, 0x1E);
    pc::setCursor(2, 6);
    // Four digits and a gap make five columns a key; the fifteenth code, at column 76, fills the
    // row to its edge.
    for (int column = 6;; column += 5) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X", pc::readKey());
        putText(code, 2, column, 0x07);
    }
}

}  // namespace terminal_test

// The test binary, or one of the programs above when the environment names one.
int main(int argc, char** argv) {
    if (const char* name = std::getenv(terminal_test::programVariable)) {
        void (*entry)() = std::strcmp(name, "sampler") == 0    ? terminal_test::attributeSampler
                          : std::strcmp(name, "graphics") == 0 ? terminal_test::graphicsRoundTrip
                          : std::strcmp(name, "bells") == 0    ? terminal_test::bells
                          : std::strcmp(name, "scroller") == 0 ? terminal_test::scroller
                          : std::strcmp(name, "noise") == 0    ? terminal_test::stderrNoise
                          : std::strcmp(name, "notes") == 0    ? terminal_test::notes
                          : std::strcmp(name, "typist") == 0   ? terminal_test::typist
                                                               : nullptr;
        // A name not in the list, the empty one included, ends with the status a shell gives for
        // an unknown command.
        if (entry == nullptr) {
            return 127;
        }
        return machine::machineMain(argc, argv, {"terminal-test", entry, true, false});
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
