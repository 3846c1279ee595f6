// What the tazvel fuzz targets share: a drive C of their own, a headless run of the real program
// on the virtual clock, and the checks every run must pass whatever it was fed.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"
#include "machine/pc/key_script.h"
#include "machine/pc/machine.h"
#include "machine/run/host_parts.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/shell/startup.h"

namespace tazvel_fuzz {

// A fresh folder holding drive C ("c") and the snapshots ("snap"); removed at the end.
class Folder {
  public:
    Folder() {
        const char* base = std::getenv("DOSPC_TEST_TMP");
        std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/dospc-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
        path_ = tmpl;
        std::filesystem::create_directories(driveC());
        std::filesystem::create_directories(path_ / "snap");
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::filesystem::path driveC() const { return path_ / "c"; }
    std::filesystem::path config() const { return driveC() / "TAZVEL.CFG"; }
    std::filesystem::path snaps() const { return path_ / "snap"; }

  private:
    std::filesystem::path path_;
};

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

// What tazvel runs on: one machine for each adapter, made at the first input and used for every
// input after it (making a machine costs more than most runs), with a drive C of its own and
// snapshots that go nowhere.
class Board {
  public:
    explicit Board(machine::Adapter adapter) {
        machine::MachineConfig cfg;
        cfg.programName = "tazvel";
        cfg.display = machine::DisplayKind::headless;
        cfg.virtualClock = true;
        cfg.adapter = adapter;
        cfg.driveC = folder_.driveC();
        cfg.snapDir = folder_.snaps();
        cfg.adcCard = true;
        // A configuration's largest welcome pause keeps the program from the keyboard for 71
        // minutes: slow, not stuck.
        cfg.scriptTimeoutNs = 3LL * 3600 * 1'000'000'000;
        host_ = machine::linuxHost();
        host_.snapshots = &snapshots_;
        machine_ = std::make_unique<machine::Machine>(cfg, host_);
    }
    const Folder& folder() const { return folder_; }
    machine::Machine& machine() { return *machine_; }

  private:
    class NoSnapshots : public machine::SnapshotWriter {
        void write(const std::filesystem::path&, const machine::ScreenView&,
                   const std::uint8_t*) override {}
    };
    Folder folder_;
    NoSnapshots snapshots_;
    machine::Host host_;
    std::unique_ptr<machine::Machine> machine_;
};

inline Board& board(machine::Adapter adapter) {
    static Board mono(machine::Adapter::mono), colour(machine::Adapter::colour);
    return adapter == machine::Adapter::mono ? mono : colour;
}

// Runs tazvel (or a part of it: entry) on the adapter's machine with the key script, drive C
// holding the configuration file when one is given and nothing else; the program must end with
// the script (or with its quit dialog), in a video mode of its own, drive C holding no file but
// the one it had.
inline void runTazvel(const std::optional<std::string>& file, machine::Adapter adapter,
                      const std::string& keys, void (*entry)() = tazvel::tazvelMain) {
    Board& b = board(adapter);
    machine::Machine& m = b.machine();
    machine::bind(&m);
    const Folder& f = b.folder();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(f.driveC()))
        std::filesystem::remove_all(e.path(), ec);
    if (file) writeAll(f.config(), *file);
    const std::string before = file.value_or(std::string());
    m.takeScript(machine::KeyScript::parse(keys, "fuzz"));
    int code = -1;
    try {
        entry();
        code = 0;  // a screen that returned at the end of its keys
    } catch (const machine::ProgramExit& e) {
        code = e.code;
    }
    if (code != 0) {
        std::fprintf(stderr, "tazvel ended with status %d\n", code);
        for (const std::string& line : m.endMessages())
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
    require(code == 0);
    const machine::VideoState& v = m.video();
    require(v.mode == 0x03 || v.mode == 0x12 || v.mode == 0x07);

    // Drive C: the program never creates a file, and a save writes the block in place at the
    // start of the file it loaded, a longer file's tail kept.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.driveC())) {
        (void)e;
        ++files;
    }
    require(files == (file ? 1u : 0u));
    if (file) {
        const std::string after = readAll(f.config());
        constexpr std::size_t block = sizeof(tazvel::SettingsBlock);
        if (after != before) {
            require(after.size() == std::max(before.size(), block));
            if (before.size() > block)
                require(after.compare(block, std::string::npos, before, block) == 0);
        }
    }
}

}  // namespace tazvel_fuzz
