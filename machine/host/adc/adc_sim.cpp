// The synthetic sources: sim, sixteen recognisable signals of machine time alone, and const, raw
// counts that never change.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_common.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

namespace {

// ---- sim: sixteen recognisable signals, all of them functions of machine time alone ----

enum class Shape { dc, sine, triangle, square, rampUp, rampDown, noise };

struct Signal {
    Shape shape;
    double low, high;  // volts the signal swings between (a DC level: both the same)
    double period;     // seconds
    double noise;      // ± volts of noise added on top
};

constexpr std::array<Signal, adcInputs> simSignals = {{
    {Shape::dc, 0.0, 0.0, 1, 0},          // CH0  ground
    {Shape::dc, 2.5, 2.5, 1, 0},          // CH1  2.5 V
    {Shape::dc, 5.0, 5.0, 1, 0},          // CH2  5 V
    {Shape::dc, 10.0, 10.0, 1, 0},        // CH3  full scale
    {Shape::sine, 0.0, 10.0, 20, 0},      // CH4  full-swing sine, 20 s
    {Shape::sine, 3.0, 7.0, 60, 0},       // CH5  slow sine, 60 s
    {Shape::sine, 1.5, 3.5, 7, 0},        // CH6  small sine, 7 s
    {Shape::triangle, 0.0, 10.0, 30, 0},  // CH7  triangle, 30 s
    {Shape::triangle, 4.0, 6.0, 11, 0},   // CH8  small triangle, 11 s
    {Shape::square, 0.0, 10.0, 10, 0},    // CH9  square, 10 s
    {Shape::square, 2.0, 8.0, 4, 0},      // CH10 square, 4 s
    {Shape::rampUp, 0.0, 10.0, 16, 0},    // CH11 rising sawtooth, 16 s
    {Shape::rampDown, 0.0, 10.0, 45, 0},  // CH12 falling sawtooth, 45 s
    {Shape::noise, 0.0, 10.0, 1, 0},      // CH13 white noise over the whole range
    {Shape::dc, 5.0, 5.0, 1, 0.5},        // CH14 5 V with ±0.5 V of noise
    {Shape::sine, 2.0, 8.0, 13, 0.2},     // CH15 sine, 13 s, with ±0.2 V of noise
}};

// A fixed mix of the input and the microsecond: the same moment always gives the same noise.
double noiseAt(int input, std::int64_t timeNs) {
    std::uint64_t z = static_cast<std::uint64_t>(timeNs / 1000) ^
                      (static_cast<std::uint64_t>(input + 1) * 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;  // 0 … 1
}

double simVolts(int input, std::int64_t timeNs) {
    const Signal& s = simSignals[static_cast<std::size_t>(input)];
    const std::int64_t periodNs = static_cast<std::int64_t>(s.period * 1e9);
    const double phase = static_cast<double>(timeNs % periodNs) / static_cast<double>(periodNs);
    const double mid = (s.low + s.high) / 2, swing = s.high - s.low;
    double v = s.low;
    switch (s.shape) {
        case Shape::dc:
            v = s.low;
            break;
        case Shape::sine:
            v = mid + swing / 2 * std::sin(2 * std::numbers::pi * phase);
            break;
        case Shape::triangle:
            v = s.low + swing * (phase < 0.5 ? 2 * phase : 2 * (1 - phase));
            break;
        case Shape::square:
            v = phase < 0.5 ? s.high : s.low;
            break;
        case Shape::rampUp:
            v = s.low + swing * phase;
            break;
        case Shape::rampDown:
            v = s.high - swing * phase;
            break;
        case Shape::noise:
            v = s.low + swing * noiseAt(input, timeNs);
            break;
    }
    if (s.noise != 0) {
        v += s.noise * (2 * noiseAt(input, timeNs) - 1);
    }
    return v;
}

// "sine 0–10 V, 20 s", "dc 2.5 V ± 0.5 V of noise".
std::string describe(const Signal& s) {
    auto volts = [](double v) {
        char t[16];
        std::snprintf(t, sizeof t, "%g", v);
        return std::string(t);
    };
    static constexpr const char* names[] = {
        "dc", "sine", "triangle", "square", "rising sawtooth", "falling sawtooth", "noise"};
    std::string text = names[static_cast<int>(s.shape)];
    if (s.shape == Shape::dc) {
        text += " " + volts(s.low) + " V";
    } else {
        text += " " + volts(s.low) + "–" + volts(s.high) + " V";
        if (s.shape != Shape::noise) text += ", " + volts(s.period) + " s";
    }
    if (s.noise != 0) text += " ± " + volts(s.noise) + " V of noise";
    return text;
}

class SimSource : public AdcSource {
  public:
    std::uint16_t sample(int input, std::int64_t timeNs) override {
        return countFromVolts(simVolts(input, timeNs));
    }
    std::vector<std::string> inputMap() override {
        std::vector<std::string> map;
        map.reserve(adcInputs);
        for (int k = 0; k < adcInputs; ++k) {
            map.push_back("input " + std::to_string(k) + " = sim " +
                          describe(simSignals[static_cast<std::size_t>(k)]));
        }
        return map;
    }
};

// ---- const: fixed raw counts ----

class ConstSource : public AdcSource {
  public:
    explicit ConstSource(std::vector<std::uint16_t> counts) : counts_(std::move(counts)) {}
    std::uint16_t sample(int input, std::int64_t) override {
        return counts_[std::min(static_cast<std::size_t>(input), counts_.size() - 1)];
    }
    std::vector<std::string> inputMap() override {
        std::vector<std::string> map;
        map.reserve(adcInputs);
        for (std::size_t k = 0; k < adcInputs; ++k) {
            map.push_back("input " + std::to_string(k) + " = count " +
                          std::to_string(counts_[std::min(k, counts_.size() - 1)]));
        }
        return map;
    }

  private:
    std::vector<std::uint16_t> counts_;
};

}  // namespace

std::unique_ptr<AdcSource> makeSimSource() {
    return std::make_unique<SimSource>();
}

std::unique_ptr<AdcSource> makeConstSource(const std::string& counts) {
    std::vector<std::uint16_t> values;
    std::string_view rest = counts;
    int item = 0;
    while (true) {
        ++item;
        const std::size_t comma = rest.find(',');
        const std::string_view field = rest.substr(0, comma);
        unsigned v = 0;
        auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), v, 10);
        if (field.empty() || ec != std::errc() || p != field.data() + field.size() || v > 0xFFFF) {
            throw StartupError{"--adc=const: count " + std::to_string(item) + " '" +
                               std::string(field) + "' is not a raw count 0 … 65535"};
        }
        values.push_back(static_cast<std::uint16_t>(v));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (values.size() > adcInputs) {
        throw StartupError{"--adc=const: " + std::to_string(values.size()) +
                           " counts for the card's 16 inputs"};
    }
    return std::make_unique<ConstSource>(std::move(values));
}

}  // namespace machine
