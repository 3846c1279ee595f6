/*
 * Runs the charts against a scripted card and works out which pixels the page text lights. A run
 * puts the card on the bus, sets up the settings and enters the main menu, so the keys drive the
 * program's own code. Each channel write then picks the sample that the two data ports return.
 */
#include "tests/tazvel/analysis/chart_fixture.h"

#include "machine/host/picture/fonts.h"
#include "machine/pc/machine.h"
#include "tazvel/analysis/graphic_analysis.h"
#include "tazvel/shell/main_menu.h"

namespace chart_tests {

namespace {
constexpr std::uint16_t base = 0x278;
}  // namespace

std::uint8_t SampleCard::in(std::uint16_t port) {
    if (port == base + 4) return static_cast<std::uint8_t>(current_ >> 8);
    if (port == base + 5) return static_cast<std::uint8_t>(current_);
    return 0xFF;
}

void SampleCard::out(std::uint16_t port, std::uint8_t value) {
    if (port != base) return;
    machine::Machine& m = machine::current();
    // The count does not yet include this conversion, so snapAt 1 means the first and 0 never
    // matches.
    if (conversions() + 1 == snapAt) {
        m.snap(snapName);
        m.requestStop(0);
    }
    // With two samples, conversions 1, 2 and 3 take indexes 0, 1 and 1; the list needs at least
    // one entry.
    std::size_t i = std::min(times.size(), samples.size() - 1);
    current_ = samples[i];
    times.push_back(m.now());
    channels.push_back(value);
}

testing_support::RunResult ChartRun::run(const std::string& keys) {
    machine::MachineConfig cfg = testing_support::headlessConfig(dir);
    cfg.adapter = adapter;
    if (tracePorts) cfg.tracePorts = dir / "ports.txt";
    // The program as it stands after start-up with a configuration that holds the test's
    // settings.
    auto chartEntry = [this] {
        machine::current().ports().replace(&card, base, 6);
        tazvel::settings() = tazvel::defaultSettings();
        // Comes after the defaults, which would otherwise overwrite the test's changes.
        if (settings) settings(tazvel::settings());
        tazvel::mainMenu();
    };
    return testing_support::runProgram(chartEntry, keys, cfg);
}

bool monoPageTextLit(int x, int y) {
    if (x < 0 || x >= 720 || y < 0 || y >= 344) return false;
    const int p = x / 8, line = y / 8;
    const std::uint8_t ch = tazvel::chartPageText[static_cast<std::size_t>(line * 91 + p)];
    return (machine::romFont8x8().glyphs[ch][y % 8] & (0x80 >> (x % 8))) != 0;
}

}  // namespace chart_tests
