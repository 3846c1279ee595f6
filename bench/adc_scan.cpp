// The A/D card's costs: one scan of all sixteen channels through the port bus and the card
// model, and one machine second of the numeric screen on the virtual clock.
#include <benchmark/benchmark.h>

#include <iio.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine/pc/machine.h"
#include "machine/run/host_parts.h"
#include "machine/run/run.h"
#include "tazvel/acquisition/acquisition.h"
#include "tazvel/settings/config_file.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/main_menu.h"

namespace {

// A headless machine on the virtual clock, drive C in a fresh temporary folder.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "adc-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    machine::MachineConfig config(const char* source) const {
        machine::MachineConfig cfg;
        cfg.display = machine::DisplayKind::headless;
        cfg.virtualClock = true;
        cfg.driveC = dir;
        cfg.snapDir = dir;
        cfg.adcCard = true;
        cfg.adcSource = source;
        return cfg;
    }
};

void scanThroughTheCard(benchmark::State& state, const char* source) {
    Scratch scratch;
    machine::Machine m(scratch.config(source), machine::linuxHost());
    machine::bind(&m);
    tazvel::settings() = tazvel::defaultSettings();
    for (auto _ : state) {
        tazvel::scanAllChannels();
        benchmark::DoNotOptimize(tazvel::settings().sampleTable[15]);
    }
    state.SetItemsProcessed(state.iterations() * 16);
    machine::bind(nullptr);
}
BENCHMARK_CAPTURE(scanThroughTheCard, const, "const:0,1,1000,2047,2048,4095");
BENCHMARK_CAPTURE(scanThroughTheCard, sim, "sim");

// An IIO device folder of sixteen voltage inputs, read by the folder reader at every conversion.
void scanThroughAnIioFolder(benchmark::State& state) {
    Scratch folder;
    for (int k = 0; k < 16; ++k) {
        std::ofstream(folder.dir / ("in_voltage" + std::to_string(k) + "_raw")) << 1000 * k << "\n";
    }
    std::ofstream(folder.dir / "in_voltage_scale") << "0.5\n";
    scanThroughTheCard(state, ("iio:" + folder.dir.string()).c_str());
}
BENCHMARK(scanThroughAnIioFolder);

// DOSPC_BENCH_IIO_URI names an iiod that serves a device of voltage inputs (bench/run starts one
// on 127.0.0.1): a scan through libiio's network context, whose values are read ahead, beside
// one network read as a conversion would wait for it without the read-ahead.
const char* benchIioUri() {
    return std::getenv("DOSPC_BENCH_IIO_URI");
}
void scanThroughIioAcrossTheNetwork(benchmark::State& state) {
    if (benchIioUri() == nullptr) {
        state.SkipWithError("DOSPC_BENCH_IIO_URI is not set");
        return;
    }
    scanThroughTheCard(state, (std::string("iio:") + benchIioUri()).c_str());
}
BENCHMARK(scanThroughIioAcrossTheNetwork);

void oneIioReadAcrossTheNetwork(benchmark::State& state) {
    if (benchIioUri() == nullptr) {
        state.SkipWithError("DOSPC_BENCH_IIO_URI is not set");
        return;
    }
    std::string uri = benchIioUri();
    iio_context* ctx = iio_create_context_from_uri(uri.c_str());
    const iio_device* dev = ctx != nullptr ? iio_context_get_device(ctx, 0) : nullptr;
    const iio_channel* ch =
        dev != nullptr ? iio_device_find_channel(dev, "voltage0", false) : nullptr;
    if (ch == nullptr) {
        state.SkipWithError("no voltage0 there");
    } else {
        for (auto _ : state) {
            double raw = 0;
            benchmark::DoNotOptimize(iio_channel_attr_read_double(ch, "raw", &raw));
        }
    }
    if (ctx != nullptr) iio_context_destroy(ctx);
}
BENCHMARK(oneIioReadAcrossTheNetwork)->Unit(benchmark::kMicrosecond);

void fromMainMenu() {
    tazvel::settings() = tazvel::defaultSettings();
    tazvel::loadSettings();
    tazvel::mainMenu();
}

// Seconds of the screen: opened from the menu, left running for state.range(0) machine seconds.
void numericScreenSeconds(benchmark::State& state) {
    const auto seconds = state.range(0);
    for (auto _ : state) {
        Scratch scratch;
        machine::MachineConfig cfg = scratch.config("sim");
        cfg.keysText = "Down Down Down Enter wait " + std::to_string(seconds);
        machine::runMachine(cfg, fromMainMenu);
    }
    state.counters["machine_s"] = static_cast<double>(seconds);
}
BENCHMARK(numericScreenSeconds)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
