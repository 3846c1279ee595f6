/*
 * Turns the --uart options into one line for each UART, opens those lines, puts the cards in front
 * of them on the port bus and the clock, and answers the host's command row for a line. The
 * constructor checks its options first, then opens the lines, builds the cards on them and starts
 * the lines last; shutdown takes the timed devices off the clock before it shuts the lines. In
 * between, nextEventAt and advanceTo share each watched line's waitingSince and told to find a
 * program held by CTS or DSR.
 */
#include "machine/pc/serial_host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

#include "machine/common/hex.h"
#include "machine/pc/host_commands.h"
#include "machine/pc/install.h"
#include "machine/pc/machine.h"

namespace machine {

// Splits at the first '=' only, so an endpoint may hold more of them, as in tty:DEV,speed=9600.
// The endpoint text is passed on unchecked.
std::pair<std::uint16_t, std::string> parseUartOption(const std::string& text) {
    std::string option = "--uart=" + text;
    auto eq = text.find('=');
    if (eq == std::string::npos) throw StartupError{option + ": expected ADDR=ENDPOINT"};
    unsigned v = 0;
    auto all = uartAddresses();
    // v is compared at full width before the cast below, so 103f8 is refused and not cut down to
    // 3f8.
    if (!parseHex(std::string_view(text.data(), eq), v) ||
        std::find(all.begin(), all.end(), v) == all.end()) {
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
    // Keyed by the parsed number, not its text, so two spellings of one address count as the same
    // UART.
    std::map<std::uint16_t, std::string> chosen;
    for (const std::string& u : cfg.uarts) {
        auto [base, choice] = parseUartOption(u);
        if (chosen.count(base) != 0) {
            char b[8];
            std::snprintf(b, sizeof b, "%x", base);
            throw StartupError{"--uart=" + u + ": the UART at " + b + " is given twice"};
        }
        chosen[base] = choice;
    }
    std::vector<LineChoice> lines;
    // Goes through the cards' addresses, not the map, so a UART without an option still gets its
    // line. The option text is what later messages quote: "--uart=3f8=loopback" for a chosen line,
    // "the UART at 3f8 (pty)" for a default one.
    for (std::uint16_t base : uartAddresses()) {
        auto it = chosen.find(base);
        std::string choice = it != chosen.end() ? it->second : "pty";
        char b[8];
        std::snprintf(b, sizeof b, "%x", base);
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

namespace {

// A command's words as a shell would split them, without its quoting or expansion: the file
// name is added as a word of its own, never read by a shell.
std::vector<std::string> words(const std::string& command) {
    // A run of blanks counts as one separator, so no empty word comes out: "sz  -vv" gives sz and
    // -vv, and a blank command gives an empty list, which the constructor refuses. Quotes stay in
    // the words as plain characters.
    std::vector<std::string> out;
    std::string w;
    for (char c : command) {
        if (c == ' ' || c == '\t') {
            if (!w.empty()) out.push_back(std::exchange(w, {}));
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

}  // namespace

SerialHost::SerialHost(Machine& m, const MachineConfig& cfg) : m_(m) {
    if (cfg.serialIrq < 2 || cfg.serialIrq > 7) {
        throw StartupError{"--serial-irq: " + std::to_string(cfg.serialIrq) +
                           " is not a line of the bus (2 … 7)"};
    }
    // Checked at startup, though a transfer may never be asked for: lineCommand can then count on
    // the first word being there to run.
    if (words(cfg.sendCommand).empty()) throw StartupError{"--send-cmd: expected a command"};
    if (words(cfg.receiveCommand).empty()) {
        throw StartupError{"--receive-cmd: expected a command"};
    }
    SerialLineOpener& opener = hostPart(m.host().serial, "the serial cards");
    const std::vector<LineChoice> lines = chooseLines(cfg);
    // One machine at a time publishes its links in the folder.
    lines_ = opener.open(lines, cfg.serialLog, publishesLinks(lines), cfg.linkDir);

    // The cards look their lines up by address through the callback, so lines_ must be set before
    // they are built.
    cards_ = std::make_unique<SerialCards>(
        m.clock(), m.pic(), cfg.serialIrq, cfg.paceBaud,
        [this](std::uint16_t base) { return lines_->line(base); }, lines_->monitor());
    cards_->attach(m.ports());
    m.clock().addTimedDevice(cards_.get());
    // Only a serial device, or one behind a console server, can hold CTS or DSR off.
    for (const LineChoice& l : lines) {
        if (l.endpoint.rfind("tty:", 0) == 0 || l.endpoint.rfind("rfc2217:", 0) == 0) {
            const bool local = l.endpoint.find(",local") != std::string::npos;
            watched_.push_back({l.base, l.option, local});
        }
    }
    // shutdown repeats this test to know whether there is anything to remove, so watched_ must
    // keep its entries after this point; a line that was told is marked, not erased.
    if (!watched_.empty()) m.clock().addTimedDevice(this);
    lines_->start(m.clock(), [&m] { m.requestStop(1); });
}

SerialHost::~SerialHost() {
    shutdown();
}

// The destructor calls this again after an explicit call; shutDown_ makes the second one do
// nothing. The clock holds plain pointers to the cards and to this object, so both are withdrawn
// before either can go.
void SerialHost::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    m_.clock().removeTimedDevice(cards_.get());
    if (!watched_.empty()) m_.clock().removeTimedDevice(this);
    lines_->shutdown();
}

ModemInputs SerialHost::lineInputs(std::uint16_t base) const {
    const SerialLine* line = lines_->line(base);
    return line != nullptr ? line->modem() : ModemInputs{};
}

// The byte 1Ch is sent right here. The other commands only fill in r, after their file or folder
// has been checked, and lines_->command carries them out; an answer that starts with false gives
// the reason for the refusal.
LineCommands::Answer SerialHost::lineCommand(std::uint16_t base, LineCommands::Command c,
                                             std::string_view file) {
    using C = LineCommands::Command;
    const std::string line = portText(base);
    SerialLines::CommandRequest r{c, {}, {}};
    switch (c) {
        case C::sendCommandByte: {
            // Past the program, as a key beside the keyboard would type it on the wire.
            SerialLine* l = lines_->line(base);
            if (!l->farEnd()) return {false, "no far end on " + line};
            if (!l->canSend()) return {false, line + " holds what is sent: 1Ch not sent"};
            l->send(0x1C, m_.now());
            lines_->note(m_.now(), line + " 1Ch sent (the host's command row)");
            return {true, "1Ch sent on " + line};
        }
        case C::capture: {
            // Named as the pictures are: a second capture in the same second gets "-2".
            static constexpr std::array<const char*, 1> suffix{".bin"};
            const std::filesystem::path& folder = m_.config().snapDir;
            r.file = folder /
                     (timedName(folder, "capture-" + line, std::time(nullptr), suffix) + ".bin");
            break;
        }
        case C::sendFile: {
            const std::filesystem::path f(file);
            std::error_code ec;
            if (file.empty()) return {false, "no file named"};
            // With an error_code, a path that cannot be looked at counts as no file and nothing is
            // thrown. A link to a regular file passes; a folder or a device does not.
            if (!std::filesystem::is_regular_file(f, ec)) {
                return {false,
                        f.string() + ": " +
                            (std::filesystem::exists(f, ec) ? "not a file" : "no such file")};
            }
            r.program = words(m_.config().sendCommand);
            // One word, so blanks in the name survive. The absolute path holds whatever folder the
            // command runs in, and a file called -x does not reach it looking like an option.
            r.program.push_back(std::filesystem::absolute(f, ec).string());
            break;
        }
        case C::receiveFile: {
            // Into the folder named (the snapshots' folder when none is), under the sender's name.
            const std::filesystem::path f =
                file.empty() ? m_.config().snapDir : std::filesystem::path(file);
            std::error_code ec;
            if (!std::filesystem::is_directory(f, ec))
                return {false, f.string() + ": no such folder"};
            r.file = f;
            // Unlike a send, nothing is added to the words: the folder travels in r.file.
            r.program = words(m_.config().receiveCommand);
            break;
        }
        default:
            // The remaining commands need neither file nor program, so the request goes on with c
            // alone.
            break;
    }
    return lines_->command(base, r);
}

std::string SerialHost::lineCommandStatus(std::uint16_t base, LineCommands::Command c) {
    return lines_->commandStatus(base, c);
}

std::string SerialHost::missingInputs(const Watched& w) const {
    const Uart8250* u = cards_->uart(w.base);
    // The program looks at the MSR and finds what it waits for off: its last access was that
    // read, and the read showed CTS or DSR off.
    if (u == nullptr || u->lastAccess != Uart8250::msr) return {};
    // The bits come from the value the program itself read, not from the line as it is now. A read
    // with CTS on and DSR off gives "DSR".
    const bool cts = (u->lastRead & Uart8250::msrCts) != 0;
    const bool dsr = (u->lastRead & Uart8250::msrDsr) != 0;
    if (cts && dsr) return {};
    if (!cts && !dsr) return "CTS and DSR";
    return cts ? "DSR" : "CTS";
}

// The first look that finds the program waiting notes the time, and a later one tells once heldNs
// has passed: with looks at 0, 0.5 and 1.0 s, the third tells. One look that finds it not waiting
// starts the count afresh.
void SerialHost::advanceTo(std::int64_t now) {
    for (Watched& w : watched_) {
        if (w.told) continue;
        const std::string missing = missingInputs(w);
        if (missing.empty()) {
            w.waitingSince = -1;
        } else if (w.waitingSince < 0) {
            w.waitingSince = now;
        } else if (now - w.waitingSince >= heldNs) {
            tell(w, now, missing);
        }
    }
}

std::int64_t SerialHost::nextEventAt(std::int64_t now) {
    // A look every half second while a line that was not told of holds CTS or DSR off; none
    // at all otherwise.
    for (const Watched& w : watched_) {
        if (w.told) continue;
        const ModemInputs in = lines_->line(w.base)->modem();
        // The test of waitingSince keeps the looks coming after the line lets go, so that
        // advanceTo can clear the old start. Without it that start would remain, and a later hold
        // would be told of at once.
        if (!in.cts || !in.dsr || w.waitingSince >= 0) return now + heldLookNs;
    }
    return -1;
}

// told is never reset, so a line is reported once in a run. With ,local the inputs follow the
// program's own outputs, so the advice to add it would be no help and the text names those outputs
// instead.
void SerialHost::tell(Watched& w, std::int64_t now, const std::string& missing) {
    w.told = true;
    char line[8];
    std::snprintf(line, sizeof line, "%x", w.base);
    // Short enough for the row below an 80-column page.
    const std::string text = std::string("Line ") + line + " waits for " + missing +
                             (w.local ? ": the program keeps its own DTR or RTS off (,local)"
                                      : ": add ,local to its --uart= to loop them back");
    m_.notes().post(std::string("serial ") + line, text);
    lines_->note(now, portText(w.base) + " held: the program waits to send and the line holds " +
                          missing + " off; " +
                          (w.local ? "the program's own outputs are off (,local)"
                                   : "add ,local to " + w.option + " to loop them back"));
}

void SerialHost::logNote(std::string_view text) {
    lines_->note(m_.now(), text);
}

}  // namespace machine
