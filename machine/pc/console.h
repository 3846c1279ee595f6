// The ANSI console between a program's standard output and the text page, as ANSI.SYS acts:
// cursor placing and moves, save and restore, erasing, attributes, wrap and video modes,
// scrolling, and key reassignments parsed and dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/boundary/display.h"
#include "machine/pc/video.h"

namespace machine {

// The driver's state lives as long as the machine: attribute, saved cursor, wrap mode and a
// sequence half received in one write and finished in the next.
class AnsiConsole {
  public:
    static constexpr int maxParams = 16;
    // A quoted string of a key reassignment is skipped up to its closing quote, but no further
    // than this.
    static constexpr int maxStringBytes = 255;

    // page: the text page the adapter shows; mono: the monochrome adapter's; display: where the
    // bell rings.
    AnsiConsole(std::uint8_t* page, VideoState& video, bool mono, Display& display)
        : page_(page), video_(video), mono_(mono), display_(display) {}
    // One byte through the driver onto the text page.
    void put(std::uint8_t byte);
    // Standard output's bytes: each through put, each LF as CR LF.
    void write(std::string_view bytes);

    std::uint8_t attribute() const { return attr_; }
    bool wrap() const { return wrap_; }
    // The driver as it is loaded: no sequence under way, the attribute 07h, wrap on, the saved
    // cursor at the top left.
    void reset();

  private:
    enum class State { text, escape, csi, quoted };
    void writeChar(std::uint8_t ch);
    void lineFeed();
    void scrollUp();
    void clearPage(std::uint8_t attr);
    // Acts on a finished sequence; false for a final byte the driver does not know.
    bool execute(std::uint8_t final);
    void selectGraphics();
    int param(int i, int dflt) const;
    void endSequence();

    std::uint8_t* page_;
    VideoState& video_;
    bool mono_;
    Display& display_;
    State state_ = State::text;
    // The sequence under way: its prefix ('=' or '?'), parameters (each kept in a byte, as the
    // driver keeps them), whether it held a quoted string, and whether it is broken.
    std::uint8_t prefix_ = 0;
    std::uint8_t params_[maxParams]{};
    int count_ = 0;
    bool hasDigit_ = false, quoted_ = false, broken_ = false;
    int stringLength_ = 0;

    // The attribute byte characters are written in; the graphics renditions act on it.
    std::uint8_t attr_ = 0x07;
    bool wrap_ = true;
    std::uint8_t savedRow_ = 0, savedColumn_ = 0;
};

// Standard output of the C run-time library in text mode: each LF goes out as CR LF, then
// everything passes through the ANSI console.
void consoleOutput(AnsiConsole& console, std::string_view bytes);

}  // namespace machine
