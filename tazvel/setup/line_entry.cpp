#include "tazvel/setup/line_entry.h"

#include "machine/services.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

bool inClass(std::uint8_t ch, EntryClass cls) {
    if (ch >= '0' && ch <= '9') {
        return true;
    }
    return cls == EntryClass::digitsAndSeparators && (ch == '/' || ch == ':');
}

}  // namespace

void lineEntryInto(std::uint8_t capacity, std::uint8_t& count, std::uint8_t* chars,
                   EntryClass cls) {
    settings().lineEntryClass = static_cast<std::uint8_t>(cls);
    std::uint8_t held = 0;
    while (true) {
        std::uint16_t k = pc::readKey();
        if (k == pc::key::backspace) {
            if (held == 0) {
                continue;
            }
            pc::CursorPos at = pc::readCursor();
            pc::setCursor(at.row, static_cast<std::uint8_t>(at.column - 1));
            pc::writeCharAtCursor(' ', 1);
            --held;  // the byte stays in the buffer until a later character overwrites it
            continue;
        }
        if (k == pc::key::enter) {
            count = held;
            return;
        }
        auto ch = static_cast<std::uint8_t>(k);
        if (!inClass(ch, cls)) {
            continue;
        }
        pc::dosPutChar(ch);
        chars[held++] = ch;
        if (held == capacity) {
            // Full: the last character typed is not kept; the entry counts the ones that are.
            chars[held - 1] = '$';
            count = static_cast<std::uint8_t>(held - 1);
            return;
        }
    }
}

}  // namespace tazvel
