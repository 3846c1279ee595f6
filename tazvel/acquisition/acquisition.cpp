#include "tazvel/acquisition/acquisition.h"

#include "machine/services.h"
#include "tazvel/screen/kit.h"
#include "tazvel/settings/settings_block.h"

namespace tazvel {

namespace {

struct Pauses {
    std::uint32_t channel;  // after the channel is selected
    std::uint32_t strobe;   // after each strobe of base+2 and base+3
};

constexpr Pauses pausesOf(TimingProfile profile) {
    switch (profile) {
        case TimingProfile::colourChart:
            return {256, 336};
        case TimingProfile::monoChart:
            return {0, 256};
        case TimingProfile::scan:
            break;
    }
    return {80, 256};
}

constexpr int settleStrobes = 5;   // base+2
constexpr int convertStrobes = 9;  // base+3
constexpr std::uint8_t readingAttribute = 0x0F;
constexpr std::uint8_t readingWidth = 6;

void putText(std::uint8_t* text, const char (&six)[7]) {
    for (int i = 0; i < 6; ++i) {
        text[i] = static_cast<std::uint8_t>(six[i]);
    }
}

}  // namespace

const std::array<std::uint8_t, 32> readingPositions = {
    38, 7, 38, 9, 38, 11, 38, 13, 38, 15, 38, 17, 38, 19, 38, 21,
    63, 7, 63, 9, 63, 11, 63, 13, 63, 15, 63, 17, 63, 19, 63, 21,
};

std::uint16_t readChannel(std::uint8_t channel, TimingProfile profile) {
    const Pauses pause = pausesOf(profile);
    const std::uint16_t base = settings().cardBasePort;
    auto reg = [base](int n) { return static_cast<std::uint16_t>(base + n); };
    pc::portOut(reg(0), channel);
    if (pause.channel != 0) {
        pc::delayLoop(pause.channel);
    }
    pc::portOut(reg(1), 0);
    for (int i = 0; i < settleStrobes; ++i) {
        pc::portOut(reg(2), 0);
        pc::delayLoop(pause.strobe);
    }
    for (int i = 0; i < convertStrobes; ++i) {
        pc::portOut(reg(3), 0);
        pc::delayLoop(pause.strobe);
    }
    const std::uint8_t high = pc::portIn(reg(4));
    const std::uint8_t low = pc::portIn(reg(5));
    return static_cast<std::uint16_t>(high << 8 | low);
}

bool voltDigits(std::uint16_t sample, int n, std::uint8_t* digits) {
    const SettingsBlock& s = settings();
    const std::uint32_t fullScale = s.fullScaleCount;
    const std::uint32_t multiplier = s.voltMultiplier;
    // Past full scale the long division yields no digits at all (and with a scale of 0 it
    // would divide by zero): the caller shows that the sample is no reading.
    if (fullScale == 0 || sample > fullScale) {
        for (int i = 0; i < n; ++i) {
            digits[i] = 0;
        }
        return false;
    }
    // r never exceeds fullScale and both factors are 16-bit, so the product fits 32 bits.
    std::uint32_t r = sample;
    bool fits = true;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t p = r * multiplier;
        const std::uint32_t digit = p / fullScale;
        r = p % fullScale;
        if (digit > 0xFF) {
            fits = false;
        }
        digits[i] = static_cast<std::uint8_t>(digit > 0xFF ? 0xFF : digit);
    }
    return fits;
}

void formatVoltText(std::uint16_t sample) {
    SettingsBlock& s = settings();
    std::uint8_t* text = s.voltText;
    std::uint8_t d[4];
    if (!voltDigits(sample, 4, d)) {
        if (s.fullScaleCount != 0 && sample > s.fullScaleCount) {
            static constexpr char hex[] = "0123456789ABCDEF";
            text[0] = '>';
            for (int i = 0; i < 4; ++i) {
                text[1 + i] = static_cast<std::uint8_t>(hex[(sample >> (12 - 4 * i)) & 0xF]);
            }
            text[5] = 'h';
        } else {
            putText(text, "------");
        }
        return;
    }
    // A damaged multiplier can give digits no character stands for.
    if (d[0] > 15 || d[1] > 9 || d[2] > 9 || d[3] > 9) {
        putText(text, "------");
        return;
    }
    const std::uint8_t tens = d[0] >= 10 ? 1 : 0;
    const std::uint8_t units = static_cast<std::uint8_t>(d[0] - 10 * tens);
    text[0] = tens != 0 ? '1' : ' ';
    text[1] = static_cast<std::uint8_t>('0' + units);
    text[2] = '.';
    for (int i = 1; i < 4; ++i) {
        text[2 + i] = static_cast<std::uint8_t>('0' + d[i]);
    }
}

void scanAllChannels() {
    SettingsBlock& s = settings();
    // Every channel is read before the first reading is shown, so one scan is one moment.
    for (s.scanChannel = 0; s.scanChannel < 16; s.scanChannel = s.scanChannel + 1) {
        const std::uint16_t index = s.scanChannel;
        s.sampleTable[index] = readChannel(static_cast<std::uint8_t>(index), TimingProfile::scan);
    }
    for (std::size_t ch = 0; ch < 16; ++ch) {
        formatVoltText(s.sampleTable[ch]);
        const std::uint8_t column = readingPositions[2 * ch];
        const std::uint8_t row = readingPositions[2 * ch + 1];
        paintBar(row, column, readingWidth, readingAttribute);
        pc::setCursor(row, column);
        pc::dosPutString(fieldText(s.voltText));
    }
}

}  // namespace tazvel
