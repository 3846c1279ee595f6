/*
 * Turns the --uart options into one line for each UART and puts the serial cards on top of them.
 * parseUartOption() reads one option, chooseLines() merges them with the pty default, and the
 * SerialHost constructor has the host's opener open the result before it builds the cards. The
 * lines are started last, when the cards are on the port bus and the clock; shutdown() takes the
 * cards off the clock first and then closes the lines.
 */
#include "machine/pc/serial_host.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "machine/common/hex.h"
#include "machine/pc/install.h"
#include "machine/pc/machine.h"

namespace machine {

std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text) {
    std::string option = "--uart=" + text;
    // Only the first '=' divides the option, so the endpoint may hold more of them. Its text is
    // passed on without being checked here.
    auto eq = text.find('=');
    if (eq == std::string::npos) throw StartupError{option + ": expected ADDR=ENDPOINT"};
    unsigned v = 0;
    auto all = uartAddresses();
    if (!parseHex(std::string_view(text.data(), eq), v) ||
        std::find(all.begin(), all.end(), v) == all.end()) {
        // The message lists the addresses that would have been accepted, in hex and with a space
        // between them.
        std::string list;
        for (std::uint16_t u : all) {
            char b[8];
            std::snprintf(b, sizeof b, "%s%x", list.empty() ? "" : " ", u);
            list += b;
        }
        throw StartupError{option + ": '" + std::string(text, 0, eq) +
                           "' is not the address of a UART on the cards (" + list + ")"};
    }
    return {static_cast<std::uint16_t>(v), text.substr(eq + 1)};
}

std::vector<LineChoice> chooseLines(const MachineConfig& cfg) {
    std::map<std::uint16_t, std::string> chosen;
    for (const std::string& u : cfg.uarts) {
        auto [base, choice] = parseUartOption(u);
        // Compared as the parsed number, so two spellings of one address still count as the same
        // UART.
        if (chosen.count(base) != 0) {
            char b[8];
            std::snprintf(b, sizeof b, "%x", base);
            throw StartupError{"--uart=" + u + ": the UART at " + b + " is given twice"};
        }
        chosen[base] = choice;
    }
    std::vector<LineChoice> lines;
    // Goes by the cards' addresses and not by the options, so the result has an entry for each
    // UART, in the cards' order whatever the order of the options.
    for (std::uint16_t base : uartAddresses()) {
        auto it = chosen.find(base);
        std::string choice = it != chosen.end() ? it->second : "pty";
        char b[8];
        std::snprintf(b, sizeof b, "%x", base);
        // This text names the line by the option that chose it, or as a default when the user gave
        // none.
        std::string option = it != chosen.end() ? "--uart=" + std::string(b) + "=" + choice
                                                : "the UART at " + std::string(b) + " (pty)";
        lines.push_back({base, choice, option});
    }
    return lines;
}

bool publishesLinks(const std::vector<LineChoice>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const LineChoice& l) { return l.endpoint == "pty"; });
}

SerialHost::SerialHost(Machine& m, const MachineConfig& cfg) : m_(m) {
    // Checked before any endpoint is opened, so a bad interrupt line leaves nothing to undo.
    if (cfg.serialIrq < 2 || cfg.serialIrq > 7) {
        throw StartupError{"--serial-irq: " + std::to_string(cfg.serialIrq) +
                           " is not a line of the bus (2 … 7)"};
    }
    SerialLineOpener& opener = hostPart(m.host().serial, "the serial cards");
    const std::vector<LineChoice> lines = chooseLines(cfg);
    // One machine at a time publishes its links in the folder.
    lines_ = opener.open(lines, cfg.serialLog, publishesLinks(lines), cfg.linkDir);

    // The cards find the line behind a UART through lines_, which must therefore be set before
    // them and outlive them.
    cards_ = std::make_unique<SerialCards>(
        m.clock(), m.pic(), cfg.serialIrq, cfg.paceBaud,
        [this](std::uint16_t base) { return lines_->line(base); }, lines_->monitor());
    cards_->attach(m.ports());
    m.clock().addTimedDevice(cards_.get());
    // The callback handed to the lines ends the machine with exit status 1.
    lines_->start(m.clock(), [&m] { m.requestStop(1); });
}

SerialHost::~SerialHost() {
    shutdown();
}

void SerialHost::shutdown() {
    // The destructor calls this too, so a second call must do nothing.
    if (shutDown_) return;
    shutDown_ = true;
    // The clock was given a bare pointer to the cards; it has to be dropped before they are
    // destroyed.
    m_.clock().removeTimedDevice(cards_.get());
    lines_->shutdown();
}

ModemInputs SerialHost::lineInputs(std::uint16_t base) const {
    const SerialLine* line = lines_->line(base);
    return line != nullptr ? line->modem() : ModemInputs{};
}

void SerialHost::logNote(std::string_view text) {
    lines_->note(m_.now(), text);
}

}  // namespace machine
