// What the serterm fuzz targets share: one headless run of the real program with a loopback plug
// on every UART of the cards, and the checks every run must pass whatever it was fed: the exit
// status, and the vectors, the interrupt mask and the UARTs as they were before it started.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "fuzz/tazvel_fuzz.h"
#include "machine/boundary/config.h"
#include "machine/devices/serial_cards.h"
#include "machine/pc/machine.h"
#include "machine/pc/serial_host.h"
#include "machine/run/host_parts.h"
#include "machine/services.h"
#include "serterm/flow/program.h"

namespace serterm_fuzz {

using tazvel_fuzz::require;

inline void sentinelHandler() {}

struct Before {
    bool started = false;  // a stop may come before the program's first step
    std::uint8_t picMask = 0;
};

// What the machine looked like once the program had gone, read as it unwinds.
struct After {
    bool seen = false;
    std::uint8_t picMask = 0;
    std::array<pc::InterruptHandler, 8> vectors{};  // 08h..0Fh
    bool uartsQuiet = true;  // no UART with a receive interrupt enabled or OUT2 set
    int cursorRow = 0, cursorColumn = 0;
};

inline Before& before() {
    static Before b;
    return b;
}
inline After& after() {
    static After a;
    return a;
}
// Called on the program thread after the program's own clean-up, before the machine goes.
inline void (*&inspect())() {
    static void (*f)() = nullptr;
    return f;
}

inline void entry() {
    for (std::uint8_t v = 8; v < 16; ++v) pc::setVector(v, sentinelHandler);
    before().picMask = pc::portIn(0x21);
    before().started = true;
    struct Keep {
        ~Keep() {
            After& a = after();
            a.seen = true;
            a.picMask = pc::portIn(0x21);
            for (std::uint8_t v = 8; v < 16; ++v) a.vectors[v - 8u] = pc::getVector(v);
            for (std::uint16_t base : machine::uartAddresses()) {
                const std::uint8_t lcr = pc::portIn(base + 3);
                pc::portOut(base + 3, static_cast<std::uint8_t>(lcr & 0x7F));
                const std::uint8_t ier = pc::portIn(base + 1);
                pc::portOut(base + 3, lcr);
                if ((ier & 0x0F) != 0 || (pc::portIn(base + 4) & 0x08) != 0) a.uartsQuiet = false;
            }
            const pc::CursorPos c = pc::readCursor();
            a.cursorRow = c.row;
            a.cursorColumn = c.column;
            if (inspect() != nullptr) inspect()();
        }
    } keep;
    serterm::sertermMain();
}

// Every UART of the cards on a loopback plug: nothing is made on the host per run.
inline machine::MachineConfig config(const tazvel_fuzz::Folder& f, bool virtualClock) {
    machine::MachineConfig cfg;
    cfg.programName = "serterm";
    cfg.display = machine::DisplayKind::headless;
    cfg.virtualClock = virtualClock;
    cfg.driveC = f.driveC();
    cfg.snapDir = f.snaps();
    cfg.serialCards = true;
    cfg.paceBaud = false;
    for (std::uint16_t a : machine::uartAddresses()) {
        char binding[24];
        std::snprintf(binding, sizeof binding, "%x=loopback", a);
        cfg.uarts.emplace_back(binding);
    }
    return cfg;
}

// Runs serterm with the key script; it must end with status 0 with everything it took back. The
// emulated line loses nothing: a loopback plug whose receiver nobody reads (the port never
// opened, or opened on a line the cards' interrupt is not wired to) holds the transmitter once
// its wire is full, and the terminal then waits for ever on the byte it is sending. Such a run
// ends as stuck (status 3); its clean-up is still checked.
inline void runSerterm(machine::MachineConfig cfg) {
    after() = After{};
    before() = Before{};
    cfg.scriptTimeoutNs = 5'000'000'000;
    int code = -1;
    bool stuck = false;
    {
        machine::Machine m(cfg, machine::linuxHost());
        code = m.run(entry);
        for (const std::string& line : m.endMessages()) {
            stuck = stuck || line.find("has not asked the keyboard") != std::string::npos;
        }
    }
    require(code == 0 || (code == 3 && stuck));
    if (!before().started) return;
    const After& a = after();
    require(a.seen);
    require(a.picMask == before().picMask);
    for (pc::InterruptHandler h : a.vectors) require(h == &sentinelHandler);
    require(a.uartsQuiet);
    require(a.cursorRow < 25 && a.cursorColumn < 80);
}

}  // namespace serterm_fuzz
