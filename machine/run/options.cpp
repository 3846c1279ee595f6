/*
 * Reads the command line with CLI11 into a MachineConfig. Some options are written straight into
 * the config during the parse; the rest land in local strings, which parseOptions converts and
 * checks afterwards. Bad input leaves as a StartupError naming the option, and for an unknown one
 * unknownOption uses editDistance to propose the nearest name. The config's adcCard and
 * serialCards must be set before the call, because they decide which options exist at all.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "machine/common/hex.h"
#include "machine/common/message_text.h"
#include "machine/common/version.h"
#include "machine/devices/rtc.h"
#include "machine/host/adc/adc_source.h"
#include "machine/run/options.h"

namespace machine {

namespace {

LocalDateTime parseStart(const std::string& text) {
    // YYYY-MM-DDThh:mm:ss, every digit in its place.
    static constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd";
    // The length is compared first, so text[i] stays in range, and the loop stops at the first
    // character out of place.
    bool shaped = text.size() == form.size();
    for (std::size_t i = 0; shaped && i < form.size(); ++i) {
        shaped = form[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == form[i];
    }
    if (!shaped) {
        throw StartupError{"--clock: '" + text + "' is not a local time YYYY-MM-DDThh:mm:ss"};
    }
    // The shape check has left only digits in these places, so stoi cannot throw, and it reads in
    // base ten: "08" is 8.
    auto num = [&](std::size_t at, std::size_t len) { return std::stoi(text.substr(at, len)); };
    LocalDateTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
    // Digits alone cannot give a negative number, so the time of day needs only its upper limits.
    // A leap second, :60, is refused.
    if (t.year < 1980 || t.year > 2099 || !realDate(t.year, t.month, t.day) || t.hour > 23 ||
        t.minute > 59 || t.second > 59) {
        throw StartupError{"--clock: '" + text + "' is not a real date and time in 1980…2099"};
    }
    return t;
}

// The edits (a letter added, dropped, changed, or two swapped) that turn a into b.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two neighbours swapped cost one edit instead of two changes: "sacle" is 1 from
            // "scale", reached from d[1][1] = 0 at i = j = 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The line for an argument that is not one of the program's options: the option it is nearest
// to, when one is near. Empty when every --NAME on the command line is an option.
std::string unknownOption(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& n : opt->get_lnames()) names.push_back(n);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // What follows a bare "--" is not read as options.
        if (arg == "--") break;
        if (arg.size() < 3 || arg.substr(0, 2) != "--") continue;
        // For --scale=2 the '=' is at 7, so 5 letters are taken: "scale". Without an '=' the
        // length is a huge number, which substr cuts to the end of the argument.
        const std::string_view name = arg.substr(2, arg.find('=') - 2);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        const std::string shown = "--" + messageText(name);
        std::string nearest;
        // One more than the edits allowed, since d must be below it: a name of up to 8 letters may
        // be 2 edits away, one of 12 letters 4. Among equally near names the first stays.
        std::size_t best = std::max<std::size_t>(2, name.size() / 3) + 1;
        for (const std::string& n : names) {
            const std::size_t d = editDistance(name, n);
            if (d < best) {
                best = d;
                nearest = n;
            }
        }
        // Or the option it begins with (--keys-file: --keys).
        for (const std::string& n : names) {
            // Tried only when no name was near enough: keys-file is 5 edits from keys, over its
            // limit of 3. The minimum of three letters keeps very short names from matching by
            // chance.
            if (nearest.empty() && n.size() >= 3 && name.substr(0, n.size()) == n) nearest = n;
        }
        if (nearest.empty()) return shown + " is not an option (--help lists them)";
        return shown + " is not an option; the nearest is --" + nearest;
    }
    return {};
}

// What --help says below the options: the key the machine keeps, the exit statuses and where
// the rest is told.
std::string helpFooter(const std::string& program) {
    return "Keys that always work:\n"
           "  Ctrl-\\   the host's command row (the program sees nothing of it), then:\n"
           "    q or Ctrl-\\  leave, from any screen, the terminal given back as it was\n"
           "    p         a picture of the page (PNG and text) into --snap-dir\n"
           "    PgUp      the rows scrolled off the page (Shift-PgUp too); Esc returns\n"
           "    ?         every command, one line each; Esc or any other key closes the row\n"
           "\nExit status:\n"
           "  0       the program ended by itself, or the key script was used up\n"
           "  1       an unexpected fault of the host (the message names it)\n"
           "  2       a bad option, file, device or key script (before any screen opens)\n"
           "  3       an 'until' of the key script timed out, or the run was stuck\n"
           "  4       a log or a snapshot could not be written in full\n"
           "  128+N   ended by signal N (SIGINT, SIGTERM, SIGHUP)\n"
           "\nThe program's own keys, the files it uses and examples: man " +
           program + "\n";
}

}  // namespace

// Returns true when the machine is to run, and false when the command line asked only for
// something to be printed (the help, the version or the list of inputs), which has then been done.
bool parseOptions(int argc, char** argv, MachineConfig& cfg) {
    CLI::App app{cfg.programName +
                     " on the emulated PC. The options configure the PC, not the "
                     "program.",
                 cfg.programName};
    app.set_help_flag("-h,--help", "Show the machine options and leave");
    app.set_version_flag("--version", cfg.programName + " " + versionText(),
                         "Show the version and leave");
    app.footer(helpFooter(cfg.programName));
    // Makes CLI11 throw ExtrasError for arguments it does not know, which the handler below turns
    // into the message with the nearest name.
    app.allow_extras(false);
    // These defaults also serve when their option is not registered: without the A/D card graphics
    // stays "auto", and without the serial cards pace stays "baud", so the conversions after the
    // parse need no test for the cards.
    std::string adapter = "colour", display = "terminal", clock = "host", graphics = "auto",
                pace = "baud", adcBase, scale, aspect = "4:3";
    // Empty stands for not given: the conversions below then leave the value cfg came in with.
    std::string driveC, keys, snapDir, trace, adcLog, serialLog;
    bool listInputs = false;
    app.add_option("--adapter", adapter, "Display adapter: colour (80 × 25 colour) or mono")
        ->check(CLI::IsMember({"colour", "color", "mono"}));
    app.add_option("--display", display,
                   "terminal (this terminal), window (a desktop window) or headless (none)")
        ->check(CLI::IsMember({"terminal", "window", "headless"}));
    app.add_option("--scale", scale,
                   "The window's picture: N times its pixels, or fit (fills the window)");
    app.add_option("--aspect", aspect, "The window's picture: 4:3 (the monitor's shape) or square")
        ->check(CLI::IsMember({"4:3", "square"}));
    app.add_option("--drive-c", driveC, "Host folder that is drive C");
    app.add_option("--speed", cfg.speed, "Delay-loop iterations per millisecond (default 1000)")
        ->check(CLI::Range(1u, 1000000000u));
    app.add_option("--clock", clock, "host, or virtual[:YYYY-MM-DDThh:mm:ss]");
    app.add_option("--keys", keys, "Key script to run");
    app.add_option("--snap-dir", snapDir,
                   "Folder for the key script's snapshots and the pictures of Ctrl-\\ p");
    app.add_option("--scrollback", cfg.scrollbackRows,
                   "Rows scrolled off the page that the host keeps for Ctrl-\\ PgUp (default "
                   "10000, 0 for none)")
        ->check(CLI::Range(std::size_t{0}, std::size_t{1'000'000}));
    std::string scriptTimeout;
    app.add_option("--script-timeout", scriptTimeout,
                   "Seconds of machine time a key script waits for the program to ask the "
                   "keyboard before the run ends as stuck (default 600)");
    app.add_option("--trace-ports", trace, "Write every port access to FILE");
    // Without the card these names are unknown to the parser, so giving --adc, or --graphics in
    // the same block, is an error and not silently ignored.
    if (cfg.adcCard) {
        app.add_option(
            "--adc", cfg.adcSource,
            "A/D signal: sim, const:N[,N…], csv:FILE, wav:FILE, iio:DIR, "
            "iio:URI[,device=NAME][,channels=ID,…] (local:, ip:HOST[:PORT], usb:…), ioport");
        app.add_option("--adc-base", adcBase, "Port of the A/D card's jumpers, hex (default 278)");
        app.add_option("--adc-log", adcLog, "Append one CSV row per conversion to FILE");
        app.add_flag("--list-inputs", listInputs,
                     "Show what feeds each of the card's inputs under --adc, and leave");
        app.add_option("--graphics", graphics,
                       "Graphics pages on the terminal: auto, sixel, "
                       "kitty or symbols")
            ->check(CLI::IsMember({"auto", "sixel", "kitty", "symbols"}));
    }
    if (cfg.serialCards) {
        // Collected as raw text, one entry for each option; the address is checked only when
        // chooseLines parses it.
        app.add_option("--uart", cfg.uarts,
                       "ADDR=ENDPOINT[,OPTION...]: pty, loopback, none, tty:DEV, tcp:HOST:PORT, "
                       "rfc2217:HOST:PORT (a console server: the UART's settings and modem "
                       "lines), telnet:HOST:PORT, listen:[ADDR:]PORT, exec:COMMAND; options "
                       ",local (modem inputs looped back), ,speed=N (tty: and rfc2217:), ,utf8 "
                       "(repeatable)");
        app.add_option(
            "--link-dir", cfg.linkDir,
            "Folder of the pty links (default $XDG_RUNTIME_DIR/serterm, /tmp/serterm-UID "
            "where it is unset, or serterm-2 … while another serterm has it)");
        app.add_option("--pace", pace, "baud (bytes no faster than the line) or none")
            ->check(CLI::IsMember({"baud", "none"}));
        app.add_option("--serial-log", serialLog, "Write every byte on every line to FILE");
        app.add_option("--serial-irq", cfg.serialIrq,
                       "8259 line of the serial cards' interrupt jumper, 2 … 7 (default 3)")
            ->check(CLI::Range(2, 7));
        app.add_option("--send-cmd", cfg.sendCommand,
                       "Command that sends a file through Ctrl-\\ s, the line as its standard "
                       "input and output, the file's name added (default: sz -vv)");
        app.add_option("--receive-cmd", cfg.receiveCommand,
                       "Command that receives a file through Ctrl-\\ v, in the folder named "
                       "(default: rz -vv -E)");
    }
    // CLI11 derives the help, version and extras exceptions from ParseError, so its handler has to
    // stand last or it would take them all and turn --help into an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return false;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", cfg.programName.c_str(), versionText());
        return false;
    } catch (const CLI::ExtrasError& e) {
        const std::string unknown = unknownOption(app, argc, argv);
        // The library's text is used when the leftover is not an unknown --NAME.
        throw StartupError{unknown.empty() ? std::string(e.what()) : unknown};
    } catch (const CLI::ParseError& e) {
        throw StartupError{e.what()};
    }
    // The parser has let through only known words, so testing for "mono" is enough: colour and
    // color both end up as colour.
    cfg.adapter = adapter == "mono" ? Adapter::mono : Adapter::colour;
    cfg.display = display == "headless" ? DisplayKind::headless
                  : display == "window" ? DisplayKind::window
                                        : DisplayKind::terminal;
    if (scale == "fit") {
        cfg.windowFit = true;
    } else if (!scale.empty()) {
        int n = 0;
        // from_chars stops at the first character it cannot use, so p must have reached the end:
        // "2x" is refused. It takes no leading blank or plus sign either.
        auto [p, ec] = std::from_chars(scale.data(), scale.data() + scale.size(), n);
        if (ec != std::errc() || p != scale.data() + scale.size() || n < 1 || n > 16) {
            throw StartupError{"--scale: '" + scale + "' is not a whole number 1 … 16 or fit"};
        }
        cfg.windowScale = n;
    }
    cfg.squarePixels = aspect == "square";
    if (!driveC.empty()) cfg.driveC = driveC;
    if (clock == "host") {
        cfg.virtualClock = false;
    } else if (clock == "virtual") {
        cfg.virtualClock = true;
    } else if (clock.rfind("virtual:", 0) == 0) {
        cfg.virtualClock = true;
        // 8 is the length of "virtual:". With plain "virtual" the start time is left as cfg had
        // it.
        cfg.virtualStart = parseStart(clock.substr(8));
    } else {
        throw StartupError{"--clock: '" + clock + "' is not host or virtual[:YYYY-MM-DDThh:mm:ss]"};
    }
    if (!keys.empty()) cfg.keys = keys;
    if (!scriptTimeout.empty()) {
        // A number of seconds written out: not nan, not inf, not negative.
        double v = 0;
        auto [p, ec] =
            std::from_chars(scriptTimeout.data(), scriptTimeout.data() + scriptTimeout.size(), v);
        if (ec != std::errc() || p != scriptTimeout.data() + scriptTimeout.size() ||
            !std::isfinite(v) || v < 0.001 || v > 1e6) {
            throw StartupError{"--script-timeout: '" + messageText(scriptTimeout) +
                               "' is not a number of seconds 0.001 … 1000000"};
        }
        // The limits keep the product in range: 0.001 s is 1,000,000 ns, and 1e6 s is 1e15 ns, far
        // below what 64 bits hold.
        cfg.scriptTimeoutNs = static_cast<std::int64_t>(v * 1e9);
    }
    if (!snapDir.empty()) cfg.snapDir = snapDir;
    if (!trace.empty()) cfg.tracePorts = trace;
    if (!adcLog.empty()) cfg.adcLog = adcLog;
    if (!serialLog.empty()) cfg.serialLog = serialLog;
    if (!adcBase.empty()) {
        unsigned v = 0;
        // Checked while still an unsigned, so 10278 is refused and not cut down to 278 by the
        // cast.
        if (!parseHex(adcBase, v) || v > 0xFFFA) {
            throw StartupError{"--adc-base: '" + adcBase + "' is not a port in hex, 0 … fffa"};
        }
        cfg.adcBase = static_cast<std::uint16_t>(v);
    }
    // Only "auto" is left for the last branch, since the option's check admits no other word.
    cfg.graphics = graphics == "sixel"     ? GraphicsOutput::sixel
                   : graphics == "kitty"   ? GraphicsOutput::kitty
                   : graphics == "symbols" ? GraphicsOutput::symbols
                                           : GraphicsOutput::automatic;
    cfg.paceBaud = pace == "baud";
    // Stands after the conversions, so a bad value elsewhere on the command line is still reported
    // before anything is listed.
    if (listInputs) {
        for (const std::string& line : listAdcInputs(cfg.adcSource)) {
            std::printf("%s\n", line.c_str());
        }
        return false;
    }
    return true;
}

}  // namespace machine
