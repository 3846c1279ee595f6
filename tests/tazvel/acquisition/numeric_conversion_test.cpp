// The conversion of raw samples to volts and to the six-character reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tazvel/acquisition/acquisition.h"
#include "tazvel/settings/settings_block.h"

using namespace tazvel;

namespace {

// The result comes back through the shared settings block. Seven characters are copied by count,
// the six of the reading and the closing $, so a misplaced $ fails the comparison.
std::string voltText(std::uint16_t sample) {
    formatVoltText(sample);
    return std::string(reinterpret_cast<const char*>(settings().voltText), 7);
}

class Conversion : public ::testing::Test {
  protected:
    // Tests overwrite scale and multiplier in the one shared block, so each starts from the
    // defaults again.
    void SetUp() override { settings() = defaultSettings(); }
};

TEST_F(Conversion, EdgeCasesOfTheReading) {
    struct Case {
        std::uint16_t sample;
        const char* text;
    };
    // 409 and 410 lie on either side of one volt: 409 × 10000 / 4095 is 998.8 and 410 gives
    // 1001.2, both cut to whole thousandths.
    const Case cases[] = {
        {0, " 0.000$"},
        {1, " 0.002$"},
        {409, " 0.998$"},
        {410, " 1.001$"},
        {1000, " 2.442$"},
        {2047, " 4.998$"},
        {2048, " 5.001$"},
        {4094, " 9.997$"},
        {4095, "10.000$"},
        // Above full scale no reading exists: the raw sample is shown, with no point.
        {4096, ">1000h$"},
        {0xABCD, ">ABCDh$"},
        {0xFFFF, ">FFFFh$"},
    };
    for (const Case& c : cases) EXPECT_EQ(voltText(c.sample), c.text) << "sample " << c.sample;
}

TEST_F(Conversion, EverySampleTruncatesToThreeDecimals) {
    for (unsigned sample = 0; sample <= 4095; ++sample) {
        // sample × 10 / 4095 in thousandths, cut rather than rounded.
        const unsigned milli = sample * 10000 / 4095;
        char want[16];
        std::snprintf(want, sizeof want, "%2u.%03u$", milli / 1000, milli % 1000);
        ASSERT_EQ(voltText(static_cast<std::uint16_t>(sample)), want) << "sample " << sample;

        // The first digit holds the whole volts, up to 10, so 4095 gives 10, 0, 0, 0 and the sum
        // still reaches 10000.
        std::uint8_t d[4];
        ASSERT_TRUE(voltDigits(static_cast<std::uint16_t>(sample), 4, d));
        EXPECT_EQ(d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3], milli) << "sample " << sample;
    }
}

TEST_F(Conversion, TwoDigitsForTheCharts) {
    struct Case {
        std::uint16_t sample;
        std::uint8_t whole, tenths;
    };
    const Case cases[] = {{0, 0, 0}, {2047, 4, 9}, {2048, 5, 0}, {4095, 10, 0}};
    for (const Case& c : cases) {
        // 99 can be no digit, so a value the call leaves unwritten is caught.
        std::uint8_t d[2] = {99, 99};
        EXPECT_TRUE(voltDigits(c.sample, 2, d));
        EXPECT_EQ(d[0], c.whole) << "sample " << c.sample;
        EXPECT_EQ(d[1], c.tenths) << "sample " << c.sample;
    }
    std::uint8_t d[2] = {99, 99};
    // A sample above full scale is refused, and its digits are cleared to zero rather than left at
    // 99.
    EXPECT_FALSE(voltDigits(0xFFFF, 2, d));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 0);
}

// A damaged configuration file can carry any scale; none may divide by zero, overflow or show
// something that looks like a voltage it is not.
TEST_F(Conversion, DamagedFullScale) {
    struct Case {
        std::uint16_t fullScale;
        std::uint16_t sample;
        bool converts;
        const char* text;
    };
    // Scale 0 gives dashes even for a sample above it, not the raw form. At scale 0xFFFF the
    // products need more than 16 bits; 0x7FFF comes to 4999.9 thousandths, cut to 4.999.
    const Case cases[] = {
        {0, 0, false, "------$"},          {0, 4095, false, "------$"},
        {0, 0xFFFF, false, "------$"},     {1, 0, true, " 0.000$"},
        {1, 1, true, "10.000$"},           {1, 2, false, ">0002h$"},
        {9, 9, true, "10.000$"},           {9, 4095, false, ">0FFFh$"},
        {0xFFFF, 0xFFFF, true, "10.000$"}, {0xFFFF, 0x7FFF, true, " 4.999$"},
    };
    for (const Case& c : cases) {
        settings().fullScaleCount = c.fullScale;
        std::uint8_t d[4];
        EXPECT_EQ(voltDigits(c.sample, 4, d), c.converts)
            << "scale " << c.fullScale << " sample " << c.sample;
        EXPECT_EQ(voltText(c.sample), c.text) << "scale " << c.fullScale << " sample " << c.sample;
    }
}

TEST_F(Conversion, DamagedMultiplierShowsNoDigitsItCannotShow) {
    // At full scale the whole part equals the multiplier, and 1000 does not fit the two places
    // before the point.
    settings().voltMultiplier = 1000;
    EXPECT_EQ(voltText(4095), "------$");
    settings().voltMultiplier = 0xFFFF;
    std::uint8_t d[4];
    EXPECT_FALSE(voltDigits(4095, 4, d));
    EXPECT_EQ(voltText(4095), "------$");
}

}  // namespace
