// The A/D card on the port bus: its register protocol, when it samples, where it answers, and
// the pass-through to a real card.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "machine/devices/adc_card.h"
#include "machine/host/adc/adc_source.h"
#include "machine/pc/host_notes.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;
using machine::AdcCard;
using machine::Machine;

namespace {

// Gives each input 100 × input + the number of the request, and remembers when it was asked.
class RecordingSource : public machine::AdcSource {
  public:
    struct Request {
        int input;
        std::int64_t timeNs;
    };
    std::uint16_t sample(int input, std::int64_t timeNs) override {
        requests.push_back({input, timeNs});
        return static_cast<std::uint16_t>(100 * input + requests.size());
    }
    std::vector<Request> requests;
};

// One conversion cycle as the program drives it, with a pause of pauseNs after each strobe.
std::uint16_t cycle(Machine& m, std::uint16_t base, std::uint8_t channel, int convertStrobes = 9,
                    std::int64_t pauseNs = 0) {
    m.ports().out(base, channel);
    m.ports().out(base + 1, 0);
    for (int i = 0; i < 5; ++i) {
        m.ports().out(base + 2, 0);
        m.spend(pauseNs);
    }
    for (int i = 0; i < convertStrobes; ++i) {
        m.ports().out(base + 3, 0);
        m.spend(pauseNs);
    }
    const std::uint8_t high = m.ports().in(base + 4);
    return static_cast<std::uint16_t>(high << 8 | m.ports().in(base + 5));
}

// A machine with the card installed from the options.
machine::MachineConfig cardConfig(const TempDir& dir, const std::string& source,
                                  std::uint16_t base) {
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adcCard = true;
    cfg.adcSource = source;
    cfg.adcBase = base;
    return cfg;
}

struct Bench {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    Machine m{cfg, machine::linuxHost()};
    RecordingSource* source = nullptr;
    AdcCard* card = nullptr;

    explicit Bench(std::uint16_t base = 0x278) {
        auto s = std::make_unique<RecordingSource>();
        source = s.get();
        card = &m.addDevice<AdcCard>(m.clock(), base, std::move(s), nullptr);
        m.ports().replace(card, base, 6);
    }
    std::uint16_t convert(std::uint16_t base, std::uint8_t channel, int convertStrobes = 9,
                          std::int64_t pauseNs = 0) {
        return cycle(m, base, channel, convertStrobes, pauseNs);
    }
};

// A source that has something to say once about itself, and a line for the end of the run.
class NotingSource : public machine::AdcSource {
  public:
    std::uint16_t sample(int, std::int64_t) override { return 819; }
    std::string takeNote() override { return std::exchange(note, ""); }
    std::vector<std::string> endNotes() override { return {"the source went away once"}; }
    std::string note = "the source went away";
};

void noProgram() {}

// What a source says of itself goes into the conversion log as a comment before the row it came
// with, and to standard error after the run, which still ends as it would.
// The conversion log of rounds conversions of channel on a card fed by source, and what the
// run says at its end.
struct Logged {
    std::string log;
    std::vector<std::string> end;
};
Logged convertLogged(std::unique_ptr<machine::AdcSource> source, std::uint8_t channel, int rounds,
                     machine::HostNotes* notes = nullptr) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    Machine m{cfg, machine::linuxHost()};
    auto& card = m.addDevice<AdcCard>(
        m.clock(), 0x278, std::move(source),
        machine::openAdcLog(dir / "probe.csv", [] { return std::int64_t{86'400'000}; }), notes);
    m.ports().replace(&card, 0x278, 6);
    for (int round = 0; round < rounds; ++round) {
        m.ports().out(0x278, channel);
        for (int i = 0; i < 9; ++i) m.ports().out(0x27B, 0);
    }
    EXPECT_EQ(m.run(noProgram), 0);
    return {hostTimesMarked(readFile(dir / "probe.csv")), m.endMessages()};
}

TEST(AdcCard, TheSourcesNotesReachTheLogAndTheEndOfTheRun) {
    const Logged r = convertLogged(std::make_unique<NotingSource>(), 0, 2);
    EXPECT_EQ(r.log,
              "time,channel,count,volts,host_utc\n"
              "# 1970-01-02 00:00:00.000 the source went away\n"
              "1970-01-02 00:00:00.000,0,819,2.000,HOST\n"
              "1970-01-02 00:00:00.000,0,819,2.000,HOST\n");
    EXPECT_EQ(r.end, std::vector<std::string>{"the source went away once"});
}

// What the board's parts post for the user, as the row below the page would show it.
class PostedNotes : public machine::HostNotes {
  public:
    void post(std::string_view from, std::string_view text) override {
        posts.emplace_back(std::string(from) + ": " + std::string(text));
    }
    std::vector<std::string> posts;
};

// A source whose input 2 goes away after the first conversion and is back after the third.
class GoingSource : public machine::AdcSource {
  public:
    std::uint16_t sample(int input, std::int64_t) override {
        ++conversions;
        if (conversions == 2) note = "iio fake: input 2 is away (in_voltage2_raw holds \"?\")";
        if (conversions == 4) note = "iio fake: input 2 is back";
        return input == 2 && gone() ? 0 : 1000;
    }
    std::string takeNote() override { return std::exchange(note, ""); }
    bool away(int input) override { return input == 2 && gone(); }
    std::string awayText() override {
        return gone() ? "iio fake: input 2 away since 12:00:00" : "";
    }
    bool gone() const { return conversions >= 2 && conversions < 4; }
    int conversions = 0;
    std::string note;
};

// An input that is away is no reading: its row keeps the count the card latched but no volts,
// after the note that names the source; the user is told what is away, and when it is back.
TEST(AdcCard, AnInputThatIsAwayLogsNoVoltsAndIsShownToTheUser) {
    PostedNotes notes;
    EXPECT_EQ(convertLogged(std::make_unique<GoingSource>(), 2, 4, &notes).log,
              "time,channel,count,volts,host_utc\n"
              "1970-01-02 00:00:00.000,2,1000,2.442,HOST\n"
              "# 1970-01-02 00:00:00.000 iio fake: input 2 is away (in_voltage2_raw holds \"?\")\n"
              "1970-01-02 00:00:00.000,2,0,,HOST\n"
              "1970-01-02 00:00:00.000,2,0,,HOST\n"
              "# 1970-01-02 00:00:00.000 iio fake: input 2 is back\n"
              "1970-01-02 00:00:00.000,2,1000,2.442,HOST\n");
    EXPECT_EQ(notes.posts,
              (std::vector<std::string>{"adc: iio fake: input 2 away since 12:00:00", "adc: "}));
}

// A program that looks for the card at another address than its jumpers' reads FFh everywhere;
// the user is told once where the program looks and where the card is, until the program
// finds it.
TEST(AdcCard, AProgramThatReadsTheCardElsewhereIsToldWhereItIs) {
    TempDir dir;
    Machine m(cardConfig(dir, "const:4095", 0x278), machine::linuxHost());
    auto& board = static_cast<machine::NoteBoard&>(m.notes());
    // Empty ports read, without the card's cycle: nothing to say.
    for (std::uint16_t p = 0x300; p < 0x310; ++p) EXPECT_EQ(m.ports().in(p), 0xFF);
    EXPECT_FALSE(board.takeChanged());
    EXPECT_EQ(cycle(m, 0x300, 0), 0xFFFF);
    EXPECT_EQ(board.takeChanged(),
              std::optional<std::string>("the program reads the card at 300h; it is at 278h "
                                         "(--adc-base)"));
    cycle(m, 0x300, 0);
    EXPECT_FALSE(board.takeChanged()) << "once";
    EXPECT_EQ(cycle(m, 0x278, 0), 4095);
    EXPECT_EQ(board.takeChanged(), std::optional<std::string>("")) << "found: the note goes";
    cycle(m, 0x300, 0);
    EXPECT_FALSE(board.takeChanged()) << "told once a run";
}

TEST(AdcCard, LatchesTheSelectedInputAtTheNinthConvertStrobe) {
    Bench b;
    b.m.spend(5'000'000);
    const std::int64_t pause = 256'000;  // 256 iterations at 1000 a millisecond
    EXPECT_EQ(b.convert(0x278, 3, 9, pause), 301);
    ASSERT_EQ(b.source->requests.size(), 1u);
    EXPECT_EQ(b.source->requests[0].input, 3);
    // Five settle strobes and eight convert strobes, each followed by its pause, lie before it.
    EXPECT_EQ(b.source->requests[0].timeNs, 5'000'000 + 13 * pause);

    // Eight strobes convert nothing: the latch still holds the last sample.
    EXPECT_EQ(b.convert(0x278, 5, 8), 301);
    EXPECT_EQ(b.source->requests.size(), 1u);
    // Strobes past the ninth convert nothing more.
    EXPECT_EQ(b.convert(0x278, 5, 20), 502);
    EXPECT_EQ(b.source->requests.size(), 2u);
}

TEST(AdcCard, MultiplexerDecodesTheLowFourBitsOfTheChannel) {
    struct Case {
        std::uint8_t channel;
        int input;
    };
    const Case cases[] = {{0, 0}, {15, 15}, {16, 0}, {17, 1}, {42, 10}, {99, 3}, {255, 15}};
    Bench b;
    for (const Case& c : cases) {
        b.convert(0x278, c.channel);
        EXPECT_EQ(b.source->requests.back().input, c.input) << "channel " << int{c.channel};
    }
}

TEST(AdcCard, AnswersOnlyAtItsOwnSixPorts) {
    Bench b(0x300);
    EXPECT_EQ(b.convert(0x300, 2), 201);
    // The write-only registers float; ports beside the card are an empty slot.
    for (std::uint16_t p : {0x300, 0x301, 0x302, 0x303}) EXPECT_EQ(b.m.ports().in(p), 0xFF) << p;
    EXPECT_EQ(b.m.ports().in(0x304), 0x00);
    EXPECT_EQ(b.m.ports().in(0x305), 0xC9);
    for (std::uint16_t p : {0x2FF, 0x306, 0x27C, 0x27D}) EXPECT_EQ(b.m.ports().in(p), 0xFF) << p;
    // The program's cycle at the delivered base reaches nothing: an empty port reads FFFFh.
    EXPECT_EQ(b.convert(0x278, 2), 0xFFFF);
    EXPECT_EQ(b.source->requests.size(), 1u);
    // Writes to the sample registers change nothing.
    b.m.ports().out(0x304, 0x12);
    b.m.ports().out(0x305, 0x34);
    EXPECT_EQ(b.m.ports().in(0x305), 0xC9);
}

TEST(AdcCard, LatchHoldsZeroBeforeTheFirstConversion) {
    Bench b;
    EXPECT_EQ(b.m.ports().in(0x27C), 0);
    EXPECT_EQ(b.m.ports().in(0x27D), 0);
}

TEST(AdcCard, InstalledFromTheMachineOptions) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.adcCard = true;
    cfg.adcSource = "const:7,0x10";
    try {
        Machine m(cfg, machine::linuxHost());
        FAIL() << "a bad count was accepted";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(e.message.find("0x10"), std::string::npos) << e.message;
    }
    cfg.adcSource = "const:7,4095";
    cfg.adcBase = 0x3A0;
    Machine m(cfg, machine::linuxHost());
    m.ports().out(0x3A0, 1);
    for (int i = 0; i < 9; ++i) m.ports().out(0x3A3, 0);
    EXPECT_EQ(m.ports().in(0x3A4), 0x0F);
    EXPECT_EQ(m.ports().in(0x3A5), 0xFF);
    EXPECT_EQ(m.ports().in(0x27C), 0xFF);
}

// ---- the real card, through a stand-in for the host's ports ----

class FakeHostPorts : public machine::HostPorts {
  public:
    struct Access {
        bool out;
        std::uint16_t port;
        std::uint8_t value;
        std::int64_t steadyNs;
    };
    explicit FakeHostPorts(std::vector<Access>* log) : log_(log) {}
    std::uint8_t in(std::uint16_t port) override {
        log_->push_back({false, port, 0, steady()});
        return static_cast<std::uint8_t>(port & 0xFF);
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        log_->push_back({true, port, value, steady()});
    }
    void release() override { *released_ = true; }
    bool* released_ = nullptr;

  private:
    static std::int64_t steady() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::vector<Access>* log_;
};

TEST(AdcPassThrough, EveryAccessReachesTheHostInOrderAfterItsPause) {
    TempDir dir;
    machine::MachineConfig cfg = headlessConfig(dir);
    cfg.virtualClock = false;  // the pauses must really pass on the host
    std::vector<FakeHostPorts::Access> log;
    bool released = false;
    {
        Machine m(cfg, machine::linuxHost());
        machine::bind(&m);
        auto host = std::make_unique<FakeHostPorts>(&log);
        host->released_ = &released;
        auto& dev =
            m.addDevice<machine::AdcPassThrough>(m.clock(), 0x278, std::move(host), nullptr);
        m.ports().replace(&dev, 0x278, 6);

        const std::uint32_t strobePause = 256;  // iterations; 256 µs at the default speed
        pc::portOut(0x278, 7);
        pc::portOut(0x279, 0);
        for (int i = 0; i < 5; ++i) {
            pc::portOut(0x27A, 0);
            pc::delayLoop(strobePause);
        }
        for (int i = 0; i < 9; ++i) {
            pc::portOut(0x27B, 0);
            pc::delayLoop(strobePause);
        }
        EXPECT_EQ(pc::portIn(0x27C), 0x7C);
        EXPECT_EQ(pc::portIn(0x27D), 0x7D);
        // Ports beside the card stay on the emulated bus, never on the host.
        EXPECT_EQ(pc::portIn(0x27E), 0xFF);
        pc::portOut(0x277, 1);
        m.shutdown();
        machine::bind(nullptr);
    }
    EXPECT_TRUE(released);
    ASSERT_EQ(log.size(), 18u);
    std::vector<std::uint16_t> ports;
    for (const auto& a : log) ports.push_back(a.port);
    const std::vector<std::uint16_t> want = {0x278, 0x279, 0x27A, 0x27A, 0x27A, 0x27A,
                                             0x27A, 0x27B, 0x27B, 0x27B, 0x27B, 0x27B,
                                             0x27B, 0x27B, 0x27B, 0x27B, 0x27C, 0x27D};
    EXPECT_EQ(ports, want);
    EXPECT_EQ(log[0].value, 7);
    // After each strobe the next access waits for the strobe pause to have passed.
    for (std::size_t i = 2; i + 1 < 17; ++i) {
        EXPECT_GE(log[i + 1].steadyNs - log[i].steadyNs, 256'000) << "after access " << i;
    }
}

TEST(AdcPassThrough, RefusedHostPortsEndTheStartWithAClearMessage) {
    TempDir dir;
    machine::MachineConfig cfg = cardConfig(dir, "ioport", 0x278);
    std::unique_ptr<machine::HostPorts> probe;
    try {
        probe = machine::openHostPorts(0x278);
    } catch (const machine::StartupError&) {
    }
    if (probe) {
        probe->release();
        GTEST_SKIP() << "this host grants its I/O ports; a real card would be driven";
    }
    try {
        Machine m(cfg, machine::linuxHost());
        FAIL() << "ioport started without the host's ports";
    } catch (const machine::StartupError& e) {
        EXPECT_NE(e.message.find("--adc=ioport"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("0278h"), std::string::npos) << e.message;
    }
}

}  // namespace
