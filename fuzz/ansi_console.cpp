// A byte stream through the ANSI console onto the text page of a machine bound to it. The first
// byte chooses the adapter and whether the cursor starts wherever the next two bytes put it (a
// program may place it off the page through the BIOS) or on the page. Whatever follows: the
// console writes nothing outside the page, a cursor that starts on the page stays on it after
// every byte, and afterwards the console answers a reset, a placing and a wrap as it should.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/tazvel_fuzz.h"
#include "machine/pc/console.h"
#include "machine/run/host_parts.h"
#include "machine/services.h"

namespace {

constexpr int rows = 25, columns = 80;
constexpr std::size_t pageBytes = 2 * rows * columns;

void require(bool ok) {
    tazvel_fuzz::require(ok);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t choice = data[0];
    const bool offPage = (choice & 2) != 0;
    tazvel_fuzz::Folder f;
    machine::MachineConfig cfg;
    cfg.display = machine::DisplayKind::headless;
    cfg.virtualClock = true;
    cfg.driveC = f.driveC();
    cfg.adapter = (choice & 1) != 0 ? machine::Adapter::mono : machine::Adapter::colour;
    machine::Machine m(cfg, machine::linuxHost());
    machine::bind(&m);
    std::uint8_t* const page = m.textPage();
    const std::size_t pageAt = static_cast<std::size_t>(page - m.memory());
    // Everything around the page (the rest of its 32 KB window and a little beyond) is marked, so
    // that a write outside the page shows.
    const std::size_t lo = pageAt >= 0x1000 ? pageAt - 0x1000 : 0;
    const std::size_t hi = std::min<std::size_t>(pageAt + 0x10000, machine::Machine::memorySize);
    std::memset(m.memory() + lo, 0xA5, hi - lo);
    for (std::size_t i = 0; i < pageBytes; i += 2) {
        page[i] = ' ';
        page[i + 1] = 0x07;
    }
    if (offPage) {
        pc::setCursor(data[1], data[2]);
    } else {
        pc::setCursor(static_cast<std::uint8_t>(data[1] % rows),
                      static_cast<std::uint8_t>(data[2] % columns));
    }
    machine::AnsiConsole& console = m.console();
    for (std::size_t i = 3; i < size; ++i) {
        console.put(data[i]);
        if (!offPage) {
            const pc::CursorPos c = pc::readCursor();
            require(c.row < rows && c.column < columns);
        }
    }
    // A line through the standard output as well: LF goes out as CR LF.
    machine::consoleOutput(m.console(), std::string_view(reinterpret_cast<const char*>(data) + 3,
                                                         std::min<std::size_t>(size - 3, 64)));
    for (std::size_t i = lo; i < hi; ++i) {
        if (i >= pageAt && i < pageAt + pageBytes) continue;
        require(m.memory()[i] == 0xA5);
    }

    // ESC ends whatever was under way (a sequence, a quoted string) and the backslash after it is
    // written, then cleared; then the console must act as new.
    machine::consoleOutput(m.console(), "\x1b\\\x1b[0m\x1b[?7h\x1b[2J");
    require(console.attribute() == 0x07 && console.wrap());
    for (std::size_t i = 0; i < pageBytes; i += 2) require(page[i] == ' ' && page[i + 1] == 0x07);
    machine::consoleOutput(m.console(), "\x1b[3;5HZ\x1b[25;80Hab");
    // 'a' took the last cell, the wrap scrolled the page up a row and 'b' starts the new last row.
    require(page[2 * (1 * columns + 4)] == 'Z');
    require(page[2 * (23 * columns + 79)] == 'a');
    require(page[2 * (24 * columns)] == 'b' && page[2 * (24 * columns) + 1] == 0x07);
    const pc::CursorPos c = pc::readCursor();
    require(c.row == 24 && c.column == 1);
    machine::bind(nullptr);
    return 0;
}
