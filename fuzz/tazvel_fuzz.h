// What the tazvel fuzz targets share: a drive C of their own, one headless run of the real
// program on the virtual clock, and the checks every run must pass whatever it was fed.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "machine/boundary/config.h"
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

// Runs tazvel headless with the key script; the program must end with the script (or with
// its quit dialog), its display given back and drive C holding no file but the one it had.
inline void runTazvel(const Folder& f, machine::Adapter adapter, const std::string& keys) {
    const bool hadFile = std::filesystem::exists(f.config());
    const std::string before = hadFile ? readAll(f.config()) : std::string();
    machine::MachineConfig cfg;
    cfg.programName = "tazvel";
    cfg.display = machine::DisplayKind::headless;
    cfg.virtualClock = true;
    cfg.adapter = adapter;
    cfg.driveC = f.driveC();
    cfg.snapDir = f.snaps();
    cfg.adcCard = true;
    cfg.keysText = keys;
    // A configuration's largest welcome pause keeps the program from the keyboard for 71
    // minutes: slow, not stuck.
    cfg.scriptTimeoutNs = 3LL * 3600 * 1'000'000'000;
    int code = -1;
    {
        machine::Machine m(cfg, machine::linuxHost());
        code = m.run(tazvel::tazvelMain);
        const machine::VideoState& v = m.video();
        require(v.mode == 0x03 || v.mode == 0x12 || v.mode == 0x07);
    }
    require(code == 0);

    // Drive C: the program never creates a file, and a save writes the block in place at the
    // start of the file it loaded, a longer file's tail kept.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.driveC())) {
        (void)e;
        ++files;
    }
    require(files == (hadFile ? 1u : 0u));
    if (hadFile) {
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
