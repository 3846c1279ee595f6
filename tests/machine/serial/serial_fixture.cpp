#include "tests/machine/serial/serial_fixture.h"

#include <chrono>
#include <thread>

namespace serial_test {

machine::SerialHost& SerialMachine::host() {
    // The machine's only serial host is the last device installed by the serial family.
    return *m->findDevice<machine::SerialHost>();
}

bool SerialMachine::waitFor(const std::function<bool()>& pred, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        m->idle(machine::Machine::IdleKind::poll);
    }
    return true;
}

}  // namespace serial_test
