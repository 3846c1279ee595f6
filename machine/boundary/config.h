// The machine options: what the emulated PC is made of and what each device is bound to.
// The programs never see these; they configure the PC, as jumpers and cables would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace machine {

enum class Adapter { colour, mono };
enum class DisplayKind { terminal, headless, window };
enum class GraphicsOutput { automatic, sixel, kitty, symbols };

struct LocalDateTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct MachineConfig {
    std::string programName = "pc";
    Adapter adapter = Adapter::colour;
    DisplayKind display = DisplayKind::terminal;
    std::filesystem::path driveC;  // empty: the default folder under the XDG data folder
    std::uint32_t speed = 1000;    // delay-loop iterations per millisecond
    bool virtualClock = false;
    LocalDateTime virtualStart;                 // local time at which a virtual clock starts
    std::optional<std::filesystem::path> keys;  // key script file
    std::string keysText;  // a key script given as text (tests); used when keys is unset
    std::filesystem::path snapDir = ".";
    // A scripted run whose program has not asked the keyboard for this much machine time, with
    // tokens still to come, is stuck and ends.
    std::int64_t scriptTimeoutNs = 600'000'000'000;
    std::optional<std::filesystem::path> tracePorts;
    // The rows a scroll of the whole page moves off its top that the host keeps (0: none).
    std::size_t scrollbackRows = 10'000;
    // The commands a file is sent and received with through the command row (the line as their
    // standard input and output; the file to send added after the words, a received file put in
    // the folder the command runs in).
    std::string sendCommand = "sz -vv";
    std::string receiveCommand = "rz -vv -E";
    // A/D card
    bool adcCard = false;
    std::string adcSource = "sim";
    std::uint16_t adcBase = 0x278;
    std::optional<std::filesystem::path> adcLog;
    // Graphics output on the terminal
    GraphicsOutput graphics = GraphicsOutput::automatic;
    // The window: its whole-number scale (0: the largest that fits the desktop), or filling the
    // window; the monitor's 4:3 shape or square pixels.
    int windowScale = 0;
    bool windowFit = false;
    bool squarePixels = false;
    // Serial cards
    bool serialCards = false;
    std::vector<std::string> uarts;  // "ADDR=ENDPOINT"
    bool paceBaud = true;
    int serialIrq = 3;  // the 8259 line the cards' interrupt jumper selects
    std::optional<std::filesystem::path> serialLog;
    std::filesystem::path linkDir;  // where the pty links go (empty: the runtime folder's)
};

// A fault the user can cause (a bad option, a missing file, a device that cannot be opened):
// reported in one line naming what and where, exit status 2, before any screen opens.
struct StartupError {
    std::string message;
};

}  // namespace machine
