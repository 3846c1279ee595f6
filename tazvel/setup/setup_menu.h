// The setup menu (main-menu item 1) and its clock dialogs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tazvel/settings/settings_block.h"
#include "tazvel/setup/line_entry.h"

namespace tazvel {

// The setup menu; returns on Esc with the main-menu window drawn again and the bar state back on
// the main menu's item.
void setupMenu();

// Setup items 1 and 2: show the clock's date or time and take a new one.
void setDateDialog();
void setTimeDialog();

enum class CommitAnswer { done, retry };

// The date or time entry handed to the clock: nothing typed leaves the clock alone, a short entry
// asks again, and so does a value that is no real date or time or that the clock refuses.
CommitAnswer commitDate();
CommitAnswer commitTime();

// Two characters as one packed-BCD byte, from their low four bits; checks nothing.
std::uint8_t digitsToBcd(std::uint8_t first, std::uint8_t second);

}  // namespace tazvel
