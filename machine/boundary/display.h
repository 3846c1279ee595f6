// The far side of the video adapter: what is shown, and where it is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace machine {

struct Rgb {
    std::uint8_t r, g, b;
};

// What the adapter shows at one moment.
struct ScreenView {
    enum class Kind { text, graphics, blank };
    Kind kind = Kind::text;
    // Text: the cells of the text page (machine/boundary/text_page.h).
    const std::uint8_t* cells = nullptr;
    bool mono = false;  // the monochrome adapter's attribute rules
    bool cursorVisible = false;
    std::uint8_t cursorRow = 0, cursorColumn = 0;
    // The cursor's first and last scan line in its cell, as the BIOS set them.
    std::uint8_t cursorStart = 6, cursorEnd = 7;
    bool blinkEnabled = true;  // attribute bit 7 blinks the cell
    // Graphics: one palette index a pixel, row after row.
    int width = 0, height = 0;
    const std::uint8_t* pixels = nullptr;
    std::array<Rgb, 16> palette{};
    // The 16 colours of the text attribute byte as the adapter shows them, in every view: what
    // a display takes colour numbers 0 … 15 to mean.
    std::array<Rgb, 16> textColours{};
    // Bumped by whoever changes the graphics page, so a display can skip an unchanged page.
    std::uint64_t generation = 0;
    // Graphics: the characters drawn on the page, one entry a cell of 8 × glyphHeight pixels,
    // glyphColumns a row: 0 for none, else glyphMark | colour << 8 | code. The pixels may have
    // been drawn over since; a display checks them before it trusts an entry. Null where nothing
    // records them (the Hercules page): the grid alone is given, and a display reads the pixels.
    static constexpr std::uint16_t glyphMark = 0x8000;
    const std::uint16_t* glyphs = nullptr;
    int glyphColumns = 0, glyphRows = 0, glyphHeight = 16;
};

// Who may show a graphics page in place of the text page (the Hercules card does).
class ViewSource {
  public:
    virtual ~ViewSource() = default;
    // Fills view and answers true when this source decides what the adapter shows now.
    virtual bool currentView(ScreenView& view) = 0;
};

// A host key turned into a PC key code, or a request of the user to the machine itself: quit (the
// terminal hung up, the window was closed), the command key (Ctrl-\, which opens the host's
// command row), the scrollback (Shift-PgUp, where the terminal sends it: the scrollback when rows
// are kept, else the PC's PgUp, code 4900h, which the PC gives with Shift too).
struct HostInput {
    enum class Kind { key, quit, command, scrollBack } kind = Kind::key;
    std::uint16_t code = 0;
};

class Display {
  public:
    virtual ~Display() = default;
    virtual void start() {}  // take the terminal
    virtual void stop() {}   // give it back as it was; safe to call more than once
    // Draws what changed since the last call.
    virtual void present(const ScreenView& view) = 0;
    // Next waiting host input, without blocking.
    virtual std::optional<HostInput> pollInput() { return std::nullopt; }
    // A file descriptor that becomes readable when host input waits, or −1.
    virtual int inputFd() const { return -1; }
    virtual void beep() {}
    // After stop(), when the program ended by itself: leaves the text rows down to the cursor on
    // the terminal's own screen, as DOS leaves a program's last words above its prompt.
    virtual void leaveText(const ScreenView&) {}
    // A short note of the host's to the user, beside the page and never on it (the program does
    // not see it), shown until the next call; an empty text takes it away. The terminal draws
    // it on the row below the page where it has one, else in its title; the window in its
    // title. Called on the program's thread (the machine passes on what HostNotes collected).
    virtual void note(std::string_view /*text*/) {}
    // The host's command row (Ctrl-\), its text in UTF-8 from the next present on; empty closes
    // it. The terminal draws it in place of the row below the page where it has one, else over
    // the page's last row, which comes back when it closes; the window over the picture's last
    // row. Called on the program's thread.
    virtual void commandRow(std::string_view /*text*/) {}
};

// Where the board's parts and the host parts behind them post notes for the user (an A/D source
// that lost its device, a line whose far end went): one note a poster, named by `from` ("adc",
// "COM1"), replaced by its next post and taken away by an empty text. Safe from any thread; the
// notes of all posters are shown together, in the order they first posted, at the next look at
// the host on the program's thread (within some milliseconds, a sleeping wait woken for it).
class HostNotes {
  public:
    virtual ~HostNotes() = default;
    virtual void post(std::string_view from, std::string_view text) = 0;
};

// Where the key script's snapshots go.
class SnapshotWriter {
  public:
    virtual ~SnapshotWriter() = default;
    // Writes NAME.txt (the 25 rows of the text page as UTF-8), NAME.attr (25 rows of 80
    // attribute bytes in hex) and NAME.png (the screen as the adapter shows it); on a graphics
    // page the .txt and .attr are of the characters it shows, in its text grid. Throws
    // StartupError naming a file that cannot be written.
    virtual void write(const std::filesystem::path& base, const ScreenView& view,
                       const std::uint8_t* textPage) = 0;
};
// The files of one snapshot, after its name.
inline constexpr std::array<const char*, 3> snapshotSuffixes = {".txt", ".attr", ".png"};

}  // namespace machine
