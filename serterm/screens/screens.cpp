/*
 * Draws the settings screen and runs the key loops on it. Enter leads from chooseGroup to
 * choosePort, and from there to editLineSettings when the Config item is chosen; Esc returns to
 * the calling loop. The loops write changes straight into the shared selections and line settings,
 * and the print functions read them back from there. drawSettingsScreen has to come first, since
 * the loops redraw only addresses, marks and values.
 */
#include "serterm/screens/screens.h"

#include <cstring>

#include "machine/services.h"
#include "serterm/uart/driver.h"

namespace serterm {

namespace {

constexpr int screenColumns = 80;
constexpr int baudField = 0;

void printAddress(int channel, bool highlighted) {
    moveCursor(addressColumn(channel), portRow);
    const unsigned address = groupAddress(selectedGroup.load(std::memory_order_relaxed), channel);
    if (highlighted) {
        pc::consolePrintf("%s%04x%s", reverseVideo, address, normalVideo);
    } else {
        pc::consolePrintf("%04x", address);
    }
}

void printOpenMarks() {
    for (int i = 0; i < channelCount; ++i) {
        moveCursor(openMarkColumn(i), portRow);
        // Unopened channels print a blank, which wipes a star left from before.
        pc::consolePrintf("%s", portOpened[static_cast<std::size_t>(i)] == 1 ? "*" : " ");
    }
}

void printField(int field, bool highlighted) {
    moveCursor(valueColumns[static_cast<std::size_t>(field)], settingsRow);
    const int value = lineSettings[static_cast<std::size_t>(selectedPort)].field(field);
    // The baud rate is padded to five columns, so 9600 after 19200 leaves no old digit behind.
    if (field == baudField) {
        if (highlighted) {
            pc::consolePrintf("%s%-5d%s", reverseVideo, value, normalVideo);
        } else {
            pc::consolePrintf("%-5d", value);
        }
    } else if (highlighted) {
        pc::consolePrintf("%s%1d%s", reverseVideo, value, normalVideo);
    } else {
        pc::consolePrintf("%1d", value);
    }
}

void printFields() {
    for (int f = 0; f < LineSettings::fieldCount; ++f) printField(f, false);
}

// A row of 80 blanks with texts copied in at their columns, terminators left out.
struct BlankLine {
    char text[screenColumns + 1];
    BlankLine() {
        std::memset(text, ' ', screenColumns);
        text[screenColumns] = '\0';
    }
    // Nothing checks the length: column plus text must stay within 80, or the row's own terminator
    // is overwritten.
    void put(std::uint16_t column, const char* s) { std::memcpy(text + column, s, std::strlen(s)); }
};

}  // namespace

std::int16_t nextSettingValue(int field, std::int16_t value) {
    const SettingLimit& lim = SettingLimits[static_cast<std::size_t>(field)];
    // The baud rate doubles, the others add one. The sum is done in int because 19200 doubled is
    // 38400, more than 16 signed bits hold, and must reach the comparison intact.
    const int v = field == baudField ? value * 2 : value + 1;
    return v > lim.maximum ? lim.minimum : static_cast<std::int16_t>(v);
}

// The reverse of nextSettingValue: the baud rate halves, 2400 to 1200, the others drop by one, and
// going below the minimum wraps to the maximum.
std::int16_t previousSettingValue(int field, std::int16_t value) {
    const SettingLimit& lim = SettingLimits[static_cast<std::size_t>(field)];
    const int v = field == baudField ? value / 2 : value - 1;
    return v < lim.minimum ? lim.maximum : static_cast<std::int16_t>(v);
}

void drawSettingsScreen() {
    clearWindow(wholeScreenTopLeft, wholeScreenBottomRight);

    BlankLine header;
    for (int i = 0; i < 2; ++i) {
        header.put(static_cast<std::uint16_t>(5 + menuSlotWidth * i), menuNames[i]);
    }
    moveCursor(0, headerRow);
    pc::consolePrintf("%s%s%s", reverseVideo, header.text, normalVideo);
    // The header filled row 0 and the cursor wrapped to row 1.
    BlankLine blank;
    pc::consolePrintf("%s", blank.text);

    for (int i = 0; i < channelCount; ++i) printAddress(i, false);

    BlankLine labels;
    for (const Label& l : settingLabels) labels.put(l.column, l.text);
    moveCursor(0, settingsRow);
    // The labels fill the whole row, so they are printed before printFields puts the values on it.
    pc::consolePrintf("%s%s%s", underline, labels.text, normalVideo);

    printOpenMarks();
    printAddress(selectedPort, true);
    printFields();
}

int chooseGroup() {
    // The group last confirmed with Enter, which Esc goes back to. Enter on group 1, Esc out of
    // choosePort, then Down to 2 and Esc leaves group 1 selected.
    std::int16_t held = selectedGroup.load(std::memory_order_relaxed);
    while (true) {
        for (int i = 0; i < channelCount; ++i) printAddress(i, true);
        const std::uint16_t key = pc::readKey();
        const std::int16_t group = selectedGroup.load(std::memory_order_relaxed);
        if (key == pc::key::esc) {
            selectedGroup.store(held, std::memory_order_release);
            return -1;
        }
        if (key == pc::key::enter) {
            // The marks belong to channel positions, not to addresses, so a newly confirmed group
            // starts with none.
            if (group != held) portOpened.fill(0);
            held = group;
            for (int i = 0; i < channelCount; ++i) printAddress(i, false);
            choosePort();
        } else if (key == pc::key::up) {
            // The mask wraps at both ends: Up from group 0 gives -1 & 3, which is 3, and Down from
            // 3 gives 4 & 3, which is 0.
            selectedGroup.store(static_cast<std::int16_t>((group - 1) & 3),
                                std::memory_order_release);
        } else if (key == pc::key::down) {
            selectedGroup.store(static_cast<std::int16_t>((group + 1) & 3),
                                std::memory_order_release);
        }
    }
}

int choosePort() {
    while (true) {
        printOpenMarks();
        printAddress(selectedPort, true);
        printFields();
        const std::uint16_t key = pc::readKey();
        if (key != pc::key::enter) printAddress(selectedPort, false);
        if (key == pc::key::esc) return -1;
        if (key == pc::key::enter) {
            // In Telnet, Enter hands the chosen port to the caller; in Config it opens the editor
            // and the loop goes on, so only Esc ends it.
            if (menuItem != 0) return 1;
            editLineSettings();
        } else if (key == pc::key::left) {
            selectedPort = static_cast<std::int16_t>((selectedPort - 1) & 3);
        } else if (key == pc::key::right) {
            selectedPort = static_cast<std::int16_t>((selectedPort + 1) & 3);
        }
    }
}

int editLineSettings() {
    LineSettings& record = lineSettings[static_cast<std::size_t>(selectedPort)];
    // A copy, not a reference: the keys change the shared record directly, and Esc restores it
    // from here.
    const LineSettings undo = record;
    int f = 0;
    while (true) {
        printField(f, true);
        const std::uint16_t key = pc::readKey();
        printField(f, false);
        switch (key) {
            case pc::key::up:
                // Adding 4 modulo 5 is one step back without going negative: 0 goes to 4, 3 to 2.
                f = (f + 4) % LineSettings::fieldCount;
                break;
            case pc::key::down:
                f = (f + 1) % LineSettings::fieldCount;
                break;
            case pc::key::right:
                record.field(f) = nextSettingValue(f, record.field(f));
                break;
            case pc::key::left:
                record.field(f) = previousSettingValue(f, record.field(f));
                break;
            case pc::key::esc:
                record = undo;
                portOpened[static_cast<std::size_t>(selectedPort)] = 0;
                return -1;
            case pc::key::enter:
                openPort(selectedAddress(), record.baudRate, record.parity, record.stopBits,
                         record.dataLength, record.irq);
                portOpened[static_cast<std::size_t>(selectedPort)] = 1;
                return 1;
            default:
                break;
        }
    }
}

}  // namespace serterm
