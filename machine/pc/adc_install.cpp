#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "machine/common/version.h"

#include "machine/devices/adc_card.h"
#include "machine/devices/rtc.h"
#include "machine/pc/install.h"
#include "machine/pc/machine.h"

namespace machine {

namespace {

// The machine clock's local time in milliseconds: the real-time clock (with what the user set
// it to) and the sub-second part of the same moment.
std::int64_t machineLocalMillis(Machine& m) {
    const std::int64_t offsetMs = m.rtc().offset() * 1000;
    if (m.config().virtualClock) {
        return localSeconds(m.config().virtualStart) * 1000 + m.now() / 1'000'000 + offsetMs;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return localSeconds(tm) * 1000 + ts.tv_nsec / 1'000'000 + offsetMs;
}

}  // namespace

void installAdcCard(Machine& m) {
    const MachineConfig& cfg = m.config();
    const bool real = cfg.adcSource == "ioport";
    // The source first: a source that cannot be used must not leave a fresh log behind.
    AdcOpener& opener = hostPart(m.host().adc, "the A/D card");
    std::unique_ptr<AdcSource> source;
    std::unique_ptr<HostPorts> host;
    if (real) {
        host = opener.openHostPorts(cfg.adcBase);
    } else {
        source = opener.openSource(cfg.adcSource);
    }
    std::unique_ptr<ConversionLog> log;
    if (cfg.adcLog) {
        log = opener.openLog(*cfg.adcLog, [&m] { return machineLocalMillis(m); });
        // What made this run's rows, so that runs appended to one file can be told apart.
        char card[48];
        std::snprintf(card, sizeof card, "card at %Xh (--adc-base)", unsigned{cfg.adcBase});
        std::vector<std::string> lines = {"program " + cfg.programName + " " + versionText(),
                                          "source --adc=" + cfg.adcSource, card};
        for (std::string& line : real ? realCardInputMap() : source->inputMap()) {
            lines.push_back(std::move(line));
        }
        lines.emplace_back(
            "columns: time (machine clock, local), channel, count, volts (empty: no reading), "
            "host_utc (host clock, UTC)");
        log->begin(lines);
    }
    PortDevice* device = nullptr;
    if (real) {
        auto& card = m.addDevice<AdcPassThrough>(m.clock(), cfg.adcBase, std::move(host),
                                                 std::move(log), &m.notes());
        m.ports().setEmptySlotWatcher(&card.misplacedHint());
        device = &card;
    } else {
        auto& card = m.addDevice<AdcCard>(m.clock(), cfg.adcBase, std::move(source), std::move(log),
                                          &m.notes());
        m.ports().setEmptySlotWatcher(&card.misplacedHint());
        device = &card;
    }
    m.ports().attach(device, cfg.adcBase, adc::portCount);
}

}  // namespace machine
