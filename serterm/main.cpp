/*
 * Starts serterm on the machine and reports received bytes that were lost: a note when a ring
 * first drops some, and totals after the run. Both reports read the drop counters of the receive
 * rings.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "machine/run/run.h"
#include "serterm/flow/program.h"
#include "serterm/uart/driver.h"

namespace {

std::string withThousands(std::uint32_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of three: 1234567 gets
        // one with 6 left and one with 3 left, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string address(const serterm::ReceiveRing& ring) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", ring.droppedFrom.load());
    return b;
}

// A ring that starts dropping bytes is named in the serial log at that moment, once.
std::string ringStartedDropping() {
    // Remembers across calls which rings were named. One call names one ring, so a second that is
    // dropping waits for the next call.
    static std::array<bool, 4> named{};
    for (std::size_t i = 0; i < serterm::receiveRings.size(); ++i) {
        const serterm::ReceiveRing& ring = serterm::receiveRings[i];
        if (!named[i] && ring.dropped.load() > 0) {
            named[i] = true;
            return address(ring) + " received bytes dropped: the receive ring is full";
        }
    }
    return {};
}

std::vector<std::string> ringDrops() {
    std::vector<std::string> lines;
    for (const serterm::ReceiveRing& ring : serterm::receiveRings) {
        const std::uint32_t n = ring.dropped.load();
        if (n > 0) {
            lines.push_back(address(ring) + ": " + withThousands(n) +
                            " received bytes dropped: the receive ring was full");
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    machine::ProgramInfo program{"serterm", serterm::sertermMain, false, true};
    program.runningNote = ringStartedDropping;
    program.endNotes = ringDrops;
    return machine::machineMain(argc, argv, program);
}
