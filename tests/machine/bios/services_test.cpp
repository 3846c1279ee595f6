// The BIOS and DOS services on a bound machine, called as the programs call them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

class Services : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg = headlessConfig(dir);
        make();
    }
    void make() {
        m.reset();
        m = std::make_unique<machine::Machine>(cfg, machine::linuxHost());
        machine::bind(m.get());
    }
    std::uint8_t ch(int row, int col) { return m->textPage()[160 * row + 2 * col]; }
    std::uint8_t at(int row, int col) { return m->textPage()[160 * row + 2 * col + 1]; }

    TempDir dir;
    machine::MachineConfig cfg;
    std::unique_ptr<machine::Machine> m;
};

TEST_F(Services, EquipmentWordFollowsTheAdapter) {
    EXPECT_EQ(pc::readEquipment() & 0x30, 0x20);
    cfg.adapter = machine::Adapter::mono;
    make();
    EXPECT_EQ(pc::readEquipment() & 0x30, 0x30);
}

TEST_F(Services, TeletypeWritesKeepsAttributeAndHandlesControls) {
    std::uint8_t* page = m->textPage();
    page[1] = 0x5F;
    pc::setCursor(0, 0);
    pc::teletype('A', 0x0E);
    EXPECT_EQ(ch(0, 0), 'A');
    EXPECT_EQ(at(0, 0), 0x5F);  // text modes keep the cell's attribute
    EXPECT_EQ(pc::readCursor().column, 1);
    pc::teletype(0x08, 0);  // BS steps back without erasing
    EXPECT_EQ(pc::readCursor().column, 0);
    EXPECT_EQ(ch(0, 0), 'A');
    pc::teletype(0x08, 0);  // and not past column 0
    EXPECT_EQ(pc::readCursor().column, 0);
    pc::setCursor(3, 40);
    pc::teletype(0x0D, 0);
    EXPECT_EQ(pc::readCursor().column, 0);
    EXPECT_EQ(pc::readCursor().row, 3);
    pc::teletype(0x0A, 0);
    EXPECT_EQ(pc::readCursor().row, 4);
    EXPECT_EQ(pc::readCursor().column, 0);
    pc::teletype(0x07, 0);  // BEL writes nothing
    EXPECT_EQ(ch(4, 0), ' ');
}

TEST_F(Services, TeletypeWrapsAtColumn80AndScrollsAtTheBottom) {
    std::uint8_t* page = m->textPage();
    page[0] = 'T';    // row 0 scrolls away
    page[160] = 'S';  // row 1 becomes row 0
    page[160 * 24 + 1] = 0x2F;
    pc::setCursor(24, 79);
    pc::teletype('Z', 0x07);
    EXPECT_EQ(ch(23, 79), 'Z');
    EXPECT_EQ(ch(0, 0), 'S');
    auto c = pc::readCursor();
    EXPECT_EQ(c.row, 24);
    EXPECT_EQ(c.column, 0);
    // The new bottom row takes the attribute of the cell the cursor stands on once it has
    // wrapped to column 0.
    EXPECT_EQ(at(24, 0), 0x2F);
    EXPECT_EQ(ch(24, 5), ' ');
    pc::setCursor(10, 79);
    pc::teletype('Y', 0x07);
    EXPECT_EQ(pc::readCursor().row, 11);
    EXPECT_EQ(pc::readCursor().column, 0);
}

TEST_F(Services, CellServicesAndScrollWindow) {
    pc::setCursor(5, 10);
    pc::writeCharAtCursor('x', 3);
    EXPECT_EQ(ch(5, 10), 'x');
    EXPECT_EQ(ch(5, 12), 'x');
    EXPECT_EQ(ch(5, 13), ' ');
    EXPECT_EQ(pc::readCursor().column, 10);  // the cursor stays
    pc::Cell cell = pc::readCell();
    EXPECT_EQ(cell.character, 'x');
    EXPECT_EQ(cell.attribute, 0x07);
    const std::uint8_t text[] = {'h', 'i'};
    pc::writeString(text, 7, 3, 0x4B);
    EXPECT_EQ(ch(7, 3), 'h');
    EXPECT_EQ(at(7, 4), 0x4B);
    EXPECT_EQ(pc::readCursor().column, 5);
    pc::scrollWindow(0, 0, 24, 79, 0x1E);
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(ch(r, c), ' ');
            ASSERT_EQ(at(r, c), 0x1E);
        }
    }
}

TEST_F(Services, CursorShapeDecidesVisibility) {
    pc::setCursorShape(0x2000);
    EXPECT_FALSE(m->currentView().cursorVisible);
    pc::setCursorShape(0x0D0D);
    EXPECT_TRUE(m->currentView().cursorVisible);
}

TEST_F(Services, VideoModes) {
    pc::setVideoMode(0x12);
    auto v = m->currentView();
    EXPECT_EQ(v.kind, machine::ScreenView::Kind::graphics);
    EXPECT_EQ(v.width, 640);
    pc::writePixel(0x0F, 639, 479);
    pc::writePixel(0x0F, 640, 0);  // off the page: ignored
    EXPECT_EQ(m->video().vgaPixels[479 * 640 + 639], 0x0F);
    pc::setCursor(29, 0);
    pc::teletype('A', 0x04);  // the 30th text row exists in this mode
    int lit = 0;
    for (int y = 464; y < 480; ++y) {
        for (int x = 0; x < 8; ++x) lit += m->video().vgaPixels[y * 640 + x] == 0x04;
    }
    EXPECT_GT(lit, 10);
    m->textPage()[0] = 'Q';
    pc::setVideoMode(0x03);
    EXPECT_EQ(m->currentView().kind, machine::ScreenView::Kind::text);
    EXPECT_EQ(ch(0, 0), ' ');
    EXPECT_EQ(at(0, 0), 0x07);
}

TEST_F(Services, KeyboardBufferHoldsFifteenKeys) {
    for (int i = 0; i < 20; ++i) m->keyboard().push(static_cast<std::uint16_t>(0x1E61 + i));
    EXPECT_EQ(m->keyboard().size(), 15);
    EXPECT_TRUE(pc::keyAvailable());
    EXPECT_EQ(pc::readKey(), 0x1E61);  // keyAvailable does not take the key
    for (int i = 1; i < 15; ++i) EXPECT_EQ(pc::readKey(), 0x1E61 + i);
    EXPECT_FALSE(pc::keyAvailable());
}

TEST_F(Services, ClockReadsAndSetsInBcd) {
    cfg.virtualStart = {1999, 12, 31, 23, 59, 58};
    make();
    pc::ClockDate d = pc::readClockDate();
    EXPECT_EQ(d.century, 0x19);
    EXPECT_EQ(d.year, 0x99);
    EXPECT_EQ(d.month, 0x12);
    EXPECT_EQ(d.day, 0x31);
    m->spend(3'000'000'000);
    d = pc::readClockDate();
    EXPECT_EQ(d.century, 0x20);
    EXPECT_EQ(d.year, 0x00);
    EXPECT_EQ(pc::readClockTime().seconds, 0x01);

    EXPECT_TRUE(pc::setClockDate(0x19, 0x95, 0x03, 0x15));
    d = pc::readClockDate();
    EXPECT_EQ(d.year, 0x95);
    EXPECT_EQ(d.month, 0x03);
    EXPECT_EQ(d.day, 0x15);
    EXPECT_TRUE(pc::setClockTime(0x12, 0x34, 0x56, 0));
    pc::ClockTime t = pc::readClockTime();
    EXPECT_EQ(t.hours, 0x12);
    EXPECT_EQ(t.minutes, 0x34);
    EXPECT_EQ(t.seconds, 0x56);
    EXPECT_EQ(pc::readClockDate().day, 0x15);  // setting the time keeps the date
}

TEST_F(Services, ClockRefusesWhatIsNotBcdOrNotReal) {
    struct DateCase {
        std::uint8_t c, y, m, d;
    };
    for (DateCase bad : {DateCase{0x19, 0x95, 0x13, 0x01}, DateCase{0x19, 0x95, 0x02, 0x30},
                         DateCase{0x19, 0x95, 0x00, 0x10}, DateCase{0x19, 0x95, 0x01, 0x32},
                         DateCase{0x19, 0x9A, 0x01, 0x01}, DateCase{0x19, 0x95, 0x0A, 0x01},
                         DateCase{0x19, 0x95, 0x04, 0x31}, DateCase{0x19, 0x95, 0x01, 0x00},
                         DateCase{0x19, 0x95, 0x2F, 0x15}}) {
        EXPECT_FALSE(pc::setClockDate(bad.c, bad.y, bad.m, bad.d))
            << std::hex << int(bad.y) << " " << int(bad.m) << " " << int(bad.d);
    }
    EXPECT_TRUE(pc::setClockDate(0x20, 0x00, 0x02, 0x29));   // a leap day
    EXPECT_FALSE(pc::setClockDate(0x19, 0x00, 0x02, 0x29));  // 1900 was no leap year
    struct TimeCase {
        std::uint8_t h, m, s;
    };
    for (TimeCase bad : {TimeCase{0x24, 0, 0}, TimeCase{0x12, 0x60, 0}, TimeCase{0x12, 0, 0x60},
                         TimeCase{0x1A, 0, 0}, TimeCase{0x12, 0x3A, 0}}) {
        EXPECT_FALSE(pc::setClockTime(bad.h, bad.m, bad.s, 0)) << std::hex << int(bad.h);
    }
    pc::ClockDate d = pc::readClockDate();
    EXPECT_EQ(d.month, 0x02);  // the refusals changed nothing
    EXPECT_EQ(d.day, 0x29);
}

TEST_F(Services, HostClockKeepsItsOffsetAcrossRuns) {
    TempDir state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    cfg.virtualClock = false;
    make();
    ASSERT_TRUE(pc::setClockDate(0x19, 0x95, 0x03, 0x15));
    make();  // the next power-on
    pc::ClockDate d = pc::readClockDate();
    EXPECT_EQ(d.year, 0x95);
    EXPECT_EQ(d.month, 0x03);
    unsetenv("XDG_STATE_HOME");
}

TEST_F(Services, PortBusAnswersFFAndSplitsWords) {
    TempDir t;
    cfg.tracePorts = t / "trace";
    make();
    EXPECT_EQ(pc::portIn(0x300), 0xFF);
    pc::portOut(0x300, 0x12);
    pc::portOutWord(0x3B4, 0x3500);
    m->shutdown();
    EXPECT_EQ(readFile(t / "trace"), "in 0300 ff\nout 0300 12\nout 03b4 00\nout 03b5 35\n");
}

// A port answered by its owner's quick read (here a value of its own, to tell the two ways
// apart): a device that takes the port over, or the owner leaving, is answered from then on,
// never the stale quick read; only the port's owner may set one.
class ConstantDevice : public machine::PortDevice {
  public:
    explicit ConstantDevice(std::uint8_t v) : value(v) {}
    std::uint8_t in(std::uint16_t) override { return value; }
    void out(std::uint16_t, std::uint8_t) override {}
    std::uint8_t value;
};

TEST_F(Services, QuickReadsFollowThePortsOwner) {
    machine::PortBus& bus = m->ports();
    ConstantDevice owner(0x11), other(0x22);
    std::uint8_t quick = 0x5A;
    auto read = +[](void* a, void*, std::uint16_t) { return *static_cast<std::uint8_t*>(a); };
    bus.attach(&owner, 0x300, 2);
    EXPECT_THROW(bus.setQuickRead(&other, 0x300, read, &quick, nullptr), std::logic_error);
    EXPECT_THROW(bus.setQuickRead(&owner, 0x302, read, &quick, nullptr), std::logic_error);
    bus.setQuickRead(&owner, 0x300, read, &quick, nullptr);
    bus.setQuickRead(&owner, 0x301, read, &quick, nullptr);
    EXPECT_EQ(pc::portIn(0x300), 0x5A);
    bus.replace(&other, 0x300, 1);
    EXPECT_EQ(pc::portIn(0x300), 0x22);
    EXPECT_EQ(pc::portIn(0x301), 0x5A);
    bus.detach(&owner);
    EXPECT_EQ(pc::portIn(0x301), 0xFF);
    EXPECT_EQ(pc::portIn(0x300), 0x22);
    bus.detach(&other);
}

TEST_F(Services, DelayLoopIsMachineTime) {
    std::int64_t before = m->now();
    pc::delayLoop(65535);
    EXPECT_EQ(m->now() - before, 65'535'000);  // 1000 iterations a millisecond
}

TEST_F(Services, DosConsoleExpandsTabsAndEndsAtDollar) {
    pc::setCursor(0, 0);
    pc::dosPutString("ab\tc$d");
    EXPECT_EQ(ch(0, 8), 'c');
    EXPECT_EQ(ch(0, 9), ' ');
    pc::setCursor(1, 0);
    pc::dosPutString(std::string_view("xyz", 2));  // never past its field
    EXPECT_EQ(ch(1, 1), 'y');
    EXPECT_EQ(ch(1, 2), ' ');
}

TEST_F(Services, VectorsAndExit) {
    EXPECT_EQ(pc::getVector(0x0B), nullptr);
    auto handler = +[] {};
    pc::setVector(0x0B, handler);
    EXPECT_EQ(pc::getVector(0x0B), handler);
    EXPECT_THROW(pc::dosExit(3), machine::ProgramExit);
}

// A device on line 3 that keeps asking while it has bytes: each read of port 300h takes one.
class AskingDevice : public machine::PortDevice {
  public:
    AskingDevice(machine::Machine& m, int bytes) : m_(m), left_(bytes) {
        m.ports().attach(this, 0x300, 1);
        m.pic().setLine(3, left_ > 0);
    }
    ~AskingDevice() override { m_.ports().detach(this); }
    std::uint8_t in(std::uint16_t) override {
        if (left_ > 0 && --left_ == 0) m_.pic().setLine(3, false);
        return 0;
    }
    void out(std::uint16_t, std::uint8_t) override {}

  private:
    machine::Machine& m_;
    int left_;
};

int handled = 0;
int nestedSeen = 0;
void takeOne() {
    ++handled;
    pc::enableInterrupts();
    (void)pc::portIn(0x300);
    pc::portOut(0x20, 0x20);  // the end of interrupt: the next request is up at once
    // A boundary inside the handler after its end of interrupt: the same line is not entered
    // again on top of it.
    const int before = handled;
    (void)pc::portIn(0x21);
    if (handled != before) ++nestedSeen;
}

// Requests still pending when a handler returns are taken there, one after another, before the
// program's next instruction, as the processor does after IRET; a line that keeps asking gets a
// bounded run of handlers, then the program its turn.
TEST_F(Services, PendingInterruptsAreTakenOneAfterAnotherWhereTheHandlerReturned) {
    handled = 0;
    nestedSeen = 0;
    pc::setVector(0x0B, takeOne);
    pc::portOut(0x21, static_cast<std::uint8_t>(pc::portIn(0x21) & ~0x08));
    {
        AskingDevice three(*m, 3);
        m->boundary();
        EXPECT_EQ(handled, 3) << "all three requests at one boundary";
        m->boundary();
        EXPECT_EQ(handled, 3) << "nothing left";
    }
    handled = 0;
    {
        AskingDevice many(*m, 1000);
        m->boundary();
        const int run = handled;
        EXPECT_GT(run, 1);
        EXPECT_LT(run, 100) << "a line that keeps asking must let the program run";
        m->boundary();
        EXPECT_EQ(handled, 2 * run);
        pc::disableInterrupts();  // its own boundary comes before the flag goes off
        const int beforeCli = handled;
        EXPECT_EQ(beforeCli, 3 * run);
        m->boundary();
        EXPECT_EQ(handled, beforeCli) << "cli holds them all";
        pc::enableInterrupts();
        while (handled < 1000 && m->boundary()) {
        }
        EXPECT_EQ(handled, 1000);
    }
    EXPECT_EQ(nestedSeen, 0);
    pc::setVector(0x0B, nullptr);
}

// Drive C: paths resolve inside its folder only.
class DosPaths : public Services {};

TEST_F(DosPaths, OpensExistingFilesByTheir83Names) {
    writeFile(cfg.driveC / "TAZVEL.CFG", "hello");
    std::filesystem::create_directories(cfg.driveC / "data");
    writeFile(cfg.driveC / "data" / "log.txt", "x");
    for (const char* path :
         {"c:\\tazvel.cfg", "C:\\TAZVEL.CFG", "c:\\tazvel.cfg0", "tazvel.cfg", "c:/tazvel.cfg",
          "\\tazvel.cfg", "c:\\data\\log.txt", "c:\\.\\tazvel.cfg"}) {
        auto h = pc::dosOpen(path, 0);
        ASSERT_TRUE(h.has_value()) << path;
        EXPECT_TRUE(pc::dosClose(*h));
    }
    auto h = pc::dosOpen("c:\\tazvel.cfg", 0);
    char buf[16] = {};
    EXPECT_EQ(pc::dosRead(*h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    pc::dosClose(*h);
}

TEST_F(DosPaths, RefusesWhatLeavesTheDriveOrIsNoFile) {
    TempDir outside;
    writeFile(outside / "secret", "s");
    writeFile(cfg.driveC / "real.cfg", "r");
    std::filesystem::create_directories(cfg.driveC / "sub");
    std::filesystem::create_symlink(outside / "secret", cfg.driveC / "link.cfg");
    std::filesystem::create_symlink(outside.path(), cfg.driveC / "out");
    writeFile(dir / "escape.cfg", "e");
    for (const char* path :
         {"c:\\..\\escape.cfg", "..\\escape.cfg", "c:\\sub\\..\\..\\escape.cfg", "d:\\real.cfg",
          "a:real.cfg", "c:\\con", "c:\\nul.txt", "c:\\aux", "c:\\link.cfg", "c:\\out\\secret",
          "c:\\sub", "c:\\", "", "c:\\missing.cfg", "c:\\real.cfg\\x", "c:\\sub\\\\real.cfg",
          "c:\\re*l.cfg"}) {
        EXPECT_FALSE(pc::dosOpen(path, 0).has_value()) << path;
        EXPECT_FALSE(pc::dosOpen(path, 1).has_value()) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(cfg.driveC / "missing.cfg"));  // never created
}

TEST_F(DosPaths, WritesInPlaceWithoutTruncating) {
    writeFile(cfg.driveC / "f.bin", "0123456789");
    auto h = pc::dosOpen("c:\\f.bin", 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(pc::dosWrite(*h, "ab", 2), 2);
    char buf[4];
    EXPECT_FALSE(pc::dosRead(*h, buf, 4).has_value());  // opened for writing only
    pc::dosClose(*h);
    EXPECT_EQ(readFile(cfg.driveC / "f.bin"), "ab23456789");
    if (geteuid() != 0) {
        chmod((cfg.driveC / "f.bin").c_str(), 0444);
        EXPECT_FALSE(pc::dosOpen("c:\\f.bin", 1).has_value());
    }
}

}  // namespace
