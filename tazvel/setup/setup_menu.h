// The setup menu (main-menu item 1) and its clock dialogs, with the typed-entry routine they
// share with the test-unit dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tazvel/settings/settings_block.h"

namespace tazvel {

// The setup menu; returns on Esc with the main-menu window drawn again and the bar state back on
// the main menu's item.
void setupMenu();

// Setup items 1 and 2: show the clock's date or time and take a new one.
void setDateDialog();
void setTimeDialog();

// What a typed entry takes: digits only, or digits with "/" and ":".
enum class EntryClass : std::uint8_t { digits = 0, digitsAndSeparators = 1 };

// One typed entry into the buffer, starting at the cursor: Backspace takes the last character
// back, Enter ends the entry and records the count; the character that fills the buffer ends it
// at once and is kept as "$" (it stays on the screen).
void lineEntryInto(std::uint8_t capacity, std::uint8_t& count, std::uint8_t* chars, EntryClass cls);

template <std::size_t C>
void lineEntry(EntryBuffer<C>& buffer, EntryClass cls) {
    // The capacity byte comes from the file; the buffer itself has room for C characters.
    std::uint8_t capacity = buffer.capacity >= 1 && buffer.capacity <= C
                                ? buffer.capacity
                                : static_cast<std::uint8_t>(C);
    lineEntryInto(capacity, buffer.count, buffer.chars, cls);
}

enum class CommitAnswer { done, retry };

// The date or time entry handed to the clock: nothing typed leaves the clock alone, a short entry
// asks again, and so does a value that is no real date or time or that the clock refuses.
CommitAnswer commitDate();
CommitAnswer commitTime();

// Two characters as one packed-BCD byte, from their low four bits; checks nothing.
std::uint8_t digitsToBcd(std::uint8_t first, std::uint8_t second);

}  // namespace tazvel
