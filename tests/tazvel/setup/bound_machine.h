// A headless machine bound for calling the setup routines in this process, with keys typed
// straight into its keyboard buffer and the settings block as delivered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/common/keys.h"
#include "machine/pc/machine.h"
#include "tazvel/settings/settings_block.h"
#include "tests/support/run.h"

namespace setup_tests {

class BoundMachine {
  public:
    explicit BoundMachine(machine::LocalDateTime start = {1999, 12, 31, 23, 59, 0})
        : cfg_(configFor(dir_, start)), machine_(cfg_, machine::linuxHost()) {
        machine::bind(&machine_);
        tazvel::settings() = tazvel::defaultSettings();
    }
    ~BoundMachine() { machine::bind(nullptr); }
    BoundMachine(const BoundMachine&) = delete;
    BoundMachine& operator=(const BoundMachine&) = delete;

    machine::Machine& pc() { return machine_; }

    void type(std::string_view text) {
        for (char c : text) push(*machine::keyForChar(static_cast<unsigned char>(c)));
    }
    void push(std::uint16_t code) { machine_.keyboard().push(code); }

    // The characters of count cells of the text page from (row, column).
    std::string screen(int row, int column, int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += static_cast<char>(machine_.textPage()[160 * row + 2 * (column + i)]);
        return s;
    }

  private:
    static machine::MachineConfig configFor(const testing_support::TempDir& dir,
                                            machine::LocalDateTime start) {
        machine::MachineConfig cfg = testing_support::headlessConfig(dir);
        cfg.virtualStart = start;
        return cfg;
    }
    testing_support::TempDir dir_;
    machine::MachineConfig cfg_;
    machine::Machine machine_;
};

}  // namespace setup_tests
