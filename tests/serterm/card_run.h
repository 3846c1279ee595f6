// Runs serterm on the emulated PC with a fake serial card in place, and keeps what the card and
// the vectors looked like once the program had gone, whichever way it went.
#pragma once

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "machine/services.h"
#include "serterm/flow/program.h"
#include "tests/serterm/fake_card.h"
#include "tests/support/run.h"

namespace serterm_test {

inline void sentinelHandler() {}

struct CardRun {
    testing_support::RunResult result;
    std::vector<FakeUart> uarts;
    std::vector<std::string> log;
    std::uint8_t picMask = 0;
    std::vector<std::uint8_t> statusWrites;
    std::array<pc::InterruptHandler, 8> vectors{};  // 08h..0Fh after the program ended
};

// Runs serterm with the fake card in place; setup shapes the card first.
inline CardRun runWithCard(const std::string& keys, machine::MachineConfig cfg,
                           const std::function<void(FakeCard&)>& setup = {}) {
    CardRun run;
    auto entry = [&run, &setup] {
        FakeCard card(machine::current());
        for (std::uint8_t v = 8; v < 16; ++v) pc::setVector(v, sentinelHandler);
        if (setup) setup(card);
        // Destroyed before the card, after the program's own clean-up.
        struct Keep {
            CardRun& r;
            FakeCard& card;
            ~Keep() {
                r.uarts = card.uarts;
                r.log = card.log;
                r.picMask = card.picMaskRegister;
                r.statusWrites = card.statusWrites;
                for (std::uint8_t v = 8; v < 16; ++v) r.vectors[v - 8u] = pc::getVector(v);
                machine::current().snap("after");
            }
        } keep{run, card};
        serterm::sertermMain();
    };
    run.result = testing_support::runProgram(entry, keys, cfg);
    return run;
}

// A headless machine with the serial cards; their published links go into the test's folder, so
// that runs side by side never meet.
inline machine::MachineConfig serialConfig(const testing_support::TempDir& dir) {
    machine::MachineConfig cfg = testing_support::headlessConfig(dir);
    cfg.serialCards = true;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    return cfg;
}

// The attribute the console gives text after "\e[4m", asked of the console itself.
inline unsigned consoleUnderlineAttribute() {
    testing_support::TempDir dir;
    machine::Machine m(testing_support::headlessConfig(dir), machine::linuxHost());
    machine::bind(&m);
    pc::consoleWrite("\x1b[4mU");
    return m.textPage()[1];
}

}  // namespace serterm_test
