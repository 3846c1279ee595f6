#include "serterm/flow/program.h"

#include "machine/services.h"
#include "serterm/flow/state.h"
#include "serterm/screens/screens.h"
#include "serterm/terminal/terminal.h"
#include "serterm/uart/driver.h"

namespace serterm {

namespace {

// Whatever way the program ends (Esc, a stop unwinding through here), no handler of ours stays
// on a vector and no UART we opened keeps interrupting.
class PortRelease {
  public:
    PortRelease() = default;
    PortRelease(const PortRelease&) = delete;
    PortRelease& operator=(const PortRelease&) = delete;
    ~PortRelease() { releasePorts(); }
};

void printMenuName(bool highlighted) {
    moveCursor(static_cast<std::uint16_t>(menuSlotWidth * menuItem + 5), 0);
    if (highlighted) {
        pc::consolePrintf("%s%s%s", reverseVideo, menuNames[menuItem], normalVideo);
    } else {
        pc::consolePrintf("%s", menuNames[menuItem]);
    }
}

void writeGroupStatus(std::uint8_t value) {
    pc::portOut(groupStatusPort[static_cast<std::size_t>(selectedGroup.load() & 3)], value);
}

void runConfig() {
    // The card's shared interrupt is held off while the group may change.
    writeGroupStatus(0x00);
    chooseGroup();
    writeGroupStatus(0x80);
}

void runTelnet() {
    for (int i = 0; i < channelCount; ++i) {
        moveCursor(static_cast<std::uint16_t>(8 * i + 5), 22);
        pc::consolePrintf("%04x", groupAddress(selectedGroup.load(), i));
    }
    while (choosePort() != -1) {
        runTerminal();
        drawSettingsScreen();
    }
}

}  // namespace

int topMenu() {
    while (true) {
        printMenuName(false);
        const std::uint16_t key = pc::readKey();
        if (key != pc::key::enter) printMenuName(true);
        if (key == pc::key::esc) return -1;
        if (key == pc::key::enter) return 1;
        if (key == pc::key::left || key == pc::key::right) {
            menuItem = static_cast<std::int16_t>((menuItem + 1) & 1);
        }
    }
}

void sertermMain() {
    PortRelease release;
    selectedGroup.store(0);
    selectedPort = 0;
    menuItem = 0;
    lineSettings.fill(defaultLineSettings);
    portOpened.fill(0);
    for (ReceiveRing& ring : receiveRings) {
        ring.ringRead.store(ring.ringWrite.load(std::memory_order_acquire),
                            std::memory_order_release);
    }

    drawSettingsScreen();
    while (topMenu() != -1) {
        if (menuItem == 0) {
            runConfig();
        } else {
            runTelnet();
        }
    }
    clearWindow(wholeScreenTopLeft, wholeScreenBottomRight);
    // Released here rather than in the destructor, so a stop arriving meanwhile unwinds
    // through the guard, which finishes what is left.
    releasePorts();
    pc::dosExit(0);
}

}  // namespace serterm
