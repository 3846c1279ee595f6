// The board on fake host parts only: no pty, no font file, no host library linked. The fakes
// record what the board asks of them, and a program runs on the machine they make up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/boundary/host.h"
#include "machine/boundary/text_page.h"
#include "machine/devices/adc_card.h"
#include "machine/devices/serial_cards.h"
#include "machine/pc/machine.h"
#include "machine/pc/vga_palette.h"
#include "machine/services.h"
#include "tests/support/queued_line.h"

namespace {

using machine::Font;

// Glyphs no console font has, so a drawn pixel shows which font it came from.
Font patternFont(int height, int salt) {
    Font f;
    f.height = height;
    for (int c = 0; c < 256; ++c) {
        for (int r = 0; r < height; ++r)
            f.glyphs[c][r] = static_cast<std::uint8_t>(c * 7 + r + salt);
    }
    return f;
}

class FakeFonts : public machine::FontSource {
  public:
    const Font& vga8x16() override { return vga_; }
    const Font& rom8x8() override { return rom_; }
    Font vga_ = patternFont(16, 0), rom_ = patternFont(8, 0x55);
};

struct Snapshot {
    std::string name;
    machine::ScreenView::Kind kind;
    std::string firstRow;
    std::array<machine::Rgb, 16> textColours;
};

class FakeSnapshots : public machine::SnapshotWriter {
  public:
    void write(const std::filesystem::path& base, const machine::ScreenView& view,
               const std::uint8_t* textPage) override {
        std::string row;
        for (int c = 0; c < machine::text::columnCount; ++c) {
            row += static_cast<char>(textPage[machine::text::cellAt(0, c)]);
        }
        taken.push_back({base.filename().string(), view.kind, row, view.textColours});
    }
    std::vector<Snapshot> taken;
};

class FakeBattery : public machine::RtcBattery {
  public:
    explicit FakeBattery(std::optional<std::int64_t>* kept) : kept_(kept) {}
    std::optional<std::int64_t> load() override { return *kept_; }
    void store(std::int64_t offset) override { *kept_ = offset; }

  private:
    std::optional<std::int64_t>* kept_;
};

// Drive C in memory: file contents by their path of DOS names ("DATA\\NOTE.TXT").
using Files = std::map<std::string, std::string>;

class FakeFile : public machine::DriveFile {
  public:
    explicit FakeFile(std::string* bytes) : bytes_(bytes) {}
    std::optional<std::size_t> read(void* buffer, std::size_t count) override {
        const std::size_t n = std::min(count, bytes_->size() - at_);
        std::memcpy(buffer, bytes_->data() + at_, n);
        at_ += n;
        return n;
    }
    bool write(const void* buffer, std::size_t count) override {
        bytes_->replace(at_, count, static_cast<const char*>(buffer), count);
        at_ += count;
        return true;
    }
    bool close() override { return true; }

  private:
    std::string* bytes_;
    std::size_t at_ = 0;
};

class FakeDrive : public machine::DriveFolder {
  public:
    explicit FakeDrive(Files* files) : files_(files) {}
    std::unique_ptr<machine::DriveFile> open(const std::vector<std::string>& names,
                                             Access) override {
        std::string path;
        for (const std::string& n : names) path += (path.empty() ? "" : "\\") + n;
        auto it = files_->find(path);
        if (it == files_->end()) return nullptr;
        return std::make_unique<FakeFile>(&it->second);
    }

  private:
    Files* files_;
};

// The battery lives in kept, drive C's files in files.
class FakeFolders : public machine::HostFolders {
  public:
    std::unique_ptr<machine::DriveFolder> driveC(const std::filesystem::path& chosen) override {
        drivesAsked.push_back(chosen);
        return std::make_unique<FakeDrive>(&files);
    }
    std::unique_ptr<machine::RtcBattery> rtcBattery() override {
        ++batteriesAsked;
        return std::make_unique<FakeBattery>(&kept);
    }
    std::optional<std::int64_t> kept;
    int batteriesAsked = 0;
    Files files;
    std::vector<std::filesystem::path> drivesAsked;
};

// A line whose far end has sent some bytes and takes whatever comes.
class FakeLine : public testing_support::QueuedLine {
  public:
    machine::ModemInputs modem() const override { return {true, true, false, true}; }
    std::string sentText() const { return {sent.begin(), sent.end()}; }
};

class FakeLines : public machine::SerialLines {
  public:
    explicit FakeLines(const std::vector<machine::LineChoice>& lines) {
        for (const auto& l : lines) line_[l.base] = std::make_unique<FakeLine>();
    }
    machine::SerialLine* line(std::uint16_t base) override { return line_.at(base).get(); }
    machine::LineMonitor* monitor() override { return nullptr; }
    void start(machine::DeviceClock& clock, std::function<void()>) override {
        clock.hostNews();  // the bytes already waiting are news
    }
    void shutdown() override {}
    void note(std::int64_t, std::string_view) override {}
    std::string logFailure() override { return ""; }
    std::map<std::uint16_t, std::unique_ptr<FakeLine>> line_;
};

class FakeSerial : public machine::SerialLineOpener {
  public:
    std::unique_ptr<machine::SerialLines> open(const std::vector<machine::LineChoice>& lines,
                                               const std::optional<std::filesystem::path>& log,
                                               bool lockFolder,
                                               const std::filesystem::path& linkDir) override {
        chosen = lines;
        logAsked = log.has_value();
        locked = lockFolder;
        links = linkDir;
        auto l = std::make_unique<FakeLines>(lines);
        opened = l.get();
        opened->line_.at(lines.front().base)->arrive("HI");
        return l;
    }
    std::vector<machine::LineChoice> chosen;
    bool logAsked = false, locked = false;
    std::filesystem::path links;
    FakeLines* opened = nullptr;
};

// Input i carries 100 · i + the number of samples taken so far.
class FakeSource : public machine::AdcSource {
  public:
    std::uint16_t sample(int input, std::int64_t) override {
        return static_cast<std::uint16_t>(100 * input + samples++);
    }
    int samples = 0;
};

class FakeAdc : public machine::AdcOpener {
  public:
    std::unique_ptr<machine::AdcSource> openSource(const std::string& choice) override {
        if (choice == "broken") throw machine::StartupError{"--adc=broken: no such source"};
        chosen = choice;
        return std::make_unique<FakeSource>();
    }
    std::unique_ptr<machine::HostPorts> openHostPorts(std::uint16_t) override {
        throw std::logic_error("no host ports here");
    }
    std::unique_ptr<machine::ConversionLog> openLog(const std::filesystem::path&,
                                                    std::function<std::int64_t()>) override {
        throw std::logic_error("no log asked for");
    }
    std::string chosen;
};

struct FakeHost {
    FakeFonts fonts;
    FakeSnapshots snapshots;
    FakeFolders folders;
    FakeSerial serial;
    FakeAdc adc;
    machine::Host parts() { return {&fonts, &snapshots, &folders, &serial, &adc}; }
};

machine::MachineConfig boardConfig() {
    machine::MachineConfig cfg;
    cfg.display = machine::DisplayKind::headless;
    cfg.virtualClock = true;
    cfg.virtualStart = {2000, 1, 1, 0, 0, 0};
    cfg.snapDir = std::filesystem::temp_directory_path();
    return cfg;
}

// What the program below saw through the services.
struct ProgramSaw {
    std::uint16_t base = 0, uart = 0;
    std::string note;  // what C:\\DATA\\NOTE.TXT held
    bool missingOpened = false;
    std::uint16_t count = 0;
    pc::ClockTime clock{};
    std::string received;
};

std::uint16_t convert(std::uint16_t base, std::uint8_t input) {
    pc::portOut(base + machine::adc::channelPort, input);
    pc::portOut(base + machine::adc::startPort, 0);
    for (int i = 0; i < machine::AdcCard::convertStrobes; ++i) {
        pc::portOut(base + machine::adc::convertPort, 0);
    }
    return static_cast<std::uint16_t>(pc::portIn(base + machine::adc::highPort) << 8 |
                                      pc::portIn(base + machine::adc::lowPort));
}

// Greets on the text page, reads a file of drive C and writes over its start, reads the clock and
// an A/D input, answers the far end of its first serial line in lower case, then waits for a key.
void program(ProgramSaw& saw) {
    pc::dosPutString("HELLO FROM THE BOARD$");
    if (auto h = pc::dosOpen("c:\\data\\note.txt", 2)) {
        char buffer[64] = {};
        if (auto n = pc::dosRead(*h, buffer, sizeof buffer)) saw.note.assign(buffer, *n);
        pc::dosClose(*h);
    }
    if (auto h = pc::dosOpen("C:\\DATA\\NOTE.TXT", 1)) {
        pc::dosWrite(*h, "READ", 4);
        pc::dosClose(*h);
    }
    saw.missingOpened = pc::dosOpen("C:\\NONE.TXT", 0).has_value();
    saw.clock = pc::readClockTime();
    saw.count = convert(saw.base, 5);
    const std::uint16_t u = saw.uart;
    pc::portOut(u + 3, 0x80);  // the divisor latch: 9600 baud
    pc::portOut(u + 0, 12);
    pc::portOut(u + 1, 0);
    pc::portOut(u + 3, 0x03);  // 8N1
    pc::portOut(u + 4, 0x03);  // DTR and RTS
    for (int i = 0; i < 10000 && saw.received.size() < 2; ++i) {
        if ((pc::portIn(u + 5) & 0x01) != 0) {
            saw.received += static_cast<char>(pc::portIn(u + 0));
        } else {
            pc::delayLoop(100);
        }
    }
    for (char c : saw.received) {
        for (int i = 0; i < 10000 && (pc::portIn(u + 5) & 0x20) == 0; ++i) pc::delayLoop(100);
        pc::portOut(u + 0, static_cast<std::uint8_t>(std::tolower(c)));
    }
    for (int i = 0; i < 10000 && (pc::portIn(u + 5) & 0x40) == 0; ++i) pc::delayLoop(100);
    pc::readKey();
}

TEST(BoardOnFakeHost, RunsAProgramOnFakePartsOnly) {
    FakeHost host;
    host.folders.kept = 3600;  // what the battery kept: the clock an hour ahead
    host.folders.files["DATA\\NOTE.TXT"] = "note unread";
    machine::MachineConfig cfg = boardConfig();
    cfg.adcCard = true;
    cfg.adcSource = "fake";
    cfg.serialCards = true;
    cfg.paceBaud = false;
    cfg.uarts = {"2f8=tcp:far:1"};
    cfg.linkDir = "/links/here";
    cfg.keysText = "until \"HELLO FROM THE BOARD\" snap board";
    ProgramSaw saw{cfg.adcBase, machine::uartAddresses().front()};
    machine::Machine m(cfg, host.parts());
    EXPECT_EQ(m.run([&saw] { program(saw); }), 0);

    // Drive C, the default one: the DOS names reached the folder in their 8.3 form.
    EXPECT_EQ(host.folders.drivesAsked, std::vector<std::filesystem::path>{""});
    EXPECT_EQ(saw.note, "note unread");
    EXPECT_EQ(host.folders.files.at("DATA\\NOTE.TXT"), "READ unread");
    EXPECT_FALSE(saw.missingOpened);
    // A virtual clock keeps nothing: the battery was never asked for.
    EXPECT_EQ(host.folders.batteriesAsked, 0);
    EXPECT_EQ(saw.clock.hours, 0x00);
    EXPECT_EQ(host.adc.chosen, "fake");
    EXPECT_EQ(saw.count, 500) << "input 5, first sample";
    // The board chose every UART's line: the one given, a pty behind each of the others.
    ASSERT_EQ(host.serial.chosen.size(), machine::uartAddresses().size());
    int ptys = 0;
    for (const auto& l : host.serial.chosen) {
        if (l.base == 0x2F8) {
            EXPECT_EQ(l.endpoint, "tcp:far:1");
            EXPECT_EQ(l.option, "--uart=2f8=tcp:far:1");
        } else {
            EXPECT_EQ(l.endpoint, "pty") << std::hex << l.base;
            ++ptys;
        }
    }
    EXPECT_EQ(ptys + 1, static_cast<int>(machine::uartAddresses().size()));
    EXPECT_TRUE(host.serial.locked) << "pty links are published, so the folder is locked";
    EXPECT_EQ(host.serial.links, "/links/here");
    EXPECT_FALSE(host.serial.logAsked);
    EXPECT_EQ(saw.received, "HI");
    EXPECT_EQ(host.serial.opened->line_.at(saw.uart)->sentText(), "hi");

    // The script's snapshot, then the run's last one.
    ASSERT_EQ(host.snapshots.taken.size(), 2U);
    EXPECT_EQ(host.snapshots.taken.back().name, "final");
    const Snapshot& s = host.snapshots.taken.front();
    EXPECT_EQ(s.name, "board");
    EXPECT_EQ(s.kind, machine::ScreenView::Kind::text);
    EXPECT_EQ(s.firstRow.substr(0, 21), "HELLO FROM THE BOARD ");
    // The colours go out with the view: the board's own palette, not the host's.
    EXPECT_EQ(s.textColours[1].b, 0xAA);
    EXPECT_EQ(s.textColours[14].r, machine::textPalette()[14].r);
}

// Draws an A in mode 12h, as the BIOS does: from the font the host handed in.
void drawA() {
    pc::setVideoMode(0x12);
    pc::teletype('A', 15);
}

TEST(BoardOnFakeHost, FontsComeFromTheFontSource) {
    FakeHost host;
    machine::Host parts{&host.fonts, nullptr, &host.folders, nullptr, nullptr};
    machine::Machine m(boardConfig(), parts);
    // The ROM's 8 × 8 table at F000:FA6E.
    const std::uint8_t* table = m.segment(0xF000) + 0xFA6E;
    for (int c = 0; c < 128; ++c) {
        for (int r = 0; r < 8; ++r) {
            ASSERT_EQ(table[8 * c + r], host.fonts.rom_.glyphs[c][r]) << c << " row " << r;
        }
    }
    EXPECT_EQ(table[8 * 128], 0) << "codes 128 … 255 are not in the ROM";
    ASSERT_EQ(m.run(drawA), 0);
    const auto& px = m.video().vgaPixels;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool on = (host.fonts.vga_.glyphs['A'][y] & (0x80 >> x)) != 0;
            ASSERT_EQ(px[static_cast<std::size_t>(y) * 640 + x], on ? 15 : 0) << x << "," << y;
        }
    }
}

TEST(BoardOnFakeHost, TheClockOnTheHostClockKeepsItsOffsetInTheBattery) {
    FakeHost host;
    host.folders.kept = 3600;
    machine::MachineConfig cfg = boardConfig();
    cfg.virtualClock = false;
    machine::Machine m(cfg, machine::Host{&host.fonts, nullptr, &host.folders});
    EXPECT_EQ(host.folders.batteriesAsked, 1);
    EXPECT_EQ(m.rtc().offset(), 3600);
    ASSERT_TRUE(m.rtc().setTime(0x12, 0x00, 0x00, 0));
    ASSERT_TRUE(host.folders.kept.has_value());
    EXPECT_EQ(*host.folders.kept, m.rtc().offset());
    EXPECT_NE(*host.folders.kept, 3600);
}

TEST(BoardOnFakeHost, AMissingPartOrAFailingOneStopsTheMachineBeingMade) {
    FakeHost host;
    machine::MachineConfig cfg = boardConfig();
    cfg.adcCard = true;
    // The configuration asks for a part the machine was not handed.
    EXPECT_THROW(machine::Machine(cfg, machine::Host{&host.fonts, nullptr, &host.folders}),
                 std::logic_error);
    EXPECT_THROW(machine::Machine(cfg, machine::Host{nullptr, nullptr, &host.folders}),
                 std::logic_error);
    // The host's own refusal reaches the caller as the user's fault, in the host's words.
    cfg.adcSource = "broken";
    try {
        machine::Machine m(cfg, host.parts());
        ADD_FAILURE() << "made a machine on a source that cannot be opened";
    } catch (const machine::StartupError& e) {
        EXPECT_EQ(e.message, "--adc=broken: no such source");
    }
}

}  // namespace
