// Where the emulated PC keeps its things on the host, after the XDG base directory rules.
#pragma once

#include <filesystem>

namespace machine {

std::filesystem::path defaultDriveC();  // $XDG_DATA_HOME/dospc/drive-c
std::filesystem::path rtcStateFile();   // $XDG_STATE_HOME/dospc/rtc-offset
std::filesystem::path runtimeDir();     // $XDG_RUNTIME_DIR/serterm, or a private folder in /tmp

}  // namespace machine
