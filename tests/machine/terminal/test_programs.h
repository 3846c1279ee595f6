// Small programs for the emulated PC that show what the terminal display must handle and no
// real program shows yet. The test binary runs one of them, on the terminal, when started with
// the program's name in DOSPC_TERMINAL_TEST_PROGRAM and the machine options as its arguments.
#pragma once

namespace terminal_test {

inline constexpr const char* programVariable = "DOSPC_TERMINAL_TEST_PROGRAM";

// Every byte 00h–FFh as a character, each with the attribute of the same value, in a grid of
// 16 × 16 cells from row 4, column 8, three columns apart; a key ends it.
void attributeSampler();
// The text page, then (after a key) mode 12h with a light-red block in the top-left quarter,
// then (after a key) mode 3 with one line of text; a key ends it.
void graphicsRoundTrip();

// A page of numbered rows in several colours between a header and a footer row, then, a key
// before each: the whole page scrolled up one row and the new row written ("NEW A"); the rows
// between header and footer scrolled up three ("NEW B"); the whole page up two with a cell in
// the middle changed as well ("NEW C"); a key ends it.
void scroller();

// "BELLS" on the page, then four BEL bytes through the console every 2 ms for 300 rounds, then
// "BELLS DONE"; a key ends it.
void bells();

// A line on the process's standard error while the page is up (as a library's complaint would
// come), then "NOISE" on the page; a key ends it.
void stderrNoise();
inline constexpr const char* noiseLine = "a library complains on standard error";

// "NOTES" on the page and a note posted from another thread (firstNote, by "first"); after a key
// a second poster's note ("TWO" on the page); after a key the first note taken away
// ("CLEARED"); a key ends it.
void notes();
inline constexpr const char* firstNote = "a note from another thread";
inline constexpr const char* secondNote = "the second poster";

// "TYPIST" on the first row and "THE PAGE'S LAST ROW" in yellow on blue on the last; every key
// it gets is written on row 2 in hex ("KEYS: 1E61 …"); it never ends by itself.
void typist();

// The sampler's cell of byte b.
inline int samplerRow(int b) {
    return 4 + b / 16;
}
inline int samplerColumn(int b) {
    return 8 + 3 * (b % 16);
}

}  // namespace terminal_test
