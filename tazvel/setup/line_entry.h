// The typed-entry routine of the setup dialogs: the clock's date and time, the test unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tazvel/settings/settings_block.h"

namespace tazvel {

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

}  // namespace tazvel
