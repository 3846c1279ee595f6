// One scan of all sixteen channels: the register accesses on the bus, and that the readings are
// written only once every channel has been read.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "machine/devices/adc_card.h"
#include "machine/host/adc/adc_makers.h"
#include "machine/pc/machine.h"
#include "tazvel/acquisition/acquisition.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/startup.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

// The accesses of one conversion of channel ch at base, as the port trace writes them.
std::vector<std::string> cycleOf(unsigned base, unsigned ch) {
    auto line = [](const char* dir, unsigned port, unsigned value) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s %04x %02x", dir, port, value);
        return std::string(buf);
    };
    std::vector<std::string> out = {line("out", base, ch), line("out", base + 1, 0)};
    for (int i = 0; i < 5; ++i) out.push_back(line("out", base + 2, 0));
    for (int i = 0; i < 9; ++i) out.push_back(line("out", base + 3, 0));
    out.push_back(line("in", base + 4, ch >> 8 & 0xFF));  // const:0,1,…,15 gives each its number
    out.push_back(line("in", base + 5, ch & 0xFF));
    return out;
}

TEST(Scan, TraceShowsSixteenCyclesInChannelOrder) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adcCard = true;
    cfg.adcSource = "const:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";
    cfg.tracePorts = dir / "ports.txt";
    // Esc ends the welcome screen where there is one (the menu ignores it); item 4; one scan or
    // more; a key ends the screen after the next scan.
    RunResult r = runProgram(tazvel::tazvelMain, "Esc Down Down Down Enter wait 0.5 Esc", cfg);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream trace(readFile(dir / "ports.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(trace, l);) lines.push_back(l);
    std::vector<std::string> scan;
    for (unsigned ch = 0; ch < 16; ++ch) {
        auto c = cycleOf(0x278, ch);
        scan.insert(scan.end(), c.begin(), c.end());
    }
    ASSERT_EQ(scan.size(), 16u * 18u);
    ASSERT_GE(lines.size(), scan.size());
    ASSERT_EQ(lines.size() % scan.size(), 0u) << "a scan was cut short";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], scan[i % scan.size()]) << "trace line " << i + 1;
    }
}

// Wraps the card and looks at the reading cells of the text page at every access to it.
class Spy : public machine::PortDevice {
  public:
    Spy(machine::Machine& m, machine::PortDevice& card) : m_(m), card_(card) {}
    std::uint8_t in(std::uint16_t port) override {
        look();
        return card_.in(port);
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        look();
        card_.out(port, value);
    }
    int accesses = 0;
    int accessesAfterAReadingWasWritten = 0;

  private:
    void look() {
        ++accesses;
        const std::uint8_t* page = m_.textPage();
        for (std::size_t ch = 0; ch < 16; ++ch) {
            const int column = tazvel::readingPositions[2 * ch];
            const int row = tazvel::readingPositions[2 * ch + 1];
            for (int i = 0; i < 6; ++i) {
                const std::uint8_t* cell = page + 160 * row + 2 * (column + i);
                if (cell[0] != ' ' || cell[1] != 0x07) {
                    ++accessesAfterAReadingWasWritten;
                    return;
                }
            }
        }
    }
    machine::Machine& m_;
    machine::PortDevice& card_;
};

TEST(Scan, ReadingsAreWrittenOnlyAfterTheLastChannelIsRead) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    machine::Machine m(cfg, machine::linuxHost());
    machine::bind(&m);
    tazvel::settings() = tazvel::defaultSettings();
    auto& card = m.addDevice<machine::AdcCard>(
        m.clock(), 0x278, machine::makeConstSource("0,4095,2048,65535,1"), nullptr);
    Spy spy(m, card);
    m.ports().replace(&spy, 0x278, 6);

    tazvel::scanAllChannels();

    EXPECT_EQ(spy.accesses, 16 * 18);
    EXPECT_EQ(spy.accessesAfterAReadingWasWritten, 0);
    const std::uint16_t want[16] = {0, 4095, 2048, 65535, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (std::size_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(tazvel::settings().sampleTable[ch], want[ch]) << "CH" << ch;
        tazvel::formatVoltText(want[ch]);
        const int column = tazvel::readingPositions[2 * ch];
        const int row = tazvel::readingPositions[2 * ch + 1];
        for (int i = 0; i < 6; ++i) {
            const std::uint8_t* cell = m.textPage() + 160 * row + 2 * (column + i);
            EXPECT_EQ(cell[0], tazvel::settings().voltText[i]) << "CH" << ch << " cell " << i;
            EXPECT_EQ(cell[1], 0x0F) << "CH" << ch << " cell " << i;
        }
    }
    // The cursor stands behind the last reading.
    EXPECT_EQ(m.video().cursorRow, 21);
    EXPECT_EQ(m.video().cursorColumn, 69);
    EXPECT_EQ(tazvel::settings().scanChannel, 16);
    machine::bind(nullptr);
}

TEST(Scan, ChannelPausesFollowTheTimingProfile) {
    // Machine time passed in one conversion, on the virtual clock at 1000 iterations a
    // millisecond: the channel pause once, the strobe pause fourteen times.
    struct Case {
        tazvel::TimingProfile profile;
        std::int64_t iterations;
    };
    const Case cases[] = {{tazvel::TimingProfile::scan, 80 + 14 * 256},
                          {tazvel::TimingProfile::colourChart, 256 + 14 * 336},
                          {tazvel::TimingProfile::monoChart, 14 * 256}};
    for (const Case& c : cases) {
        TempDir dir;
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.adcCard = true;
        cfg.adcSource = "const:1234";
        machine::Machine m(cfg, machine::linuxHost());
        machine::bind(&m);
        tazvel::settings() = tazvel::defaultSettings();
        const std::int64_t before = m.now();
        EXPECT_EQ(tazvel::readChannel(3, c.profile), 1234);
        EXPECT_EQ(m.now() - before, c.iterations * 1000) << "profile " << int(c.profile);
        machine::bind(nullptr);
    }
}

}  // namespace
