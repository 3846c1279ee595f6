/*
 * Exercises the digit converters, the line entry and the date and time commits by direct calls
 * instead of whole program runs. For an entry, the keys are queued first; lineEntry then takes
 * them and leaves count and characters in a settings buffer. The commit tests fill such a buffer
 * by hand and read the emulated clock afterwards, so a commit is tested without depending on the
 * entry. Settings, screen, cursor and clock are state shared by these calls, so each table case
 * builds its own BoundMachine before touching them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/services.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/setup/hardware_config.h"
#include "tazvel/setup/setup_menu.h"
#include "tests/tazvel/setup/bound_machine.h"

using setup_tests::BoundMachine;
using tazvel::CommitAnswer;
using tazvel::EntryClass;
using tazvel::settings;

namespace {

// The length is explicit because the buffers are compared beyond the recorded count, including a
// '$' or a character that Backspace left behind.
std::string held(const std::uint8_t* chars, int n) {
    return std::string(reinterpret_cast<const char*>(chars), n);
}

// Non-digits are converted too, not refused: '/' is 2Fh and gives F, ':' is 3Ah and gives A. The
// commit tests rely on this, since such a pair is no valid BCD number and the clock turns it down.
TEST(DigitsToBcd, TakesTheLowFourBitsOfEachCharacter) {
    struct Case {
        char first, second;
        unsigned bcd;
    } cases[] = {{'1', '9', 0x19}, {'0', '5', 0x05}, {'5', '9', 0x59}, {'0', '0', 0x00},
                 {'9', '9', 0x99}, {'/', '1', 0xF1}, {':', '0', 0xA0}};
    for (const Case& c : cases) {
        EXPECT_EQ(tazvel::digitsToBcd(static_cast<std::uint8_t>(c.first),
                                      static_cast<std::uint8_t>(c.second)),
                  c.bcd)
            << c.first << c.second;
    }
}

// Stopping at a non-digit drops whatever stands to its left: "1 2" gives 2, and "12G" gives 0
// because the G is met first. This is what lets a right-aligned field such as "  5" be read
// without trimming.
TEST(HexToWord, ReadsHexDigitsFromTheRightAndStopsAtTheFirstOther) {
    struct Case {
        const char* text;
        unsigned value;
    } cases[] = {{"300", 0x0300}, {"278", 0x0278}, {"  5", 0x0005}, {"170", 0x0170},
                 {"002", 0x0002}, {"1A0", 0x01A0}, {"fF0", 0x0FF0}, {"1 2", 0x0002},
                 {"   ", 0x0000}, {"12G", 0x0000}, {"999", 0x0999}};
    for (const Case& c : cases) {
        EXPECT_EQ(tazvel::hexToWord(reinterpret_cast<const std::uint8_t*>(c.text), 3), c.value)
            << c.text;
    }
    // Only length characters are read, from the last of them.
    EXPECT_EQ(tazvel::hexToWord(reinterpret_cast<const std::uint8_t*>("12345"), 2), 0x12u);
}

// One entry into the date buffer (capacity 11, digits with "/" and ":").
struct LineCase {
    const char* name;
    std::vector<std::uint16_t> keys;
    int count;          // the count recorded
    const char* kept;   // the buffer's first characters afterwards
    const char* shown;  // the eleven cells from the field's first column
    // The field starts at column 20, so this is 20 plus the characters still shown: 30 after a
    // full date, 31 when the eleventh was echoed too.
    int cursorColumn;
};

// The result of keyForChar is dereferenced unchecked, so s may hold only characters that have a
// key. The cast keeps codes above 127 from turning negative.
std::vector<std::uint16_t> typed(const std::string& s) {
    std::vector<std::uint16_t> k;
    for (char c : s) k.push_back(*machine::keyForChar(static_cast<unsigned char>(c)));
    return k;
}
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a,
                                     const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The braces make lists of one key; with parentheses the key code would be taken as the vector's
// length.
const std::vector<std::uint16_t> enter{pc::key::enter}, backspace{pc::key::backspace};

TEST(LineEntry, DateBufferKeys) {
    // In these cases count, buffer and screen can disagree. After "123" and Backspace the count is
    // 2 and the cell is blank, yet the buffer still holds "123". The eleventh key of "1995/03/157"
    // shows a 7 on the screen while the buffer has '$' in that place.
    const LineCase cases[] = {
        {"enter at once", enter, 0, "", "           ", 20},
        {"ten characters then enter", typed("1995/03/15") + enter, 10, "1995/03/15", "1995/03/15 ",
         30},
        {"backspace on an empty field does nothing", backspace + backspace + typed("12") + enter, 2,
         "12", "12         ", 22},
        {"backspace takes the last character back and blanks its cell",
         typed("1995/03/19") + backspace + typed("5") + enter, 10, "1995/03/15", "1995/03/15 ", 30},
        {"backspace leaves the byte in the buffer", typed("123") + backspace + enter, 2, "123",
         "12         ", 22},
        {"letters, arrows, Esc and other punctuation are ignored",
         typed("1a-.") + std::vector<std::uint16_t>{pc::key::left, pc::key::esc, pc::key::up} +
             typed("2") + enter,
         2, "12", "12         ", 22},
        {"an Enter or Backspace with another scan code is ignored",
         typed("12") + std::vector<std::uint16_t>{0xE00D, 0x2308} + enter, 2, "12", "12         ",
         22},
        {"the eleventh character ends the entry and is not kept", typed("1995/03/157"), 10,
         "1995/03/15$", "1995/03/157", 31},
    };
    for (const LineCase& c : cases) {
        BoundMachine pc;
        for (auto k : c.keys) pc.push(k);
        pc.push(*machine::keyForChar('9'));  // a key after the entry stays waiting
        auto& e = settings().dateEntry;
        e.count = 7;  // a count left by an earlier entry counts for nothing
        pc::setCursor(5, 20);
        tazvel::lineEntry(e, EntryClass::digitsAndSeparators);
        EXPECT_EQ(e.count, c.count) << c.name;
        EXPECT_EQ(held(e.chars, static_cast<int>(std::strlen(c.kept))), c.kept) << c.name;
        EXPECT_EQ(pc.screen(5, 20, 11), c.shown) << c.name;
        EXPECT_EQ(pc::readCursor().column, c.cursorColumn) << c.name;
        // Exactly the extra '9' must be left: 0 would mean the entry took a key too many, more
        // than 1 that it stopped early.
        EXPECT_EQ(pc.pc().keyboard().size(), 1) << c.name << ": the entry read past its end";
    }
}

// The key that finds the buffer full is consumed but not stored. With "/:4:7" the separators are
// skipped, 4 is stored and 7 ends the entry, leaving the 8 typed afterwards in the queue.
TEST(LineEntry, EachBufferFillsAtItsCapacity) {
    struct Case {
        const char* name;
        const char* keys;
        EntryClass cls;
        int count;
        const char* kept;
    } cases[] = {
        {"time, ninth character", "12:34:569", EntryClass::digitsAndSeparators, 8, "12:34:56$"},
        {"unit, second digit", "47", EntryClass::digits, 1, "4$"},
        {"unit takes no separators", "/:4:7", EntryClass::digits, 1, "4$"},
    };
    for (const Case& c : cases) {
        BoundMachine pc;
        pc.type(c.keys);
        pc.type("8");
        pc::setCursor(3, 3);
        std::uint8_t* chars = nullptr;
        // The length of kept picks the buffer: eight time characters and '$' make 9, while the
        // unit cases have 2. A new time case must keep that length or it will run on the unit
        // buffer.
        if (std::strlen(c.kept) == 9) {
            settings().timeEntry.count = 2;
            tazvel::lineEntry(settings().timeEntry, c.cls);
            chars = settings().timeEntry.chars;
            EXPECT_EQ(settings().timeEntry.count, c.count) << c.name;
        } else {
            tazvel::lineEntry(settings().testUnit, c.cls);
            chars = settings().testUnit.chars;
            EXPECT_EQ(settings().testUnit.count, c.count) << c.name;
        }
        EXPECT_EQ(held(chars, static_cast<int>(std::strlen(c.kept))), c.kept) << c.name;
        EXPECT_EQ(pc.pc().keyboard().size(), 1) << c.name;
        EXPECT_EQ(settings().lineEntryClass, static_cast<std::uint8_t>(c.cls)) << c.name;
    }
}

// With a capacity of 200 the unit entry must still act as in the cases above: 1 is stored, 2 ends
// it, and 3 and 4 stay queued.
TEST(LineEntry, ACapacityFromADamagedFileStaysInsideTheBuffer) {
    BoundMachine pc;
    settings().testUnit.capacity = 200;
    // Copied before the entry runs, so that a write past testUnit that reaches this field shows as
    // a difference.
    const std::uint8_t after = settings().chartChannel;
    pc.type("1234");
    pc::setCursor(3, 3);
    tazvel::lineEntry(settings().testUnit, EntryClass::digits);
    EXPECT_EQ(settings().testUnit.count, 1);
    EXPECT_EQ(settings().chartChannel, after);
    EXPECT_EQ(pc.pc().keyboard().size(), 2);
}

// Commits of a filled date buffer, seen through the emulated clock.
TEST(CommitDate, ConvertsThePairsAndRefusesWhatIsNoDate) {
    // The count is judged before the characters: 10 converts them, 0 and 11 answer done without
    // touching the clock, and the other counts here ask for a retry. The pairs are taken from
    // fixed positions, so "1995703915" skips the 7 and the 9 and still gives 03 and 15. In
    // "19/5/03/15" the year pair becomes F5h and is refused.
    struct Case {
        const char* chars;
        int count;
        CommitAnswer answer;
        const char* clockAfter;  // ccyymmdd
    } cases[] = {
        {"1995/03/15", 10, CommitAnswer::done, "19950315"},
        {"1995:03/15", 10, CommitAnswer::done, "19950315"},
        {"1995/03:15", 10, CommitAnswer::done, "19950315"},
        {"1995703915", 10, CommitAnswer::done, "19950315"},
        {"2024/02/29", 10, CommitAnswer::done, "20240229"},
        {"1995/03/15", 0, CommitAnswer::done, "19991231"},
        {"1995/03/15", 9, CommitAnswer::retry, "19991231"},
        {"19950315", 8, CommitAnswer::retry, "19991231"},
        {"1995/03/15", 1, CommitAnswer::retry, "19991231"},
        {"1995/03/15", 11, CommitAnswer::done, "19991231"},
        {"1995/13/15", 10, CommitAnswer::retry, "19991231"},
        {"1995/00/15", 10, CommitAnswer::retry, "19991231"},
        {"1995/03/32", 10, CommitAnswer::retry, "19991231"},
        {"1995/02/29", 10, CommitAnswer::retry, "19991231"},
        {"1995/03/00", 10, CommitAnswer::retry, "19991231"},
        {"19/5/03/15", 10, CommitAnswer::retry, "19991231"},
        {"1995/0:/15", 10, CommitAnswer::retry, "19991231"},
        {"1995/03/1/", 10, CommitAnswer::retry, "19991231"},
    };
    for (const Case& c : cases) {
        BoundMachine pc;
        auto& e = settings().dateEntry;
        // The terminator is not copied and the count is set separately, so a case can pair a
        // complete date with a count that does not match it.
        std::memcpy(e.chars, c.chars, std::strlen(c.chars));
        e.count = static_cast<std::uint8_t>(c.count);
        EXPECT_EQ(tazvel::commitDate(), c.answer) << c.chars << " count " << c.count;
        pc::ClockDate d = pc::readClockDate();
        char got[9];
        // The clock's fields are BCD, so printing them in hex gives the decimal digits: 19h and
        // 95h come out as "1995". Eight digits and the terminator fill got.
        std::snprintf(got, sizeof got, "%02x%02x%02x%02x", d.century, d.year, d.month, d.day);
        EXPECT_STREQ(got, c.clockAfter) << c.chars << " count " << c.count;
    }
}

TEST(CommitTime, ConvertsThePairsWithDaylightOffAndRefusesWhatIsNoTime) {
    // Here 8 is the count that converts; 0 and 9 answer done and leave the clock alone. The pairs
    // start at characters 0, 3 and 6, so "1::34:56" yields 1Ah as its hour and is refused.
    struct Case {
        const char* chars;
        int count;
        CommitAnswer answer;
        const char* clockAfter;  // hhmmss
        int daylight;
    } cases[] = {
        {"12:34:56", 8, CommitAnswer::done, "123456", 0},
        {"12/34/56", 8, CommitAnswer::done, "123456", 0},
        {"23:59:59", 8, CommitAnswer::done, "235959", 0},
        {"00:00:00", 8, CommitAnswer::done, "000000", 0},
        {"12:34:56", 0, CommitAnswer::done, "235900", 1},
        {"12:34:56", 4, CommitAnswer::retry, "235900", 1},
        {"12:34:56", 7, CommitAnswer::retry, "235900", 1},
        {"12:34:56", 9, CommitAnswer::done, "235900", 1},
        {"24:00:00", 8, CommitAnswer::retry, "235900", 1},
        {"12:60:00", 8, CommitAnswer::retry, "235900", 1},
        {"12:34:60", 8, CommitAnswer::retry, "235900", 1},
        {"1::34:56", 8, CommitAnswer::retry, "235900", 1},
        {"12:34:5/", 8, CommitAnswer::retry, "235900", 1},
    };
    for (const Case& c : cases) {
        BoundMachine pc;
        // The daylight bit set beforehand shows that the commit hands over 0.
        ASSERT_TRUE(pc::setClockTime(0x23, 0x59, 0x00, 1));
        auto& e = settings().timeEntry;
        std::memcpy(e.chars, c.chars, std::strlen(c.chars));
        e.count = static_cast<std::uint8_t>(c.count);
        EXPECT_EQ(tazvel::commitTime(), c.answer) << c.chars << " count " << c.count;
        pc::ClockTime t = pc::readClockTime();
        char got[7];
        std::snprintf(got, sizeof got, "%02x%02x%02x", t.hours, t.minutes, t.seconds);
        EXPECT_STREQ(got, c.clockAfter) << c.chars << " count " << c.count;
        // Tells a commit that set the clock from one that left it: the bit is still 1 wherever
        // 23:59:00 was kept.
        EXPECT_EQ(t.daylight, c.daylight) << c.chars << " count " << c.count;
    }
}

}  // namespace
