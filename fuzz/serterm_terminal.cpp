// Bytes from the far end shown by serterm's terminal: the bytes wait in port 0's receive ring as
// the receive interrupt leaves them, starting anywhere in the ring (the first two bytes of the
// input choose where), and the terminal screen takes them in batches onto the page through the
// console. The page must be exactly the title and each batch as the console shows it, up to the
// batch's first NUL. One machine serves every input: the console and the video mode are set back
// to how they start before each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/tazvel_fuzz.h"
#include "machine/pc/console.h"
#include "machine/run/host_parts.h"
#include "machine/services.h"
#include "serterm/flow/state.h"
#include "serterm/terminal/terminal.h"
#include "serterm/uart/driver.h"

namespace {

constexpr std::size_t pageBytes = 4000;

machine::Machine& board() {
    static tazvel_fuzz::Folder folder;
    static std::unique_ptr<machine::Machine> m;
    if (!m) {
        machine::MachineConfig cfg;
        cfg.display = machine::DisplayKind::headless;
        cfg.virtualClock = true;
        cfg.driveC = folder.driveC();
        m = std::make_unique<machine::Machine>(cfg, machine::linuxHost());
        machine::bind(m.get());
    }
    return *m;
}

// The machine as a program finds it: the text mode, the console as it is loaded.
void freshScreen(machine::Machine& m) {
    pc::setVideoMode(0x03);
    m.console().reset();
}

std::string page(machine::Machine& m) {
    return {reinterpret_cast<const char*>(m.textPage()), pageBytes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    machine::Machine& m = board();
    const auto start = static_cast<std::uint16_t>((data[0] | data[1] << 8) % serterm::ringSize);
    // The ring holds one byte less than its size.
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2),
                                 std::min<std::size_t>(size - 2, serterm::ringSize - 1));

    // The far end's bytes as the receive interrupt leaves them in port 0's ring.
    serterm::selectedPort = 0;
    serterm::ReceiveRing& ring = serterm::receiveRings[0];
    ring.ringRead.store(start);
    std::uint16_t w = start;
    for (char c : bytes) {
        ring.bytes[w] = static_cast<std::uint8_t>(c);
        w = static_cast<std::uint16_t>((w + 1) % serterm::ringSize);
    }
    ring.ringWrite.store(w);

    freshScreen(m);
    serterm::showTerminalScreen();
    std::size_t batches = 0;
    while (serterm::showReceived()) ++batches;
    const std::string seen = page(m);
    tazvel_fuzz::require(ring.ringRead.load() == ring.ringWrite.load());

    // The same bytes straight through the console: the title, then each batch up to its NUL.
    const std::size_t batch = serterm::terminalText.size() - 1;
    tazvel_fuzz::require(batches == (bytes.size() + batch - 1) / batch);
    freshScreen(m);
    pc::scrollWindow(0, 0, 24, 79, 0x07, 0);
    pc::setCursor(0, 0);
    machine::consoleOutput(m.console(), serterm::terminalTitle);
    for (std::size_t at = 0; at < bytes.size(); at += batch) {
        const std::string_view part = bytes.substr(at, batch);
        machine::consoleOutput(m.console(), part.substr(0, part.find('\0')));
    }
    const std::string want = page(m);
    if (seen != want) {
        for (int row = 0; row < 25; ++row) {
            std::string got, exp;
            for (int c = 0; c < 80; ++c) {
                got += seen[2 * (80 * row + c)];
                exp += want[2 * (80 * row + c)];
            }
            if (got != exp)
                std::fprintf(stderr, "row %d\n got  %s\n want %s\n", row, got.c_str(), exp.c_str());
        }
        __builtin_trap();
    }
    return 0;
}
