// The signal sources behind the card's inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_source.h"
#include "tests/support/run.h"

using namespace testing_support;
using machine::openAdcSource;
using machine::StartupError;

namespace {

constexpr std::int64_t second = 1'000'000'000;

std::string startupError(const std::string& choice) {
    try {
        openAdcSource(choice);
    } catch (const StartupError& e) {
        return e.message;
    }
    return "(opened)";
}

// startupError for a source whose file may be a FIFO: a start that waits on it is a fault, and
// the FIFO is then opened from the other side and closed so that the waiting ends.
std::string startupErrorWithin(const std::string& choice, const std::filesystem::path& fifo) {
    std::string message = "(waited on " + fifo.string() + ")";
    std::string got;
    const bool ended = endsWithin([&] { got = startupError(choice); }, std::chrono::seconds(5),
                                  [&] {
                                      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
                                      if (fd >= 0) ::close(fd);
                                  });
    return ended ? got : message;
}

TEST(AdcSources, VoltsOntoCountsClipLikeATwelveBitConverter) {
    struct Case {
        double volts;
        std::uint16_t count;
    };
    const Case cases[] = {
        {-3.0, 0},   {0.0, 0},       {0.0012, 0},      {0.0013, 1},   {2.5, 1024},
        {5.0, 2048}, {9.9988, 4095}, {10.0, 4095},     {10.01, 4095}, {1e300, 4095},
        {NAN, 0},    {-INFINITY, 0}, {INFINITY, 4095},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine::countFromVolts(c.volts), c.count) << c.volts << " V";
    }
}

TEST(AdcSources, ConstGivesItsCountsAndRepeatsTheLast) {
    auto s = openAdcSource("const:0,1,1000,65535,2048");
    const std::uint16_t want[16] = {0,    1,    1000, 65535, 2048, 2048, 2048, 2048,
                                    2048, 2048, 2048, 2048,  2048, 2048, 2048, 2048};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s->sample(k, 7 * second), want[k]) << "input " << k;
    auto one = openAdcSource("const:77");
    EXPECT_EQ(one->sample(0, 0), 77);
    EXPECT_EQ(one->sample(15, 0), 77);
}

TEST(AdcSources, MalformedSourcesAreRefusedNamingTheFault) {
    struct Case {
        const char* choice;
        const char* mentions;
    };
    const Case cases[] = {
        {"const:", "count 1 ''"},
        {"const:5,,6", "count 2 ''"},
        {"const:5,x", "count 2 'x'"},
        {"const:65536", "'65536'"},
        {"const:-1", "'-1'"},
        {"const:1 ", "'1 '"},
        {"const:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "17 counts"},
        {"csv:", "give a file"},
        {"wav:", "give a file"},
        {"iio:", "give a folder"},
        {"simulated", "'simulated' is not a source"},
        {"", "'' is not a source"},
    };
    for (const Case& c : cases) {
        const std::string m = startupError(c.choice);
        EXPECT_NE(m.find(c.mentions), std::string::npos) << c.choice << " → " << m;
    }
}

// ---- sim ----

TEST(AdcSources, SimSignalsAreRecognisableAndFollowMachineTime) {
    auto s = openAdcSource("sim");
    auto volts = [&](int input, double seconds) {
        return s->sample(input, static_cast<std::int64_t>(seconds * second)) * 10.0 / 4095;
    };
    const double lsb = 10.0 / 4095;
    // Levels.
    for (double t : {0.0, 3.3, 1000.0}) {
        EXPECT_EQ(s->sample(0, static_cast<std::int64_t>(t * second)), 0);
        EXPECT_EQ(s->sample(1, static_cast<std::int64_t>(t * second)), 1024);
        EXPECT_EQ(s->sample(2, static_cast<std::int64_t>(t * second)), 2048);
        EXPECT_EQ(s->sample(3, static_cast<std::int64_t>(t * second)), 4095);
    }
    struct Case {
        int input;
        double seconds, volts;
    };
    const Case cases[] = {
        {4, 0, 5},      {4, 5, 10},     {4, 15, 0},  {4, 25, 10},   // sine 0-10 V, 20 s
        {5, 15, 7},     {5, 45, 3},                                 // sine 3-7 V, 60 s
        {6, 1.75, 3.5}, {6, 5.25, 1.5},                             // sine 1.5-3.5 V, 7 s
        {7, 0, 0},      {7, 7.5, 5},    {7, 15, 10}, {7, 22.5, 5},  // triangle 0-10 V, 30 s
        {8, 5.5, 6},    {8, 11, 4},                                 // triangle 4-6 V, 11 s
        {9, 1, 10},     {9, 6, 0},      {9, 11, 10},                // square 0/10 V, 10 s
        {10, 1, 8},     {10, 3, 2},                                 // square 2/8 V, 4 s
        {11, 4, 2.5},   {11, 12, 7.5},  {11, 16, 0},                // rising sawtooth, 16 s
        {12, 9, 8},     {12, 36, 2},                                // falling sawtooth, 45 s
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(volts(c.input, c.seconds), c.volts, lsb)
            << "CH" << c.input << " at " << c.seconds << " s";
    }
    // The general sine formula at an arbitrary moment.
    const double t = 123.456;
    EXPECT_NEAR(volts(4, t), 5 + 5 * std::sin(2 * std::numbers::pi * t / 20), lsb);
}

TEST(AdcSources, SimNoiseIsSeededByTheMomentAndStaysInItsBand) {
    auto a = openAdcSource("sim");
    auto b = openAdcSource("sim");
    std::vector<std::uint16_t> seen;
    double low14 = 10, high14 = 0, low13 = 10, high13 = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t t = i * 3'664'000LL;  // one channel of a scan apart
        for (int input : {13, 14, 15}) ASSERT_EQ(a->sample(input, t), b->sample(input, t));
        const double v13 = a->sample(13, t) * 10.0 / 4095, v14 = a->sample(14, t) * 10.0 / 4095;
        low13 = std::min(low13, v13), high13 = std::max(high13, v13);
        low14 = std::min(low14, v14), high14 = std::max(high14, v14);
        seen.push_back(a->sample(13, t));
    }
    // Noise over the whole range, and a narrow band of ±0.5 V around 5 V.
    EXPECT_LT(low13, 0.5);
    EXPECT_GT(high13, 9.5);
    EXPECT_GE(low14, 4.5 - 0.003);
    EXPECT_LE(high14, 5.5 + 0.003);
    EXPECT_LT(low14, 4.6);
    EXPECT_GT(high14, 5.4);
    // Not one value repeated: it changes from one moment to the next.
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 1000);
}

// ---- csv ----

TEST(AdcSources, CsvPlaysItsRowsOnMachineTimeAndLoops) {
    TempDir dir;
    writeFile(dir / "rec.csv",
              "seconds,in0,in1,in2\r\n"
              "0.0, 1.0, 0.0, 12\r\n"
              "0.5, 2.5, -1, 5\r\n"
              "\r\n"
              "1.5, 10, 9.9988, 0.0013\r\n");
    auto s = openAdcSource("csv:" + (dir / "rec.csv").string());
    struct Case {
        double seconds;
        std::uint16_t in0, in1, in2;
    };
    // Rows last until the next; the last one as long as the step before it (1 s), so the
    // recording is 2.5 s long.
    const Case cases[] = {
        {0.0, 410, 0, 4095},  {0.499, 410, 0, 4095},  {0.5, 1024, 0, 2048}, {1.499, 1024, 0, 2048},
        {1.5, 4095, 4095, 1}, {2.499, 4095, 4095, 1}, {2.5, 410, 0, 4095},  {5.6, 1024, 0, 2048},
    };
    for (const Case& c : cases) {
        const auto t = static_cast<std::int64_t>(c.seconds * second);
        EXPECT_EQ(s->sample(0, t), c.in0) << c.seconds << " s";
        EXPECT_EQ(s->sample(1, t), c.in1) << c.seconds << " s";
        EXPECT_EQ(s->sample(2, t), c.in2) << c.seconds << " s";
        // Inputs the recording has no column for are open: 0 V.
        EXPECT_EQ(s->sample(3, t), 0);
        EXPECT_EQ(s->sample(15, t), 0);
    }
}

TEST(AdcSources, CsvWithoutAHeaderStartsWithItsFirstRow) {
    TempDir dir;
    writeFile(dir / "bare.csv", "\n0,1.0\r\n0.5, 2.5\n1,+10\n");
    auto s = openAdcSource("csv:" + (dir / "bare.csv").string());
    EXPECT_EQ(s->sample(0, 0), 410);
    EXPECT_EQ(s->sample(0, second / 2), 1024);
    EXPECT_EQ(s->sample(0, second), 4095);
    EXPECT_EQ(s->sample(0, 3 * second / 2), 410);  // 1.5 s long: round again
}

TEST(AdcSources, CsvOfOneRowHoldsIt) {
    TempDir dir;
    writeFile(dir / "one.csv", "t,v\n3,7.5\n");
    auto s = openAdcSource("csv:" + (dir / "one.csv").string());
    EXPECT_EQ(s->sample(0, 0), 3071);
    EXPECT_EQ(s->sample(0, 99 * second), 3071);
}

TEST(AdcSources, CsvFaultsNameTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* mentions;
    };
    const Case cases[] = {
        {"", "is empty"},
        {"\n\n", "is empty"},
        {"time\n0\n", "line 1: the header has no input column"},
        {"\n0\n1\n", "line 2: the first row has no input column"},
        {"0,1,2\n1,2\n", "line 2: 2 columns where the first row has 3"},
        {"0,1\n0,2\n", "line 2: the time 0 is not later"},
        {"t,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q\n", "line 1: the header has 17 input columns"},
        {"0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8\n", "line 1: the first row has 18 input columns"},
        {"t,a\n", "has no rows after the header"},
        {"t,a\n0,1\n1,x\n", "line 3: 'x' is not a number of volts"},
        {"t,a\n0,1\n1,\n", "line 3: '' is not a number"},
        {"t,a\n0,1\n1,nan\n", "line 3: 'nan' is not a number"},
        {"t,a,b\n0,1,2\n\n1,2\n", "line 4: 2 columns where the header has 3"},
        {"t,a\n0,1,2\n", "line 2: 3 columns where the header has 2"},
        {"t,a\nsoon,1\n", "line 2: 'soon' is not a time"},
        {"t,a\n-1,1\n", "line 2: '-1' is not a time"},
        {"t,a\n0,1\n2,1\n2,1\n", "line 4: the time 2 is not later"},
        {"t,a\n0,1\n2,1\n1,1\n", "line 4: the time 1 is not later"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto file = dir / "bad.csv";
        writeFile(file, c.text);
        const std::string m = startupError("csv:" + file.string());
        EXPECT_NE(m.find(file.string()), std::string::npos) << m;
        EXPECT_NE(m.find(c.mentions), std::string::npos) << c.text << " → " << m;
    }
    TempDir dir;
    const std::string none = (dir / "none.csv").string();
    EXPECT_EQ(startupError("csv:" + none),
              "--adc=csv: cannot read " + none + ": there is no such file");
    EXPECT_EQ(startupError("csv:" + dir.path().string()),
              "--adc=csv: " + dir.path().string() + " is a folder, not a file");
}

// ---- wav ----

void writeSound(const std::filesystem::path& file, int channels, int rate,
                const std::vector<float>& frames, int format) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size()) / channels),
              static_cast<sf_count_t>(frames.size()) / channels);
    sf_close(f);
}

TEST(AdcSources, WavChannelsFeedTheInputsAndLoop) {
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        TempDir dir;
        const auto file = dir / "sig.snd";
        // 4 frames a second, two channels: −1 … +1 spans 0 … 10 V.
        writeSound(file, 2, 4, {-1.0f, 1.0f, 0.0f, 0.5f, 0.5f, -0.5f, 1.0f, -1.0f}, format);
        auto s = openAdcSource("wav:" + file.string());
        struct Case {
            double seconds;
            std::uint16_t in0, in1;
        };
        const Case cases[] = {
            {0.0, 0, 4095},    {0.2, 0, 4095},    {0.25, 2048, 3071},
            {0.5, 3071, 1024}, {0.75, 4095, 0},   {0.99, 4095, 0},
            {1.0, 0, 4095},    {3.6, 3071, 1024}, {3601.3, 2048, 3071},
        };
        for (const Case& c : cases) {
            const auto t = static_cast<std::int64_t>(c.seconds * second);
            // A 16-bit file stores +1.0 as 32767/32768: a count below full scale at most.
            EXPECT_NEAR(s->sample(0, t), c.in0, 1) << c.seconds << " s, format " << format;
            EXPECT_NEAR(s->sample(1, t), c.in1, 1) << c.seconds << " s, format " << format;
            EXPECT_EQ(s->sample(2, t), 0);
        }
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// A recording says which of its columns or channels feeds which input, through the source and
// through tazvel --list-inputs, and tells the log each time it starts again.
TEST(AdcSources, RecordingsMapTheirInputsAndNoteEachLoop) {
    TempDir dir;
    const std::string csv = (dir / "rec.csv").string(), wav = (dir / "sig.snd").string();
    writeFile(csv, "seconds,in0,,in2\n0.0,1,2,3\n1.5,4,5,6\n");  // 3 s long
    writeSound(wav, 2, 4, {-1.0f, 1.0f, 0.0f, 0.5f, 0.5f, -0.5f, 1.0f, -1.0f},
               SF_FORMAT_WAV | SF_FORMAT_FLOAT);  // 1 s long
    std::string csvMap = "input 0 = column 2 of " + csv + " (in0)\n" + "input 1 = column 3 of " +
                         csv + "\n" + "input 2 = column 4 of " + csv + " (in2)\n";
    std::string wavMap =
        "input 0 = channel 1 of " + wav + "\n" + "input 1 = channel 2 of " + wav + "\n";
    for (int k = 3; k < 16; ++k) csvMap += "input " + std::to_string(k) + " = open (0 V)\n";
    for (int k = 2; k < 16; ++k) wavMap += "input " + std::to_string(k) + " = open (0 V)\n";
    const struct {
        std::string choice, map;
        double length;  // seconds
    } cases[] = {{"csv:" + csv, csvMap, 3.0}, {"wav:" + wav, wavMap, 1.0}};
    for (const auto& c : cases) {
        auto s = openAdcSource(c.choice);
        EXPECT_EQ(joined(s->inputMap()), c.map);
        std::string out, err;
        EXPECT_EQ(runBinary("tazvel", {"--adc=" + c.choice, "--list-inputs"}, &err, &out), 0)
            << err;
        EXPECT_EQ(out, c.map);
        const std::string kind = c.choice.substr(0, 3);
        const std::string again =
            kind + " " + c.choice.substr(4) + ": the recording starts again (loop ";
        auto at = [&](double lengths) {
            (void)s->sample(0, static_cast<std::int64_t>(lengths * c.length * second));
            return s->takeNote();
        };
        EXPECT_EQ(at(0.5), "");
        EXPECT_EQ(at(1.1), again + "2)");
        EXPECT_EQ(at(1.9), "") << "once a loop";
        EXPECT_EQ(at(4.2), again + "5)");
    }
    std::string err;
    EXPECT_EQ(
        runBinary("tazvel", {"--adc=csv:" + (dir / "none.csv").string(), "--list-inputs"}, &err),
        2);
    EXPECT_NE(err.find("none.csv"), std::string::npos) << err;
}

TEST(AdcSources, WavThatCannotBeReadIsRefused) {
    TempDir dir;
    writeFile(dir / "text.wav", "this is no sound file\n");
    // In our words, never libsndfile's own ("System error : …").
    const std::string text = (dir / "text.wav").string(), gone = (dir / "gone.wav").string();
    EXPECT_EQ(startupError("wav:" + text),
              "--adc=wav: " + text + " is not a sound file libsndfile knows");
    EXPECT_EQ(startupError("wav:" + gone),
              "--adc=wav: cannot read " + gone + ": there is no such file");
    EXPECT_EQ(startupError("wav:" + dir.path().string()),
              "--adc=wav: " + dir.path().string() + " is a folder, not a file");
}

// ---- iio ----

TEST(AdcSources, IioReadsRawScaleAndOffsetAtEveryConversion) {
    TempDir dir;
    const auto d = dir.path();
    writeFile(d / "in_voltage0_raw", "1000\n");
    writeFile(d / "in_voltage0_scale", "2.5\n");  // own scale
    writeFile(d / "in_voltage_scale", "0.5\n");   // shared by the rest
    writeFile(d / "in_voltage1_raw", "5000\n");
    writeFile(d / "in_voltage1_offset", "-1000\n");
    writeFile(d / "in_voltage3_raw", "-20\n");
    writeFile(d / "in_voltage4_raw", "40000\n");
    writeFile(d / "in_voltage_offset", "100\n");
    auto s = openAdcSource("iio:" + d.string());
    // millivolts = (raw + offset) × scale
    EXPECT_EQ(s->sample(0, 0), machine::countFromVolts((1000 + 100) * 2.5 / 1000));
    EXPECT_EQ(s->sample(1, 0), machine::countFromVolts((5000 - 1000) * 0.5 / 1000));
    EXPECT_EQ(s->sample(2, 0), 0);     // no such input: open
    EXPECT_EQ(s->sample(3, 0), 16);    // (−20 + 100) × 0.5 mV = 0.04 V
    EXPECT_EQ(s->sample(4, 0), 4095);  // 20.05 V clips
    EXPECT_EQ(s->sample(0, 0), 1126);
    writeFile(d / "in_voltage0_raw", "3000\n");
    EXPECT_EQ(s->sample(0, 0), 3174);  // 7.75 V, read afresh
    writeFile(d / "in_voltage0_scale", "1\n");
    EXPECT_EQ(s->sample(0, 0), machine::countFromVolts(3.1));  // the scale too
    writeFile(d / "in_voltage0_scale", "2.5\n");
    EXPECT_EQ(s->takeNote(), "");
}

// A file that cannot be read, or holds no number, takes its own input away (0 V, no reading),
// noted once with the file and what it held; the other inputs read on.
TEST(AdcSources, IioFileThatIsNoNumberTakesOnlyItsInputAway) {
    TempDir dir;
    const auto d = dir.path();
    writeFile(d / "in_voltage_scale", "1\n");
    writeFile(d / "in_voltage0_raw", "3000\n");
    writeFile(d / "in_voltage1_raw", "5000\n");
    auto s = openAdcSource("iio:" + d.string());
    const std::string raw0 = (d / "in_voltage0_raw").string();
    const struct {
        const char* text;  // nullptr: no such file
        std::string note;
    } cases[] = {
        {"busy\n", raw0 + " holds \"busy\", not a number"},
        {"abc\377", raw0 + " holds \"abc\\377\", not a number"},
        {"", raw0 + " holds \"\", not a number"},
        {nullptr, "cannot read " + raw0 + ": there is no such file"},
    };
    for (const auto& c : cases) {
        if (c.text != nullptr) {
            writeFile(d / "in_voltage0_raw", c.text);
        } else {
            std::filesystem::remove(d / "in_voltage0_raw");
        }
        EXPECT_EQ(s->sample(0, 0), 0);
        EXPECT_TRUE(s->away(0));
        EXPECT_EQ(s->takeNote(), "iio " + d.string() + ": input 0 is away (" + c.note + ")");
        EXPECT_EQ(s->sample(0, 0), 0);
        EXPECT_EQ(s->takeNote(), "") << "noted once";
        EXPECT_EQ(s->sample(1, 0), 2048);
        EXPECT_FALSE(s->away(1));
        EXPECT_NE(s->awayText().find(": input 0 away since "), std::string::npos) << s->awayText();
        writeFile(d / "in_voltage0_raw", "3000\n");
        EXPECT_EQ(s->sample(0, 0), 1229);
        EXPECT_FALSE(s->away(0));
        EXPECT_EQ(s->takeNote(), "iio " + d.string() + ": input 0 is back");
        EXPECT_EQ(s->awayText(), "");
    }
}

TEST(AdcSources, IioFolderFaults) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> files;
        const char* mentions;
    };
    const Case cases[] = {
        {{}, "has no in_voltage0_raw"},
        {{{"in_voltage2_raw", "5"}}, "in_voltage2_raw but neither in_voltage2_scale"},
        {{{"in_voltage2_raw", "x"}, {"in_voltage_scale", "1"}}, "in_voltage2_raw does not hold"},
        {{{"in_voltage2_raw", "1"}, {"in_voltage2_scale", ""}}, "in_voltage2_scale does not hold"},
        {{{"in_voltage2_raw", "1"}, {"in_voltage_scale", "1"}, {"in_voltage_offset", "?"}},
         "in_voltage_offset does not hold"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& [name, text] : c.files) writeFile(dir / name, text);
        const std::string m = startupError("iio:" + dir.path().string());
        EXPECT_NE(m.find(c.mentions), std::string::npos) << m;
    }
    TempDir dir;
    writeFile(dir / "file", "1");
    EXPECT_NE(startupError("iio:" + (dir / "file").string()).find("is not a folder"),
              std::string::npos);
}

// ---- what a recording may be ----

// A recording is a regular file: a FIFO would hold the start until a writer came, a device
// such as /dev/zero would be read without end. Either is refused at once, in one line.
TEST(AdcSources, RecordingsAreRegularFilesOnly) {
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* kind : {"csv", "wav"}) {
        const std::string option = std::string("--adc=") + kind + ": ";
        EXPECT_EQ(startupErrorWithin(std::string(kind) + ":" + fifo.string(), fifo),
                  option + fifo.string() + " is not a regular file");
        EXPECT_EQ(startupError(std::string(kind) + ":/dev/null"),
                  option + "/dev/null is not a regular file");
    }
}

// The files of an IIO device are regular files too: one that is a FIFO is refused at the start,
// and one that becomes a FIFO later reads as an open input instead of holding the conversion.
TEST(AdcSources, IioFilesThatAreNoRegularFilesNeverHoldTheMachine) {
    TempDir dir;
    const auto d = dir.path();
    writeFile(d / "in_voltage_scale", "1\n");
    ASSERT_EQ(::mkfifo((d / "in_voltage0_raw").c_str(), 0600), 0);
    EXPECT_EQ(startupErrorWithin("iio:" + d.string(), d / "in_voltage0_raw"),
              "--adc=iio: " + (d / "in_voltage0_raw").string() + " is not a regular file");

    std::filesystem::remove(d / "in_voltage0_raw");
    writeFile(d / "in_voltage0_raw", "2500\n");
    auto s = openAdcSource("iio:" + d.string());
    EXPECT_EQ(s->sample(0, 0), 1024);
    std::filesystem::remove(d / "in_voltage0_raw");
    ASSERT_EQ(::mkfifo((d / "in_voltage0_raw").c_str(), 0600), 0);
    std::uint16_t count = 9999;
    EXPECT_TRUE(endsWithin([&] { count = s->sample(0, 0); }, std::chrono::seconds(5),
                           [&] {
                               const int fd =
                                   ::open((d / "in_voltage0_raw").c_str(), O_RDWR | O_NONBLOCK);
                               if (fd >= 0) ::close(fd);
                           }))
        << "a conversion waited on a FIFO";
    EXPECT_EQ(count, 0);
}

// A number too large or too small for the converter's arithmetic is a number written wrong: an
// error naming its row and column, never a header (which would lose the first sample). A file
// with ';' between its fields is said to be one.
TEST(AdcSources, CsvValuesOutOfRangeAndSemicolonsAreNamed) {
    struct Case {
        const char* text;
        std::string says;
    };
    const std::string semi = " (fields are separated by ',', and decimals written with '.')";
    const Case cases[] = {
        {"0,1e400\n1,2\n", "line 1: '1e400' is out of range (column 2)"},
        {"0,1,-1e999\n", "line 1: '-1e999' is out of range (column 3)"},
        {"1e400,1\n", "line 1: '1e400' is out of range (column 1)"},
        {"t,a\n0,1\n1,1e-400\n", "line 3: '1e-400' is out of range (column 2)"},
        {"0;1,5;9\n", "line 1: uses ';' between fields: not supported" + semi},
        {"time;volts\n0;1,5\n", "line 1: uses ';' between fields: not supported" + semi},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto file = dir / "bad.csv";
        writeFile(file, c.text);
        EXPECT_EQ(startupError("csv:" + file.string()),
                  "--adc=csv: " + file.string() + " " + c.says)
            << c.text;
    }
    // A header is still a row with a field that is no number at all.
    TempDir dir;
    writeFile(dir / "h.csv", "t,1e400x\n0,5\n");
    EXPECT_EQ(openAdcSource("csv:" + (dir / "h.csv").string())->sample(0, 0), 2048);
}

// A long recording is read as it plays, from the row nearest before the moment asked: forward
// in small steps, back to its start when it loops, and to any moment at all, always the row that
// holds then. A row longer than any recording's is refused rather than gathered.
TEST(AdcSources, CsvOfManyRowsPlaysFromAnyMoment) {
    TempDir dir;
    const auto file = dir / "long.csv";
    // 5,000 rows 10 ms apart (50 s), with blank lines among them; input 0 counts the row (in
    // steps of one count), input 1 its tens.
    std::string text = "seconds,row,tens\n";
    const double count = 10.0 / 4095;
    for (int i = 0; i < 5000; ++i) {
        text += std::to_string(i * 0.01) + "," + std::to_string((i % 4000) * count) + "," +
                std::to_string((i / 10 % 4000) * count) + "\n";
        if (i % 777 == 0) text += "\n";
    }
    writeFile(file, text);
    auto s = openAdcSource("csv:" + file.string());
    auto rowAt = [&](double seconds) {
        const auto t = static_cast<std::int64_t>(std::llround(seconds * 1e9));
        return std::pair<int, int>(s->sample(0, t), s->sample(1, t));
    };
    auto want = [](int row) { return std::pair<int, int>(row % 4000, row / 10 % 4000); };
    // Forward a row at a time, then jumps back, far ahead, across the loop, and inside a row.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(rowAt((i + 0.5) * 0.01), want(i)) << "row " << i;
    struct Case {
        double seconds;
        int row;
    };
    const Case cases[] = {{0.005, 0},      {12.344, 1234}, {49.999, 4999},  {50.0, 0},
                          {50.01, 1},      {0.0, 0},       {40.96, 4096},   {10.24, 1024},
                          {10.2399, 1023}, {20.475, 2047}, {1e6 + 0.025, 2}};
    for (const Case& c : cases) EXPECT_EQ(rowAt(c.seconds), want(c.row)) << c.seconds << " s";

    writeFile(dir / "wide.csv", "t,a\n0," + std::string(70000, ' ') + "1\n");
    EXPECT_EQ(startupError("csv:" + (dir / "wide.csv").string()),
              "--adc=csv: " + (dir / "wide.csv").string() +
                  " line 2: longer than 65536 bytes: not a recording");
}

}  // namespace
