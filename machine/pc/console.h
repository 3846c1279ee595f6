// The ANSI console between a program's standard output and the text page, as ANSI.SYS acts:
// cursor placing and moves, save and restore, erasing, attributes, wrap mode, scrolling.
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {

class Machine;

// The driver's state lives as long as the machine: attribute, saved cursor, wrap mode and a
// sequence half received in one write and finished in the next.
class AnsiConsole {
  public:
    static constexpr int maxParams = 16;
    static constexpr int maxParamValue = 9999;
    // OSC, DCS and the like are skipped up to their end, but no further than this.
    static constexpr int maxStringBytes = 512;

    explicit AnsiConsole(Machine& m) : m_(m) {}
    // One byte through the driver onto the text page.
    void put(std::uint8_t byte);

    std::uint8_t attribute() const;
    bool wrap() const { return wrap_; }

  private:
    enum class State { text, escape, csi, string, stringEscape };
    void writeChar(std::uint8_t ch);
    void lineFeed();
    void scrollUp();
    void execute(std::uint8_t final);
    void selectGraphics();
    int param(int i, int dflt) const;

    Machine& m_;
    State state_ = State::text;
    // The sequence under way: its prefix ('=' or '?'), parameters, and whether it is broken.
    std::uint8_t prefix_ = 0;
    int params_[maxParams]{};
    int count_ = 0;
    bool hasDigit_ = false, broken_ = false;
    int stringLength_ = 0;

    std::uint8_t fg_ = 7, bg_ = 0;  // PC colour numbers
    bool bold_ = false, blink_ = false, reverse_ = false, concealed_ = false, underline_ = false;
    bool wrap_ = true;
    std::uint8_t savedRow_ = 0, savedColumn_ = 0;
};

// Standard output of the C run-time library in text mode: each LF goes out as CR LF, then
// everything passes through the machine's ANSI console.
void consoleOutput(Machine& m, std::string_view bytes);

}  // namespace machine
