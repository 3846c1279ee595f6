// The board's note board: what the posters leave, as the display is given it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/pc/host_notes.h"

namespace {

// One note a poster, in the order they first posted; a repeat changes nothing (no wake, nothing
// to take); an empty text takes the poster's note away; a control character never reaches the
// terminal; a long note is cut before a character that does not fit whole.
TEST(NoteBoard, KeepsOneNoteAPosterInTheOrderTheyCame) {
    int changes = 0;
    machine::NoteBoard board([&] { ++changes; });
    EXPECT_FALSE(board.takeChanged());
    board.post("adc", "device gone");
    board.post("COM1", "far end\r\n\x1b[2Jclosed");
    EXPECT_EQ(board.takeChanged(), "device gone · far end   [2Jclosed");
    board.post("adc", "device gone");
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(board.takeChanged()) << "a repeat is no change";
    board.post("adc", "back");
    board.post("adc", "");
    EXPECT_EQ(board.takeChanged(), "far end   [2Jclosed");
    board.post("COM1", "");
    EXPECT_EQ(board.takeChanged(), "");
    board.post("nobody", "");
    EXPECT_FALSE(board.takeChanged()) << "clearing what is not there";

    std::string longNote(machine::NoteBoard::longestNote - 1, 'x');
    longNote += "é and more";  // é is two bytes, the second beyond the longest
    board.post("long", longNote);
    EXPECT_EQ(board.takeChanged(), std::string(machine::NoteBoard::longestNote - 1, 'x'));
}

// Posters on several threads at once while the program's thread takes: each poster's last note
// is what stands at the end.
TEST(NoteBoard, TakesPostsFromManyThreads) {
    machine::NoteBoard board([] {});
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&board, p] {
            for (int i = 0; i <= 500; ++i) {
                board.post("p" + std::to_string(p), std::to_string(p) + ":" + std::to_string(i));
            }
        });
    }
    // What the display last took: the take after the posters ended, or the one before it when
    // that one already had their last notes (nothing changed since, so nothing is taken after).
    std::optional<std::string> shown;
    for (int i = 0; i < 200; ++i) {
        if (auto s = board.takeChanged()) shown = std::move(s);
    }
    for (std::thread& t : posters) t.join();
    if (auto s = board.takeChanged()) shown = std::move(s);
    ASSERT_TRUE(shown);
    for (int p = 0; p < 4; ++p) {
        EXPECT_NE(shown->find(std::to_string(p) + ":500"), std::string::npos) << *shown;
    }
}

}  // namespace
