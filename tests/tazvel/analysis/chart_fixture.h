// Running tazvel's charts on the emulated PC with a stand-in A/D card whose samples the test
// chooses, and looking at what the charts drew.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/devices/port_device.h"
#include "tazvel/settings/settings_block.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

namespace chart_tests {

// Answers the card's six registers at 278h: each write of a channel to base+0 starts a
// conversion, whose sample is the next of the list (the last one repeats).
class SampleCard : public machine::PortDevice {
  public:
    std::vector<std::uint16_t> samples{2048};
    // Conversion number (1 = the first) at which a snapshot is taken before it is drawn, and
    // the run ends.
    int snapAt = 0;
    std::string snapName = "at";

    std::vector<std::int64_t> times;     // machine time of each conversion
    std::vector<std::uint8_t> channels;  // the channel written for each conversion

    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    int conversions() const { return static_cast<int>(times.size()); }

  private:
    std::uint16_t current_ = 0;
};

struct ChartRun {
    testing_support::TempDir dir;
    SampleCard card;
    machine::Adapter adapter = machine::Adapter::colour;
    std::function<void(tazvel::SettingsBlock&)> settings;  // applied to the block at start
    bool tracePorts = false;
    testing_support::RunResult run(const std::string& keys);
    testing_support::PngImage png(const std::string& snap) const {
        return testing_support::readPng(dir / (snap + ".png"));
    }
    std::string trace() const { return testing_support::readFile(dir / "ports.txt"); }
};

// The keys from the main menu to the chart (item 5) and to graphic setup (item 3); the Esc,
// which the menu ignores, would end a welcome screen.
inline const std::string toChart = "Esc Down Down Down Down Enter ";
inline const std::string toGraphicSetup = "Esc Down Down Enter ";

// The lit pixels of the monochrome chart's page text alone, drawn afresh from the ROM font.
bool monoPageTextLit(int x, int y);

}  // namespace chart_tests
