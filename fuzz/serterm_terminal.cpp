// Bytes from the far end shown by serterm's terminal: port 0 opened at 9600 baud, the terminal
// entered on it, and every input byte typed there, so that the loopback plug sends it straight
// back through the receive interrupt onto the screen. Without a NUL in the input (a NUL ends the
// output of the batch it arrives in, and where batches end is up to the line's timing) the page
// must be exactly the title and the bytes as the console shows them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/serterm_fuzz.h"
#include "machine/pc/console.h"
#include "machine/run/host_parts.h"
#include "serterm/terminal/terminal.h"
#include "serterm/uart/driver.h"

namespace {

constexpr std::size_t maxBytes = 2000;  // under the receive ring's size: nothing may be dropped

std::string& pageSeen() {
    static std::string p;
    return p;
}

void copyPage() {
    const std::uint8_t* page = machine::current().textPage();
    pageSeen().assign(reinterpret_cast<const char*>(page), 4000);
}

// The page the console makes of the title and the bytes on a machine of its own.
std::string expectedPage(const std::uint8_t* data, std::size_t size) {
    tazvel_fuzz::Folder f;
    machine::MachineConfig cfg;
    cfg.display = machine::DisplayKind::headless;
    cfg.virtualClock = true;
    cfg.driveC = f.driveC();
    machine::Machine m(cfg, machine::linuxHost());
    machine::bind(&m);
    pc::scrollWindow(0, 0, 24, 79, 0x07, 0);
    pc::setCursor(0, 0);
    machine::consoleOutput(m.console(), serterm::terminalTitle);
    machine::consoleOutput(m.console(),
                           std::string_view(reinterpret_cast<const char*>(data), size));
    std::string page(reinterpret_cast<const char*>(m.textPage()), 4000);
    machine::bind(nullptr);
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, maxBytes);
    // Port 0 at 9600 baud on line 3, back to the top menu, Telnet on port 0.
    std::string keys = "Enter Enter Enter Right Right Enter Esc Esc Right Enter Enter ";
    for (std::size_t i = 0; i < size; ++i) {
        char token[16];
        std::snprintf(token, sizeof token, "key:00%02X ", data[i]);
        keys += token;
    }
    // The plug's bytes travel on the device thread in host time: the last ones are let in.
    keys += "wait 0.05";
    const std::uint32_t droppedBefore = serterm::receiveRings[0].dropped.load();

    tazvel_fuzz::Folder f;
    machine::MachineConfig cfg = serterm_fuzz::config(f, false);
    cfg.keysText = keys;
    serterm_fuzz::inspect() = copyPage;
    serterm_fuzz::runSerterm(cfg);
    serterm_fuzz::inspect() = nullptr;
    serterm_fuzz::require(serterm::receiveRings[0].dropped.load() == droppedBefore);

    if (std::memchr(data, 0, size) == nullptr) {
        const std::string want = expectedPage(data, size);
        if (pageSeen() != want) {
            for (int row = 0; row < 25; ++row) {
                std::string got, exp;
                for (int c = 0; c < 80; ++c) {
                    got += static_cast<char>(pageSeen()[2 * (80 * row + c)]);
                    exp += static_cast<char>(want[2 * (80 * row + c)]);
                }
                if (got != exp)
                    std::fprintf(stderr, "row %d\n got  %s\n want %s\n", row, got.c_str(),
                                 exp.c_str());
            }
            __builtin_trap();
        }
    }
    return 0;
}
